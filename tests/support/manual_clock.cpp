/*
 * Keeps each timer in two maps behind one mutex: queue_ orders by due time and arming sequence,
 * timers_ finds by id, and arming, cancelling and firing change both together. advanceUs takes due
 * entries from the front of queue_, moves the reading to each due time and hands over the
 * callback. Its loop ends once the next entry lies past the target.
 */
#include "support/manual_clock.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace kerravo {

ManualClock::ManualClock(qint64 startUs) : startUs_(startUs), nowUs_(startUs) {}

Clock::TimerId ManualClock::singleShot(Duration delay, Callback callback) {
    return arm(delay, false, std::move(callback));
}

Clock::TimerId ManualClock::repeating(Duration interval, Callback callback) {
    return arm(interval, true, std::move(callback));
}

Clock::TimerId ManualClock::arm(Duration interval, bool repeat, Callback callback) {
    Entry entry{0, repeat, std::move(callback)};
    // Null when the arming thread has no event dispatcher; advanceUs then runs the callback on the
    // advancing thread.
    entry.loop = QAbstractEventDispatcher::instance(QThread::currentThread());
    const QMutexLocker lock(&mutex_);
    const TimerId id = nextId_++;
    const qint64 intervalUs = std::max<qint64>(0, interval.count()) * 1000;
    // A repeating timer of interval 0 would fire for ever within one advance.
    const qint64 effective = repeat ? std::max<qint64>(intervalUs, 1) : intervalUs;
    const auto key = std::make_pair(nowUs_ + effective, sequence_++);
    queue_.emplace(key, id);
    entry.intervalUs = effective;
    timers_.emplace(id, std::make_pair(key, std::move(entry)));
    return id;
}

void ManualClock::cancel(TimerId id) {
    const QMutexLocker lock(&mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    queue_.erase(it->second.first);
    timers_.erase(it);
}

bool ManualClock::isActive(TimerId id) const {
    const QMutexLocker lock(&mutex_);
    return timers_.contains(id);
}

void ManualClock::changeWallClock(qint64 us) {
    const QMutexLocker lock(&mutex_);
    const qint64 by = us - nowUs();
    std::map<std::pair<qint64, quint64>, TimerId> moved;
    for (auto &[id, timer] : timers_) {
        // With the reading at 100 and a timer due at 130, a change to 500 moves it to 530, still
        // 30 away. The sequence stays, so ties keep their order.
        timer.first.first += by;
        moved.emplace(timer.first, id);
    }
    queue_ = std::move(moved);
    startUs_ += by;
    nowUs_ = us;
}

void ManualClock::advance(Duration by) {
    advanceUs(by.count() * 1000);
}

void ManualClock::advanceUs(qint64 byUs) {
    const qint64 target = nowUs() + std::max<qint64>(0, byUs);
    QObject *const here = QAbstractEventDispatcher::instance(QThread::currentThread());
    for (;;) {
        // Filled under the lock but run after its release: the mutex is not recursive, and a
        // callback may arm or cancel timers.
        Callback callback;
        QPointer<QObject> loop;
        {
            const QMutexLocker lock(&mutex_);
            if (queue_.empty() || queue_.begin()->first.first > target)
                break;
            const auto [key, id] = *queue_.begin();
            queue_.erase(queue_.begin());
            auto it = timers_.find(id);
            // Keeps the reading from going back when setNowUs has already passed this due time.
            nowUs_ = std::max(nowUs(), key.first);
            callback = it->second.second.callback;
            loop = it->second.second.loop;
            if (it->second.second.repeat) {
                // Counts from the due time, not the reading: an interval of 10 advanced by 35
                // fires at 10, 20 and 30, then waits for 40.
                const auto next = std::make_pair(key.first + it->second.second.intervalUs, sequence_++);
                it->second.first = next;
                queue_.emplace(next, id);
            } else {
                timers_.erase(it);
            }
        }
        if (!loop || loop == here) {
            callback();
            continue;
        }
        // The callback touches objects of the thread that armed it: it runs there.
        QMetaObject::invokeMethod(loop.data(), std::move(callback), Qt::QueuedConnection);
    }
    nowUs_ = target;
}

} // namespace kerravo
