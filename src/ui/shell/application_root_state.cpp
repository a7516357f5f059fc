/*
 * Registers the application root's clean-up with the exit list and offers the same work as a
 * direct call. The default constructor wires in the process-wide list and the core controller,
 * while the other takes both from its caller.
 */
#include "ui/shell/application_root_state.h"
#include "runtime/log.h"

#include "core/core_controller.h"

namespace kerravo {

ApplicationRootState::ApplicationRootState(QObject *parent)
    : ApplicationRootState(
          &ExitCleanups::instance(), [] { CoreController::instance().closeConnections(); }, parent) {}

ApplicationRootState::ApplicationRootState(ExitCleanups *cleanups, std::function<void()> closeConnections,
                                           QObject *parent)
    : PageState(parent), cleanups_(cleanups), closeConnections_(std::move(closeConnections)) {}

void ApplicationRootState::onSetUp() {
    // The list itself accepts duplicates, so this check keeps a second set-up from closing the
    // connections twice.
    if (cleanups_->contains(cleanupName))
        return;
    // The task holds copies only, so it may run after the root is gone.
    auto close = closeConnections_;
    // The inner lambda captures nothing and takes close as a parameter, which places a copy in the
    // coroutine frame. Captures of a coroutine lambda stay in the lambda object and would dangle
    // if the task outlived it.
    cleanups_->add(cleanupName, [close]() -> QCoro::Task<> {
        return [](auto close) -> QCoro::Task<> {
            debugLine(QStringLiteral("[Application] Cleaning up resources..."));
            if (close)
                close();
            co_return;
        }(close);
    });
}

QCoro::Task<> ApplicationRootState::cleanUpResources() {
    debugLine(QStringLiteral("[Application] Cleaning up resources..."));
    if (closeConnections_)
        closeConnections_();
    co_return;
}

} // namespace kerravo
