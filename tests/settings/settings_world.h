#pragma once

// The settings pages' world: providers over a fresh configuration on a
// manual clock, and services whose confirmation and preferences the test
// answers.

#include "l10n/message_lookup.h"
#include "support/quiet_services.h"
#include "support/state_world.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/shell/navigation.h"

#include <QMap>

#include <optional>

namespace kerravo::test {

struct SettingsWorld : StateWorld {
    // What the confirmation answers, and how often it was asked.
    bool confirmAnswer = true;
    int confirmations = 0;
    QString lastConfirmTitle;
    QMap<QString, QString> prefs;
    // The confirmations are tip dialogs: counted, their title kept, answered
    // with `confirmAnswer`.
    SettingsServices services = quiet<SettingsServices>();

    explicit SettingsWorld(Config config = Config{}) {
        services.showDialog = [this](QString, QVariantMap properties) -> QCoro::Task<QVariant> {
            ++confirmations;
            lastConfirmTitle = properties.value(QStringLiteral("title")).toString();
            co_return QVariant(confirmAnswer);
        };
        MessageLookup().load(QStringLiteral("en"));
        makeProviders(config);
        // The navigation's pages, as the home frame publishes them.
        providers->navigationItemsStateProvider().setValue(
            NavigationItemsState{AppNavigation::getItems(true, true)});
        services.clock = &clock;
        services.providers = providers.get();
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
