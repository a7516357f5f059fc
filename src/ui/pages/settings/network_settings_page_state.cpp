/*
 * Resets the bypass list after a confirmed dialog. The alive token and the hooks are taken before
 * the wait, because the page may be gone by the time the dialog answers.
 */
#include "ui/pages/settings/network_settings_page_state.h"

#include "l10n/app_messages.h"
#include "state/providers/provider_container.h"

namespace kerravo {

QCoro::Task<> NetworkSettingsPageState::resetBypassTask() {
    const AliveToken alive = aliveToken();
    const SettingsServices s = services();
    const std::optional<bool> yes =
        co_await showTipThrough(s.showDialog, appMessages().resetTip(), appMessages().reset());
    if (!yes.value_or(false) || !stillAlive(alive))
        co_return;
    if (ProviderContainer *p = s.providersPtr())
        p->networkSettingProvider().updateState(
            [](const NetworkProps &n) { return settings::withDefaultBypass(n); });
}

} // namespace kerravo
