#include "runtime/real_clock.h"

#include <chrono>

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace kerravo {

namespace {
// The timers armed on one thread, as timer ids of one object living there: a
// timer costs a registration with the thread's event loop, not an object and
// a connection of its own (a proxied connection arms and cancels several).
class TimerHost final : public QObject {
public:
    struct Entry {
        Clock::TimerId id = 0;
        bool repeat = false;
        Clock::Callback callback;
        std::shared_ptr<RealClock::Armed> armed;
    };

    int arm(qint64 intervalMs, Entry entry) {
        const int qtId = startTimer(int(std::clamp<qint64>(intervalMs, 0, std::numeric_limits<int>::max())),
                                    Qt::PreciseTimer);
        if (qtId != 0)
            entries_.emplace(qtId, std::move(entry));
        return qtId;
    }
    // On the host's thread: the timer `qtId`, if it is still the one armed for `id`.
    void disarm(int qtId, Clock::TimerId id) {
        const auto it = entries_.find(qtId);
        if (it == entries_.end() || it->second.id != id)
            return; // fired already, and Qt may have given its number to another
        killTimer(qtId);
        entries_.erase(it);
    }

    // This thread's host, made on first use. It stays for the life of the
    // process: a cancel from another thread may still be on its way to it.
    static TimerHost &here() {
        thread_local TimerHost *host = new TimerHost;
        return *host;
    }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::unordered_map<int, Entry> entries_;
};
} // namespace

struct RealClock::Armed {
    struct Slot {
        TimerHost *host = nullptr; // hosts stay for the life of the process
        int qtId = 0;
    };
    QMutex mutex;
    QHash<TimerId, Slot> byId; // guarded by mutex
};

namespace {
void TimerHost::timerEvent(QTimerEvent *event) {
    const int qtId = event->timerId();
    const auto it = entries_.find(qtId);
    if (it == entries_.end())
        return;
    const Clock::TimerId id = it->second.id;
    if (!it->second.repeat) {
        // Forgotten before the callback runs, so the callback may arm new ones.
        Entry entry = std::move(it->second);
        entries_.erase(it);
        killTimer(qtId);
        {
            // A timer cancelled from another thread may still fire once
            // before its stop arrives: it is no longer known, and stays silent.
            const QMutexLocker lock(&entry.armed->mutex);
            if (!entry.armed->byId.remove(id))
                return;
        }
        entry.callback();
        return;
    }
    {
        QMutexLocker lock(&it->second.armed->mutex);
        if (!it->second.armed->byId.contains(id)) {
            lock.unlock();
            disarm(qtId, id);
            return;
        }
    }
    // A copy: the callback may cancel its own timer, which drops the entry.
    const Clock::Callback callback = it->second.callback;
    callback();
}
} // namespace

RealClock::RealClock() : armed_(std::make_shared<Armed>()) {
    monotonic_.start();
}

RealClock::~RealClock() {
    // Timers still armed stay silent from here on (they hold `armed_`).
    QHash<TimerId, Armed::Slot> byId;
    {
        const QMutexLocker lock(&armed_->mutex);
        byId.swap(armed_->byId);
    }
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        if (it->host->thread() == QThread::currentThread())
            it->host->disarm(it->qtId, it.key());
}

qint64 RealClock::nowUs() const {
    // Read whole from the system's wall clock: Qt's is millisecond-precise,
    // and digits taken from another clock would let stamps run backwards.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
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
    TimerHost &host = TimerHost::here();
    const int qtId = host.arm(interval.count(), TimerHost::Entry{id, repeat, std::move(callback), armed_});
    // Known before the loop runs again, where it fires; no other thread
    // knows the id before this returns.
    const QMutexLocker lock(&armed_->mutex);
    armed_->byId.insert(id, Armed::Slot{&host, qtId});
    return id;
}

void RealClock::cancel(TimerId id) {
    Armed::Slot slot;
    {
        const QMutexLocker lock(&armed_->mutex);
        const auto it = armed_->byId.find(id);
        if (it == armed_->byId.end())
            return;
        slot = *it;
        armed_->byId.erase(it);
    }
    TimerHost *host = slot.host;
    if (slot.qtId == 0)
        return; // the thread had no event loop to arm it in
    if (host->thread() == QThread::currentThread()) {
        host->disarm(slot.qtId, id);
        return;
    }
    // A timer may only be stopped on its own thread; until then it stays
    // silent, no longer known.
    QMetaObject::invokeMethod(
        host, [host, qtId = slot.qtId, id] { host->disarm(qtId, id); }, Qt::QueuedConnection);
}

bool RealClock::isActive(TimerId id) const {
    const QMutexLocker lock(&armed_->mutex);
    return armed_->byId.contains(id);
}

} // namespace kerravo
