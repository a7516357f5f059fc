#include "epoll_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <cerrno>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

namespace {
constexpr int maxEvents = 256;
// The generation the events of shared listening sockets carry (watches count
// up from 1, the wake-up descriptor has 0).
constexpr std::uint32_t listenerGeneration = 0xffffffffu;

// Whether a relay on this thread read a large piece since its loop last
// waited (see EpollDispatcher::noteRead).
thread_local bool bulkRead = false;

qint64 nowUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The descriptor and the generation of its watch travel together in the
// event: an event for a descriptor closed and opened again since, within one
// batch, finds another generation and is dropped.
std::uint64_t packed(int fd, std::uint32_t generation) {
    return std::uint64_t(std::uint32_t(fd)) | std::uint64_t(generation) << 32;
}
} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent) : QAbstractEventDispatcher(parent) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = packed(wake_, 0);
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
            ::close(wake_);
            wake_ = -1;
        }
    }
}

EpollDispatcher::~EpollDispatcher() {
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

void EpollDispatcher::update(int fd, Watch &watch) {
    std::uint32_t events = 0;
    if (watch.read)
        events |= EPOLLIN;
    if (watch.write)
        events |= EPOLLOUT;
    if (watch.exception)
        events |= EPOLLPRI;
    if (events == 0 && !watch.plain) {
        watch.idle = true;
        return;
    }
    if (watch.idle) {
        // Perhaps another descriptor under the same number by now: a new
        // watch, which the events of the old one left in this turn's batch
        // do not reach.
        watch.idle = false;
        watch.generation = nextGeneration_++;
    } else if (events == watch.events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = packed(fd, watch.generation);
    if (events == 0) {
        // The descriptor may be closed already, which took it off the set.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &event);
        watches_.erase(fd);
        return;
    }
    // A descriptor closed and opened again under its number left the set
    // with the close: it is added anew.
    const int op = watch.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_, op, fd, &event) != 0) {
        if (op == EPOLL_CTL_MOD && errno == ENOENT)
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        else if (op == EPOLL_CTL_ADD && errno == EEXIST)
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    }
    watch.events = events;
}

bool EpollDispatcher::watchListener(int fd, std::function<void()> ready) {
    epoll_event event{};
    // One waiter is woken for each connection, not every loop.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = packed(fd, listenerGeneration);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    listeners_[fd] = std::move(ready);
    return true;
}

void EpollDispatcher::unwatchListener(int fd) {
    if (listeners_.erase(fd) == 0)
        return;
    epoll_event event{};
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &event);
}

void EpollDispatcher::forget(int fd) {
    const auto it = watches_.find(fd);
    if (it != watches_.end() && it->second.idle)
        watches_.erase(it);
}

void closeStream(int fd) {
    if (auto *dispatcher = dynamic_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance()))
        dispatcher->forget(fd);
    ::close(fd);
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier) {
    const int fd = static_cast<int>(notifier->socket());
    if (fd < 0)
        return;
    auto [it, made] = watches_.try_emplace(fd);
    Watch &watch = it->second;
    if (made)
        watch.generation = nextGeneration_++;
    if (!dynamic_cast<StreamNotifier *>(notifier))
        watch.plain = true;
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    update(fd, watch);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier) {
    const int fd = static_cast<int>(notifier->socket());
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    Watch &watch = it->second;
    for (QSocketNotifier **slot : {&watch.read, &watch.write, &watch.exception})
        if (*slot == notifier)
            *slot = nullptr;
    update(fd, watch);
}

void EpollDispatcher::activate(int fd, std::uint32_t generation, std::uint32_t events) {
    // Woken for a watch nobody wants now: it leaves the set.
    if (const auto it = watches_.find(fd);
        it != watches_.end() && it->second.idle && it->second.generation == generation) {
        epoll_event event{};
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &event);
        watches_.erase(it);
        return;
    }
    // Looked up again for each notifier: the one before may have removed it.
    const auto notifierFor = [&](QSocketNotifier *Watch::*slot) -> QSocketNotifier * {
        const auto it = watches_.find(fd);
        return it == watches_.end() || it->second.generation != generation ? nullptr : it->second.*slot;
    };
    // As Qt's own dispatcher: an error or hang-up wakes reading and writing.
    const bool broken = events & (EPOLLERR | EPOLLHUP);
    const auto send = [&](QSocketNotifier *Watch::*slot) {
        if (QSocketNotifier *n = notifierFor(slot)) {
            QEvent activation(QEvent::SockAct);
            QCoreApplication::sendEvent(n, &activation);
        }
    };
    if (events & EPOLLIN || broken)
        send(&Watch::read);
    if (events & EPOLLOUT || broken)
        send(&Watch::write);
    if (events & EPOLLPRI)
        send(&Watch::exception);
}

void EpollDispatcher::schedule(int id, Timer &timer, qint64 fromUs) {
    timer.dueUs = fromUs + timer.intervalMs * 1000;
    due_.emplace(timer.dueUs, id);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) {
    unregisterTimer(timerId);
    Timer &timer = timers_[timerId];
    timer.intervalMs = std::max<qint64>(0, interval);
    timer.type = timerType;
    timer.object = object;
    schedule(timerId, timer, nowUs());
}

bool EpollDispatcher::unregisterTimer(int timerId) {
    const auto it = timers_.find(timerId);
    if (it == timers_.end())
        return false;
    due_.erase({it->second.dueUs, timerId});
    timers_.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object) {
    bool any = false;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.object == object) {
            due_.erase({it->second.dueUs, it->first});
            it = timers_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const {
    QList<TimerInfo> list;
    for (const auto &[id, timer] : timers_)
        if (timer.object == object)
            list.append(TimerInfo(id, static_cast<int>(timer.intervalMs), timer.type));
    return list;
}

int EpollDispatcher::remainingTime(int timerId) {
    const auto it = timers_.find(timerId);
    if (it == timers_.end())
        return -1;
    return static_cast<int>(std::max<qint64>(0, (it->second.dueUs - nowUs() + 999) / 1000));
}

int EpollDispatcher::msUntilNextTimer() const {
    if (due_.empty())
        return -1;
    const qint64 left = due_.begin()->first - nowUs();
    return left <= 0 ? 0 : static_cast<int>(std::min<qint64>((left + 999) / 1000, 24 * 3600 * 1000));
}

bool EpollDispatcher::fireTimers() {
    const qint64 now = nowUs();
    // Only the timers due now; one a handler arms for now fires next turn.
    std::vector<int> fire;
    for (auto it = due_.begin(); it != due_.end() && it->first <= now; ++it)
        fire.push_back(it->second);
    for (const int id : fire) {
        const auto it = timers_.find(id);
        if (it == timers_.end())
            continue;
        Timer &timer = it->second;
        due_.erase({timer.dueUs, id});
        // Rescheduled first: the handler may stop it (a single shot does) or arm it again.
        schedule(id, timer, now);
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer.object, &event);
    }
    return !fire.empty();
}

void EpollDispatcher::noteRead(qsizetype bytes) {
    if (bytes >= 8192)
        bulkRead = true;
}

int EpollDispatcher::waitForEvents(epoll_event *events, int timeoutMs) {
    if (timeoutMs == 0)
        return ::epoll_wait(epoll_, events, maxEvents, 0);
    // Waking a sleeping loop costs the program that wrote to it (its write
    // wakes the loop on another processor) more than a turn here costs.
    //
    // A loop that has just read a large piece is carrying a download, whose
    // sender writes its next piece some tens of microseconds later: it sleeps
    // that long without waiting on its descriptors, so the sender's writes
    // wake nobody, and then takes what came. (The socket buffers hold far
    // more than arrives meanwhile, and a timer is never due sooner.)
    if (std::exchange(bulkRead, false)) {
        constexpr long bulkPauseUs = 100;
        int ready = ::epoll_wait(epoll_, events, maxEvents, 0);
        if (ready == 0) {
            timespec pause{0, bulkPauseUs * 1000};
            ::nanosleep(&pause, nullptr);
            ready = ::epoll_wait(epoll_, events, maxEvents, 0);
        }
        if (ready != 0) {
            lastWaitUs_ = 0;
            return ready;
        }
    }
    // While events come closer together than this, the loop looks for the
    // next one this long before it sleeps; once they come further apart it
    // sleeps at once, so light traffic costs nothing.
    constexpr qint64 lookAheadUs = 15;
    const qint64 start = nowUs();
    if (lastWaitUs_ < lookAheadUs) {
        do {
            const int ready = ::epoll_wait(epoll_, events, maxEvents, 0);
            if (ready != 0) {
                lastWaitUs_ = nowUs() - start;
                return ready;
            }
        } while (nowUs() < start + lookAheadUs);
    }
    const int ready = ::epoll_wait(epoll_, events, maxEvents, timeoutMs);
    lastWaitUs_ = nowUs() - start;
    return ready;
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    interrupted_.store(false, std::memory_order_relaxed);
    owner_.store(QThread::currentThreadId(), std::memory_order_relaxed);
    selfPosted_ = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) &&
                         !interrupted_.load(std::memory_order_relaxed) && !selfPosted_;
    if (canWait)
        emit aboutToBlock();
    const int timeout = canWait ? msUntilNextTimer() : 0;
    epoll_event events[maxEvents];
    int ready = waitForEvents(events, timeout);
    if (ready < 0)
        ready = 0; // interrupted by a signal: the next turn goes on
    if (canWait)
        emit awake();

    bool handled = false;
    for (int i = 0; i < ready; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        const auto generation = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        if (fd == wake_ && generation == 0) {
            // One read takes every write since the last.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof(count));
            wakePending_.store(false, std::memory_order_release);
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        if (generation == listenerGeneration) {
            // A copy: the call may end the watch.
            if (const auto it = listeners_.find(fd); it != listeners_.end()) {
                const std::function<void()> ready = it->second;
                ready();
            }
            handled = true;
            continue;
        }
        activate(fd, generation, events[i].events);
        handled = true;
    }
    if (!(flags & QEventLoop::X11ExcludeTimers))
        handled = fireTimers() || handled;
    return handled;
}

void EpollDispatcher::wakeUp() {
    // A post from the loop's own thread is handled before it next blocks.
    if (owner_.load(std::memory_order_relaxed) == QThread::currentThreadId()) {
        selfPosted_ = true;
        return;
    }
    // One write until the loop has read it: posts in a burst wake it once.
    if (wakePending_.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof(one));
}

void EpollDispatcher::interrupt() {
    interrupted_.store(true, std::memory_order_relaxed);
    wakeUp();
}

} // namespace kerravo::corepeer
