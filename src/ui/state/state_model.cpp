/*
 * Copies values from the providers into plain members that QML reads as properties. The
 * constructor does all the wiring: for each property it names a provider, a selector that picks or
 * converts the part wanted, the member to fill and the signal to fire. After that, data flows one
 * way, from a provider's change through the selector to the member and then to QML.
 */
#include "state_model.h"

namespace kerravo {

StateModel::StateModel(QObject *parent, ProviderContainer *providers) : QObject(parent) {
    ProviderContainer *p = providers ? providers : ProviderContainer::current();
    if (!p)
        return;
    auto emitOn = [this](void (StateModel::*signal)()) { return [this, signal] { (this->*signal)(); }; };
    auto add = [&](auto &provider, auto selector, auto &target, void (StateModel::*signal)()) {
        using P = std::decay_t<decltype(provider)>;
        using S = std::decay_t<std::invoke_result_t<decltype(selector), const typename P::Value &>>;
        // Fills the member at once, so the property is right before the first change arrives; no
        // signal is fired here.
        target = selector(provider.state());
        auto fire = emitOn(signal);
        subscriptions_.push_back(
            provider.select(selector, std::function<void(const std::optional<S> &, const S &)>(
                                          [&target, fire](const auto &, const S &next) {
                                              // The member is written before the signal, because
                                              // bindings read the property again as soon as it
                                              // fires.
                                              target = next;
                                              fire();
                                          })));
    };
    add(
        p->coreStatusProvider(), [](CoreStatus s) { return enumJsonText(s); }, coreStatus_,
        &StateModel::coreStatusChanged);
    add(
        p->isStartProvider(), [](bool v) { return v; }, isStart_, &StateModel::isStartChanged);
    add(
        p->loadingProvider(), [](bool v) { return v; }, loading_, &StateModel::loadingChanged);
    add(
        p->currentPageLabelProvider(), [](PageLabel l) { return enumJsonText(l); }, currentPage_,
        &StateModel::currentPageChanged);
    add(
        p->patchClashConfigProvider(), [](const ClashConfig &c) { return enumJsonText(c.mode); }, mode_,
        &StateModel::modeChanged);
    add(
        p->networkSettingProvider(), [](const NetworkProps &n) { return n.systemProxy; }, systemProxy_,
        &StateModel::systemProxyChanged);
    // The same provider also feeds mode and mixedPort; each has its own selector and subscription,
    // and so its own signal.
    add(
        p->patchClashConfigProvider(), [](const ClashConfig &c) { return c.tun.enable; }, tunEnable_,
        &StateModel::tunEnableChanged);
    add(
        p->patchClashConfigProvider(), [](const ClashConfig &c) { return int(c.mixedPort); }, mixedPort_,
        &StateModel::mixedPortChanged);
    add(
        p->currentProfileProvider(),
        [](const std::optional<Profile> &profile) {
            // A profile without a label shows its id; no profile gives an empty string.
            return profile ? profile->label.value_or(profile->id) : QString();
        },
        currentProfileLabel_, &StateModel::currentProfileLabelChanged);
    add(
        p->localIpProvider(), [](const std::optional<QString> &ip) { return ip.value_or(QString()); },
        localIp_, &StateModel::localIpChanged);
}

} // namespace kerravo
