/*
 * Gives uncaught errors a single exit: one process-wide hook, with stderr as the fallback. An
 * exception reaching the terminate handler is turned into details, reported to the hook, and
 * followed by the beforeAbort callback before the process ends. The hook, its owner and the
 * terminate state are plain globals without a lock.
 */
#include "runtime/framework_error.h"

#include "runtime/stack_trace.h"

#include <cstdio>
#include <cstdlib>

namespace kerravo {

namespace {
// Never destroyed: loggers that are themselves static clear their hook in
// their destructors, and the terminate handler may run at any time.
FrameworkErrorHook::Hook &hook() {
    static auto *installed = new FrameworkErrorHook::Hook;
    return *installed;
}
// Only compared, never dereferenced, so it may outlive the object it points to.
const void *hookOwner = nullptr;
std::function<void()> &beforeAbortFn() {
    static auto *fn = new std::function<void()>;
    return *fn;
}
std::terminate_handler previousTerminate = nullptr;
bool terminateInstalled = false;

[[noreturn]] void onTerminate() {
    // If reporting or beforeAbort terminates in its turn, the second entry skips both and goes
    // straight to ending the process.
    static bool inside = false;
    if (!inside) {
        inside = true;
        // Null when terminate was called with no exception in flight; beforeAbort still runs then.
        if (std::exception_ptr error = std::current_exception())
            FrameworkErrorHook::report(FrameworkErrorHook::fromException(error, QStringLiteral("C++")));
        if (beforeAbortFn())
            beforeAbortFn()();
    }
    if (previousTerminate)
        previousTerminate();
    // Reached when there is no previous handler or it returns; this function must not return.
    std::abort();
}
} // namespace

void FrameworkErrorHook::set(Hook h, const void *owner) {
    hook() = std::move(h);
    hookOwner = owner;
}

void FrameworkErrorHook::clear(const void *owner) {
    // If A sets the hook and B replaces it, A's later clear changes nothing. A hook set without an
    // owner can't be cleared here.
    if (owner && owner == hookOwner) {
        hook() = {};
        hookOwner = nullptr;
    }
}

bool FrameworkErrorHook::isSet() {
    return static_cast<bool>(hook());
}

void FrameworkErrorHook::report(const FrameworkErrorDetails &details) {
    if (hook()) {
        try {
            hook()(details);
            return;
        } catch (...) {
            // A failing hook must not hide the error itself.
        }
    }
    std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(kFrameworkErrorTag), qPrintable(details.exception),
                 qPrintable(details.stackTrace));
}

FrameworkErrorDetails FrameworkErrorHook::fromException(std::exception_ptr error, const QString &library) {
    FrameworkErrorDetails details;
    details.library = library;
    details.stackTrace = currentStackTrace();
    if (!error) {
        details.exception = QStringLiteral("unknown error");
        return details;
    }
    try {
        // Rethrowing is how the type behind an exception_ptr is reached.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        details.exception = QString::fromUtf8(e.what());
    } catch (...) {
        details.exception = QStringLiteral("unknown error");
    }
    return details;
}

void FrameworkErrorHook::installTerminateHandler(std::function<void()> beforeAbort) {
    if (terminateInstalled)
        return;
    terminateInstalled = true;
    beforeAbortFn() = std::move(beforeAbort);
    previousTerminate = std::set_terminate(onTerminate);
}

} // namespace kerravo
