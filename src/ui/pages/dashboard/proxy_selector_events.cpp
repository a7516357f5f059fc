/*
 * Connects plain callbacks to the event bus and forwards posted changes to it, so callers handle
 * names and flags instead of event types.
 */
#include "ui/pages/dashboard/proxy_selector_events.h"

#include "runtime/event_bus.h"

#include <vector>

namespace kerravo {

std::shared_ptr<void> listenProxySelectorEvents(EventBus &bus, ProxySelectorEventHandlers h) {
    // Each listener copies its own handler, so `h` need not outlive this call. An empty handler
    // gets no subscription, as calling it would throw.
    auto held = std::make_shared<std::vector<Subscription>>();
    if (h.delayUpdated)
        held->push_back(bus.delayUpdatedStream().listen(
            [fn = h.delayUpdated](const DelayUpdatedEvent &e) { fn(e.proxyName, e.isTesting); }));
    if (h.batchDelay)
        held->push_back(bus.batchDelayStream().listen(
            [fn = h.batchDelay](const BatchDelayUpdateEvent &e) { fn(e.proxyNames, e.completed); }));
    if (h.loginState)
        held->push_back(bus.loginStateStream().listen([fn = h.loginState](const bool &in) { fn(in); }));
    return held;
}

void postDelayUpdated(EventBus &bus, const QString &name, bool isTesting) {
    bus.emitDelayUpdated(name, isTesting);
}

void postBatchDelayUpdate(EventBus &bus, const QStringList &names, bool completed) {
    bus.emitBatchDelayUpdate(names, completed);
}

EventBus &processEventBus() {
    return EventBus::instance();
}

} // namespace kerravo
