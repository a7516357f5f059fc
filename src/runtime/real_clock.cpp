#include "runtime/real_clock.h"

#include <QDateTime>
#include <QTimer>

namespace kerravo {

RealClock::RealClock() { monotonic_.start(); }

RealClock::~RealClock() {
    for (QTimer *timer : std::as_const(timers_))
        delete timer;
}

qint64 RealClock::nowUs() const {
    // Qt's wall clock is millisecond-precise; the monotonic clock fills in the rest.
    return QDateTime::currentMSecsSinceEpoch() * 1000 + (monotonic_.nsecsElapsed() / 1000) % 1000;
}

qint64 RealClock::monotonicUs() const { return monotonic_.nsecsElapsed() / 1000; }

Clock::TimerId RealClock::singleShot(Duration delay, Callback callback) {
    return start(delay, false, std::move(callback));
}

Clock::TimerId RealClock::repeating(Duration interval, Callback callback) {
    return start(interval, true, std::move(callback));
}

Clock::TimerId RealClock::start(Duration interval, bool repeat, Callback callback) {
    const TimerId id = nextId_++;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(std::max<qint64>(0, interval.count()));
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, callback = std::move(callback)] {
        if (!repeat) {
            // Forget the timer before the callback runs, so the callback may arm new ones.
            if (QTimer *t = timers_.take(id))
                t->deleteLater();
        }
        callback();
    });
    timers_.insert(id, timer);
    timer->start();
    return id;
}

void RealClock::cancel(TimerId id) {
    if (QTimer *timer = timers_.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

bool RealClock::isActive(TimerId id) const { return timers_.contains(id); }

} // namespace kerravo
