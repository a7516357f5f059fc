/*
 * Binds the settings pages' hooks to the running process: preferences, dialogs, clipboard,
 * messages and the controller secret. The preferences store and the current provider container are
 * looked up inside the lambdas at each call, so these hooks follow whichever one is there at that
 * moment. The update check takes its on/off setting from that container and its release query from
 * the panel parts it was built with.
 */
#include "ui/pages/settings/settings_services.h"

#include "services/panel/update_service.h"
#include "state/controller_secret.h"
#include "state/preferences.h"
#include "state/preferences_store.h"
#include "state/providers/provider_container.h"
#include "ui/shell/message_manager.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/web_address.h"

#include <QDesktopServices>

#include <memory>

namespace kerravo {

namespace {

// The update check of the sign-in, when there is one.
QCoro::Task<std::optional<nlohmann::json>> releaseOf(std::shared_ptr<const PanelParts> parts) {
    // The by-value shared pointer lives in the coroutine's frame, so the parts stay valid across
    // the await below.
    UpdateService *updates = parts->services.updates;
    if (!updates)
        co_return std::nullopt;
    co_return co_await updates->checkForRelease();
}

} // namespace

ProviderContainer *SettingsServices::providersPtr() const {
    // A container set on the struct wins over the process-wide one. The result can be null, so
    // callers test it.
    return providers ? providers : ProviderContainer::current();
}

SettingsServices SettingsServices::application() {
    return SettingsServices{
        .showDialog = windowDialogs(),
        .readPreference = [](const QString &key) -> std::optional<QString> {
            PreferencesStore *store = Preferences::instance().store();
            return store ? store->getString(key) : std::nullopt;
        },
        .writePreference =
            [](const QString &key, const QString &value) {
                // Without a store the write answers false, the same as a store that refused the
                // value.
                PreferencesStore *store = Preferences::instance().store();
                return store && store->setString(key, value);
            },
        .controllerSecret = [] { return kerravo::controllerSecret(); },
        .copyText = copyToClipboard,
        .showMessage = [](const QString &text) { showAppMessage(text); },
    };
}

AutoUpdateCheck SettingsServices::autoUpdateCheck(const PanelParts &panel) {
    // One copy of the parts is shared by every later check, so the caller's own struct need not
    // outlive this call.
    const auto parts = std::make_shared<const PanelParts>(panel);
    return AutoUpdateCheck{
        .enabled =
            [] {
                ProviderContainer *p = ProviderContainer::current();
                // With no container the automatic check counts as switched off.
                return p && p->appSettingProvider().state().autoCheckUpdate;
            },
        .checkForRelease = [parts] { return releaseOf(parts); },
        .showDialog = windowDialogs(),
        .openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); },
    };
}

} // namespace kerravo
