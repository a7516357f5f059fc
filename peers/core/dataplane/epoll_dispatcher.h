#pragma once

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

struct epoll_event;

namespace kerravo::corepeer {

// A notifier on a stream descriptor that nobody duplicates (the relays' and
// hand-shakes' own). Switched off, it may stay in the loop's epoll set until
// the descriptor closes through `closeStream`, which takes it out at no cost,
// or the next notifier of the descriptor takes it over: a connection's
// notifiers then cost a call or two to the system instead of one for every
// switch. (A duplicated descriptor would keep such an entry alive after its
// close.) It is made switched off and registers when first switched on: the
// dispatcher can tell it from a plain notifier only once it is whole.
class StreamNotifier final : public QSocketNotifier {
public:
    StreamNotifier(int fd, Type type) : QSocketNotifier(type) { setSocket(fd); }
};

// The event dispatcher of a relay loop. Qt's own hands every socket notifier
// of the loop to the kernel at each wake-up (ppoll), so a loop carrying many
// connections paid for all of them whenever one had bytes. Here notifiers are
// registered with epoll once, changed only when they are, and a wake-up costs
// what is ready. Timers are kept in order of their due time, on the monotonic
// clock; posted events are sent at each turn, a post from another thread wakes
// the loop through an eventfd.
class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // False when the system gave no epoll or eventfd descriptor: the loop
    // then keeps Qt's dispatcher.
    bool isValid() const { return epoll_ >= 0 && wake_ >= 0; }

    // `fd` is being closed, which takes it out of the epoll set: the watch
    // its switched-off stream notifiers left goes without a call.
    void forget(int fd);

    // A listening socket that the loops of several dispatchers share: each
    // connection wakes one of them, which calls `ready` (it accepts until
    // the socket has no more). False when the system refused the watch.
    bool watchListener(int fd, std::function<void()> ready);
    void unwatchListener(int fd);

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

    // A relay on the loop's thread read `bytes` at once: after a large piece
    // the loop's next wait first pauses off its descriptors (see waitForEvents).
    static void noteRead(qsizetype bytes);

private:
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr, *exception = nullptr;
        std::uint32_t generation = 0;
        std::uint32_t events = 0; // as registered with epoll
        bool plain = false;       // a notifier other than a StreamNotifier watched it
        bool idle = false;        // no notifiers, left in the set (see StreamNotifier)
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        qint64 dueUs = 0;
    };
    // Brings the epoll registration of `fd` in line with its notifiers.
    void update(int fd, Watch &watch);
    void activate(int fd, std::uint32_t generation, std::uint32_t events);
    // Sends the events of the timers that are due; whether any was.
    bool fireTimers();
    int msUntilNextTimer() const;
    void schedule(int id, Timer &timer, qint64 fromUs);
    // epoll_wait for at most `timeoutMs` (-1: no limit), looking for events
    // a short while before sleeping when the last ones came close together,
    // after a pause of its own when a relay has just read a large piece.
    int waitForEvents(epoll_event *events, int timeoutMs);

    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> wakePending_{false};
    // The thread that runs this loop, and whether it posted to itself: those
    // posts need no wake-up, only a turn that does not block.
    std::atomic<Qt::HANDLE> owner_{nullptr};
    bool selfPosted_ = false;
    std::atomic<bool> interrupted_{false};
    qint64 lastWaitUs_ = 0; // how long the last wait that could block lasted
    std::unordered_map<int, Watch> watches_;
    std::unordered_map<int, std::function<void()>> listeners_;
    std::uint32_t nextGeneration_ = 1;
    std::unordered_map<int, Timer> timers_;
    std::set<std::pair<qint64, int>> due_; // due time, timer id
};

// Closes a descriptor of stream notifiers (all of them switched off by now),
// telling this thread's dispatcher.
void closeStream(int fd);

} // namespace kerravo::corepeer
