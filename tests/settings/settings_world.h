#pragma once

// The settings pages' world: providers over a fresh configuration on a
// manual clock, and services whose confirmation and preferences the test
// answers.

#include "l10n/message_lookup.h"
#include "runtime/manual_clock.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "ui/pages/settings/settings_services.h"

#include <QMap>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kerravo::test {

struct SettingsWorld {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> providers;
    // What the confirmation answers, and how often it was asked.
    bool confirmAnswer = true;
    int confirmations = 0;
    QString lastConfirmTitle;
    QMap<QString, QString> prefs;
    SettingsServices services;

    explicit SettingsWorld(Config config = Config{}) {
        MessageLookup().load(QStringLiteral("en"));
        gs.setConfig(std::move(config));
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        services.clock = &clock;
        services.providers = providers.get();
        services.confirm = [this](QString title, QString) -> QCoro::Task<bool> {
            ++confirmations;
            lastConfirmTitle = title;
            co_return confirmAnswer;
        };
        services.readPreference = [this](const QString &key) -> std::optional<QString> {
            if (!prefs.contains(key))
                return std::nullopt;
            return prefs.value(key);
        };
        services.writePreference = [this](const QString &key, const QString &value) {
            prefs.insert(key, value);
            return true;
        };
        installed.emplace(&services);
    }
    ClashConfig patch() const { return providers->patchClashConfigProvider().state(); }
    std::optional<PageServices<SettingsServices>::Override> installed;
};

} // namespace kerravo::test
