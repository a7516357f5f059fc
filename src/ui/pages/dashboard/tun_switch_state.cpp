/*
 * Mirrors the TUN part of the requested core configuration and passes changes back. The
 * constructor takes the first values, and set-up subscribes to the switch and the stack
 * separately. The two controls write by different routes: the switch goes through the controller,
 * the stack straight into the configuration provider. Neither sets the shown value itself; that
 * follows when the provider reports the change.
 */
#include "ui/pages/dashboard/tun_switch_state.h"

#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/dashboard/dashboard_services.h"

#include <vector>

namespace kerravo {

TunSwitchState::TunSwitchState(QObject *parent)
    : TunSwitchState(DashboardPageServices::current().providersPtr(),
                     DashboardPageServices::current().currentController(), parent) {}

TunSwitchState::TunSwitchState(ProviderContainer *providers, AppController *controller, QObject *parent)
    : PageState(parent), providers_(providers), controller_(controller) {
    if (providers_) {
        const Tun &tun = providers_->patchClashConfigProvider().state().tun;
        enable_ = tun.enable;
        stack_ = enumJsonText(tun.stack);
    } else {
        // Without providers the stack shown is the default of a fresh Tun record, and the switch
        // stays off.
        stack_ = enumJsonText(Tun{}.stack);
    }
}

TunSwitchState::~TunSwitchState() {
    dispose();
}

QStringList TunSwitchState::stacks() const {
    QStringList names;
    for (const char *name : EnumNames<TunStack>::names)
        names << QString::fromLatin1(name);
    return names;
}

void TunSwitchState::onSetUp() {
    if (!providers_)
        return;
    const AliveToken alive = aliveToken();
    auto subs = std::make_shared<std::vector<Subscription>>();
    auto &config = providers_->patchClashConfigProvider();
    // Two selections, so each control redraws alone.
    subs->push_back(config.select([](const ClashConfig &c) { return c.tun.enable; },
                                  std::function<void(const std::optional<bool> &, const bool &)>(
                                      [this, alive](const auto &, bool next) {
                                          if (!stillAlive(alive))
                                              return;
                                          enable_ = next;
                                          emit enableChanged();
                                      })));
    subs->push_back(config.select([](const ClashConfig &c) { return c.tun.stack; },
                                  std::function<void(const std::optional<TunStack> &, const TunStack &)>(
                                      [this, alive](const auto &, TunStack next) {
                                          if (!stillAlive(alive))
                                              return;
                                          stack_ = enumJsonText(next);
                                          emit stackChanged();
                                      })));
    // Both subscriptions sit in one vector behind a single pointer, so one reset on disposal ends
    // them together.
    subscriptions_ = subs;
}

void TunSwitchState::onDispose() {
    subscriptions_.reset();
}

void TunSwitchState::toggle() {
    // Without a controller, as before the start-up made it, the tap does nothing.
    if (controller_)
        controller_->toggleTun();
}

void TunSwitchState::setStack(const QString &stack) {
    // Text that names no known stack gives an empty result and is dropped, so it does not reach
    // the configuration.
    const std::optional<TunStack> next = enumFromJsonText<TunStack>(stack.toStdString());
    if (!next || !providers_)
        return;
    providers_->patchClashConfigProvider().updateState([next](const ClashConfig &config) {
        // Stays empty when the stack is already the chosen one; otherwise a copy of the whole
        // configuration goes back with just the stack replaced.
        std::optional<ClashConfig> changed;
        if (config.tun.stack != *next) {
            changed = config;
            changed->tun.stack = *next;
        }
        return changed;
    });
}

} // namespace kerravo
