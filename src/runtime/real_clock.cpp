#include "runtime/real_clock.h"

#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace kerravo {

namespace {
// The timers whose callbacks are running on this thread, innermost last (a
// callback may run a nested event loop in which another timer fires).
thread_local std::vector<const QTimer *> firingTimers;

// Stops and frees a timer on its own thread: a QTimer may only be touched there.
// One of this thread's that is not calling back is freed at once: a deferred
// delete would cost a wake-up of the event loop for every cancelled limit.
void dispose(QTimer *timer) {
    if (timer->thread() == QThread::currentThread()) {
        if (std::find(firingTimers.begin(), firingTimers.end(), timer) == firingTimers.end()) {
            delete timer;
            return;
        }
        timer->stop();
        timer->deleteLater();
        return;
    }
    QMetaObject::invokeMethod(
        timer,
        [timer] {
            timer->stop();
            timer->deleteLater();
        },
        Qt::QueuedConnection);
}

// Marks `timer` as calling back for the lifetime of the guard.
struct Firing {
    explicit Firing(const QTimer *timer) { firingTimers.push_back(timer); }
    ~Firing() { firingTimers.pop_back(); }
    Firing(const Firing &) = delete;
    Firing &operator=(const Firing &) = delete;
};
} // namespace

RealClock::RealClock() {
    monotonic_.start();
}

RealClock::~RealClock() {
    const QMutexLocker lock(&mutex_);
    for (QTimer *timer : std::as_const(timers_))
        delete timer;
}

qint64 RealClock::nowUs() const {
    // Qt's wall clock is millisecond-precise; the monotonic clock fills in the rest.
    return QDateTime::currentMSecsSinceEpoch() * 1000 + (monotonic_.nsecsElapsed() / 1000) % 1000;
}

qint64 RealClock::monotonicUs() const {
    return monotonic_.nsecsElapsed() / 1000;
}

Clock::TimerId RealClock::singleShot(Duration delay, Callback callback) {
    return start(delay, false, std::move(callback));
}

Clock::TimerId RealClock::repeating(Duration interval, Callback callback) {
    return start(interval, true, std::move(callback));
}

Clock::TimerId RealClock::start(Duration interval, bool repeat, Callback callback) {
    const TimerId id = nextId_.fetch_add(1, std::memory_order_relaxed);
    // The timer belongs to the calling thread and fires there.
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(std::max<qint64>(0, interval.count()));
    auto fire = [this, timer, id, repeat, callback = std::move(callback)] {
        const Firing firing(timer);
        {
            // A timer cancelled from another thread may still fire once
            // before its stop arrives: it is no longer known, and stays silent.
            const QMutexLocker lock(&mutex_);
            if (!repeat) {
                // Forgotten before the callback runs, so the callback may arm new ones.
                QTimer *t = timers_.take(id);
                if (!t)
                    return;
                t->deleteLater();
            } else if (!timers_.contains(id)) {
                return;
            }
        }
        callback();
    };
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fire));
    {
        const QMutexLocker lock(&mutex_);
        timers_.insert(id, timer);
    }
    timer->start();
    return id;
}

void RealClock::cancel(TimerId id) {
    QTimer *timer = nullptr;
    {
        const QMutexLocker lock(&mutex_);
        timer = timers_.take(id);
    }
    if (timer)
        dispose(timer);
}

bool RealClock::isActive(TimerId id) const {
    const QMutexLocker lock(&mutex_);
    return timers_.contains(id);
}

} // namespace kerravo
