#pragma once

#include "core/core_message.h"
#include "runtime/log.h"

#include <QObject>

#include <deque>
#include <functional>
#include <vector>

namespace kerravo {

class CoreEventListener;

// Queues the core's events and hands them to the listeners one at a time, in
// arrival order, after the adding step has finished. While the window is in
// the background, log and request events are counted and dropped.
class CoreEventManager : public QObject {
    Q_OBJECT
public:
    using ConsoleSink = std::function<void(const QString &)>;

    static CoreEventManager &instance();
    explicit CoreEventManager(QObject *parent = nullptr);

    void add(const CoreEvent &event);
    void addListener(CoreEventListener *listener);
    void removeListener(CoreEventListener *listener);
    void enterBackground();
    void resumeForeground();

    bool inBackground() const { return inBackground_; }
    int droppedCount() const { return droppedCount_; }
    // Where its lines go, the unhandled dispatch errors among them (a test's
    // log hook; empty: the application log).
    void setConsole(ConsoleSink sink) { console_ = std::move(sink); }

    // Delivers one event now (the queue calls it).
    void dispatch(const CoreEvent &event);

private:
    void drain();
    void print(const QString &text, LogLevel level = LogLevel::info) const;

    std::deque<CoreEvent> queue_;
    bool draining_ = false;
    bool scheduled_ = false;
    bool inBackground_ = false;
    int droppedCount_ = 0;
    std::vector<CoreEventListener *> listeners_;
    ConsoleSink console_;
};

} // namespace kerravo
