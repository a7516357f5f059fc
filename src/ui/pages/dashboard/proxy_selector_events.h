#pragma once

// The node picker's side of the event bus: its three channels (delay
// updated, batch delay, login state) behind plain functions, so the picker's
// own source, which reads the providers, need not include the bus.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kerravo {

class EventBus;

struct ProxySelectorEventHandlers {
    std::function<void(const QString &name, bool isTesting)> delayUpdated;
    std::function<void(const QStringList &names, bool completed)> batchDelay;
    std::function<void(bool loggedIn)> loginState;
};

// The subscriptions last as long as the answer is held.
std::shared_ptr<void> listenProxySelectorEvents(EventBus &bus, ProxySelectorEventHandlers handlers);
void postDelayUpdated(EventBus &bus, const QString &name, bool isTesting);
void postBatchDelayUpdate(EventBus &bus, const QStringList &names, bool completed);
EventBus &processEventBus();

} // namespace kerravo
