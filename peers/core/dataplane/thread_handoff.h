#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
#endif

namespace kerravo::corepeer {

// Runs `work` on the thread of `target` through its event queue, as
// QMetaObject::invokeMethod does. The queue hands the call from one thread to
// the other under Qt's own locks; Qt is not built with the thread sanitizer,
// so a sanitized build is told of the hand-over here, and what the caller
// wrote before is seen as written before the work runs (and, when the call
// blocks, what the work wrote as written before the caller goes on).
template <typename Work> bool runOnThreadOf(QObject *target, Work &&work, Qt::ConnectionType type) {
#if defined(__SANITIZE_THREAD__)
    // What the caller wrote is released before the call is queued, and what
    // Qt writes as it queues it (the closure's copy of `work`) is not
    // counted: the target reads it only after taking the release.
    const bool blocking = type == Qt::BlockingQueuedConnection;
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
    };
    auto wait = std::make_shared<Wait>();
    __tsan_release(wait.get());
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    const bool queued = QMetaObject::invokeMethod(
        target,
        [wait, blocking, work = std::forward<Work>(work)]() mutable {
            __tsan_acquire(wait.get());
            work();
            const std::lock_guard lock(wait->mutex);
            wait->finished = true;
            if (blocking)
                wait->changed.notify_one();
        },
        blocking ? Qt::QueuedConnection : type);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    if (blocking && queued) {
        // Waited for under a std::mutex, which the sanitizer sees.
        std::unique_lock lock(wait->mutex);
        wait->changed.wait(lock, [&] { return wait->finished; });
    }
    return queued;
#else
    return QMetaObject::invokeMethod(target, std::forward<Work>(work), type);
#endif
}

} // namespace kerravo::corepeer
