/*
 * Separates the arrival of core events from their handling. Adding an event queues it and posts a
 * drain to the Qt event loop; the drain then empties the queue into the listeners. The background
 * state is checked at delivery, not on arrival, so an event queued in the foreground can still be
 * dropped.
 */
#include "core/core_event_manager.h"
#include "runtime/log.h"

#include "core/core_event_listener.h"

#include <QCoreApplication>

#include <algorithm>
#include <exception>

namespace kerravo {

CoreEventManager &CoreEventManager::instance() {
    static CoreEventManager manager;
    return manager;
}

CoreEventManager::CoreEventManager(QObject *parent) : QObject(parent) {}

void CoreEventManager::print(const QString &text, LogLevel level) const {
    if (console_)
        console_(text);
    else
        debugLine(text, level);
}

void CoreEventManager::add(const CoreEvent &event) {
    queue_.push_back(event);
    // One posted drain serves all events added before it runs: three adds in a row post once and
    // deliver three events.
    if (scheduled_)
        return;
    scheduled_ = true;
    // Delivered after the adding step has finished, one at a time.
    QMetaObject::invokeMethod(this, &CoreEventManager::drain, Qt::QueuedConnection);
}

void CoreEventManager::drain() {
    scheduled_ = false;
    // A listener that runs a nested event loop can let a second drain in; it leaves at once, so
    // the event being delivered is finished before the next.
    if (draining_)
        return;
    draining_ = true;
    while (!queue_.empty()) {
        const CoreEvent event = std::move(queue_.front());
        queue_.pop_front();
        dispatch(event);
    }
    draining_ = false;
}

void CoreEventManager::addListener(CoreEventListener *listener) {
    listeners_.push_back(listener);
}

void CoreEventManager::removeListener(CoreEventListener *listener) {
    // Removes each entry equal to the pointer, so a listener added twice is gone after one call.
    std::erase(listeners_, listener);
}

void CoreEventManager::dispatch(const CoreEvent &event) {
    if (inBackground_ && (event.type == CoreEventType::log || event.type == CoreEventType::request)) {
        ++droppedCount_;
        return;
    }
    // A listener added or removed during the loop stops it; those already
    // called keep the event.
    const auto snapshot = listeners_;
    // An exception ends the round for this event, and later listeners miss it, but drain() goes on
    // with the next one.
    try {
        for (CoreEventListener *listener : snapshot) {
            if (listeners_ != snapshot)
                throw std::runtime_error("Concurrent modification during iteration of the listeners");
            deliverCoreEvent(*listener, event);
        }
    } catch (const std::exception &e) {
        print(QStringLiteral("[CoreEventManager] ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
}

void CoreEventManager::enterBackground() {
    inBackground_ = true;
    droppedCount_ = 0;
    print(QStringLiteral("[CoreEventManager] 进入后台模式，暂停处理log/request事件"));
}

void CoreEventManager::resumeForeground() {
    if (inBackground_ && droppedCount_ > 0)
        print(QStringLiteral("[CoreEventManager] 恢复前台，后台期间丢弃了 %1 个事件").arg(droppedCount_));
    inBackground_ = false;
    droppedCount_ = 0;
}

} // namespace kerravo
