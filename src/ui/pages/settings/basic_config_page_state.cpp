/*
 * Puts parts of the settings back to their defaults once a reset dialog is confirmed. Both tasks
 * copy the hooks and take an alive token before they wait, then check the token before they touch
 * a provider, because the page can go away while the dialog is open.
 */
#include "ui/pages/settings/basic_config_page_state.h"

#include "l10n/app_messages.h"
#include "state/providers/provider_container.h"
#include "ui/pages/settings/settings_rules.h"

namespace kerravo {

BasicConfigPageState::BasicConfigPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

namespace {

// A dialog that ends without an answer counts as a no.
QCoro::Task<bool> confirmed(SettingsServices s) {
    const std::optional<bool> yes =
        co_await showTipThrough(s.showDialog, appMessages().resetTip(), appMessages().reset());
    co_return yes.value_or(false);
}

} // namespace

QCoro::Task<> BasicConfigPageState::resetNetworkTask() {
    const AliveToken alive = aliveToken();
    const SettingsServices services = services_;
    const bool yes = co_await confirmed(services);
    if (!yes || !stillAlive(alive))
        co_return;
    // Asked for only after the wait, so no container pointer is held while the dialog is open.
    ProviderContainer *p = services.providersPtr();
    if (!p)
        co_return;
    // The current value is handed in so that the access control can be carried over.
    p->vpnSettingProvider().updateState([](const VpnProps &v) { return settings::defaultVpnProps(v); });
    p->patchClashConfigProvider().updateState(
        [](const ClashConfig &c) { return std::optional(settings::withDefaultTun(c)); });
}

QCoro::Task<> BasicConfigPageState::resetDnsTask() {
    const AliveToken alive = aliveToken();
    const SettingsServices services = services_;
    const bool yes = co_await confirmed(services);
    if (!yes || !stillAlive(alive))
        co_return;
    if (ProviderContainer *p = services.providersPtr())
        p->patchClashConfigProvider().updateState(
            [](const ClashConfig &c) { return std::optional(settings::withDefaultDns(c)); });
}

} // namespace kerravo
