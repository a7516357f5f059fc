#include "ui/pages/settings/settings_services.h"

#include "state/controller_secret.h"
#include "state/preferences.h"
#include "state/preferences_store.h"
#include "state/providers/provider_container.h"
#include "ui/shell/message_manager.h"
#include "ui/widgets/dialogs.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kerravo {

ProviderContainer *SettingsServices::providersPtr() const {
    return providers ? providers : ProviderContainer::current();
}

SettingsServices SettingsServices::application() {
    SettingsServices s;
    s.confirm = [](QString title, QString message) -> QCoro::Task<bool> {
        const std::optional<bool> answer =
            co_await Dialogs::instance()->showTipDialog(std::move(message), std::move(title));
        co_return answer.value_or(false);
    };
    s.readPreference = [](const QString &key) -> std::optional<QString> {
        PreferencesStore *store = Preferences::instance().store();
        return store ? store->getString(key) : std::nullopt;
    };
    s.writePreference = [](const QString &key, const QString &value) {
        PreferencesStore *store = Preferences::instance().store();
        return store && store->setString(key, value);
    };
    s.controllerSecret = [] { return kerravo::controllerSecret(); };
    s.copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    s.showMessage = [](const QString &text) { showAppMessage(text); };
    return s;
}

} // namespace kerravo
