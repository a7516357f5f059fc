/*
 * Mirrors the outbound mode and the TUN settings of the requested core configuration for QML. Each
 * state copies its values in the constructor, follows the configuration provider through
 * selections made in onSetUp, and drops those in onDispose. A user's choice does not touch the
 * shown member; the new value comes back through the selection.
 */
#include "ui/pages/dashboard/outbound_module_states.h"

#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"

#include <vector>

namespace kerravo {

namespace {

// Asks hasAppController() before fetching, so a state made before the controller exists holds
// null. select() and toggle() then do nothing.
AppController *applicationController() {
    GlobalState &gs = GlobalState::instance();
    return gs.hasAppController() ? gs.appController() : nullptr;
}

} // namespace

// ---- Outbound mode ---------------------------------------------------------

ModeSelectorState::ModeSelectorState(QObject *parent)
    : ModeSelectorState(ProviderContainer::current(), applicationController(), parent) {}

ModeSelectorState::ModeSelectorState(ProviderContainer *providers, AppController *controller, QObject *parent)
    : PageState(parent), providers_(providers), controller_(controller) {
    // Gives the page a value before onSetUp runs. Without providers mode_ keeps its default,
    // "rule".
    if (providers_)
        mode_ = enumJsonText(providers_->patchClashConfigProvider().state().mode);
}

ModeSelectorState::~ModeSelectorState() = default;

void ModeSelectorState::onSetUp() {
    if (!providers_)
        return;
    // The callback captures a bare `this`, so it must test the token before it touches a member.
    const AliveToken alive = aliveToken();
    // Held as shared_ptr<void>: the pointer remembers how to destroy a Subscription, so the header
    // need not know that type.
    subscription_ = std::make_shared<Subscription>(providers_->patchClashConfigProvider().select(
        [](const ClashConfig &c) { return c.mode; },
        std::function<void(const std::optional<Mode> &, const Mode &)>(
            [this, alive](const auto &, Mode next) {
                if (!stillAlive(alive))
                    return;
                mode_ = enumJsonText(next);
                publishChanges();
            })));
    // Read again after subscribing, since the mode may have changed between the constructor and
    // this point.
    mode_ = enumJsonText(providers_->patchClashConfigProvider().state().mode);
    publishChanges();
}

void ModeSelectorState::onDispose() {
    subscription_.reset();
}

void ModeSelectorState::select(const QString &mode) {
    // A text that names no Mode gives an empty optional and is ignored. With "rule" shown,
    // "global" reaches changeMode(Mode::global) while a second "rule" stops here.
    const std::optional<Mode> target = enumFromJsonText<Mode>(mode.toStdString());
    if (!target || mode == mode_ || !controller_)
        return;
    controller_->changeMode(*target);
}

// ---- TUN -------------------------------------------------------------------

TunSwitchState::TunSwitchState(QObject *parent)
    : TunSwitchState(ProviderContainer::current(), applicationController(), parent) {}

TunSwitchState::TunSwitchState(ProviderContainer *providers, AppController *controller, QObject *parent)
    : PageState(parent), providers_(providers), controller_(controller) {
    if (providers_) {
        const Tun &tun = providers_->patchClashConfigProvider().state().tun;
        enable_ = tun.enable;
        stack_ = enumJsonText(tun.stack);
    } else {
        // Without providers the stack shown is the one a default Tun carries, so the text still
        // names a real stack. enable_ stays false.
        stack_ = enumJsonText(Tun{}.stack);
    }
}

TunSwitchState::~TunSwitchState() = default;

QStringList TunSwitchState::stacks() const {
    // Built from the enum's own name table, so a stack added there appears in the list without a
    // change here.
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
    // Both selections live in one vector behind one pointer, so the reset in onDispose ends them
    // together.
    subscriptions_ = subs;
}

void TunSwitchState::onDispose() {
    subscriptions_.reset();
}

void TunSwitchState::toggle() {
    if (controller_)
        controller_->toggleTun();
}

void TunSwitchState::setStack(const QString &stack) {
    const std::optional<TunStack> next = enumFromJsonText<TunStack>(stack.toStdString());
    if (!next || !providers_)
        return;
    // The updater returns an empty optional when the stack is already the chosen one. Otherwise it
    // returns a copy of the whole configuration with only tun.stack replaced, so the other
    // settings carry over.
    providers_->patchClashConfigProvider().updateState([next](const ClashConfig &config) {
        std::optional<ClashConfig> changed;
        if (config.tun.stack != *next) {
            changed = config;
            changed->tun.stack = *next;
        }
        return changed;
    });
}

} // namespace kerravo
