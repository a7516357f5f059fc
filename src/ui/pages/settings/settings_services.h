#pragma once

// What the settings pages reach outside themselves, as plain functions: the
// providers of the stored settings, the dialogs, the preferences
// store and the clock. The start-up installs the application's
// (`SettingsServices::application()`) in `PageServices<SettingsServices>`;
// tests override them.

#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/pages/settings/auto_update_check.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace kerravo {

class ProviderContainer;
struct PanelParts;

// Every hook is the running application's (`application()`); tests start
// from `test::quiet<SettingsServices>()` and put their own in its place.
struct SettingsServices {
    // The reset confirmations (tip dialogs): the window's `Dialogs` in the
    // application.
    DialogHook showDialog;
    // The preferences store's texts; the write answers whether it was stored.
    Required<std::optional<QString>(const QString &key)> readPreference;
    Required<bool(const QString &key, const QString &value)> writePreference;
    // The external controller's secret (read or made); the clipboard and the
    // snack bar for copying it.
    Required<QCoro::Task<QString>()> controllerSecret;
    Required<void(const QString &text)> copyText;
    Required<void(const QString &text)> showMessage;
    // Null: the process-wide ones.
    Clock *clock = nullptr;
    ProviderContainer *providers = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }
    ProviderContainer *providersPtr() const;

    static SettingsServices application();
    // The start-up's update check: the settings, the shared update check of
    // the panel graph's `parts`, the window's dialogs and the system's browser.
    static AutoUpdateCheck autoUpdateCheck(const PanelParts &parts);
};

} // namespace kerravo
