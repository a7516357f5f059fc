/*
 * Keeps the last reported core status for display and runs the question and restart behind the
 * chip. The displayed status comes from follow(), while decisions ask the hook again through
 * current(), so they do not depend on a subscription.
 */
#include "dashboard_core_management.h"

#include "l10n/app_messages.h"
#include "models/settings_json.h"
#include "ui/pages/dashboard/dashboard_lifecycle.h"
#include "ui/widgets/dialogs.h"

#include <exception>

namespace kerravo {

DashboardCoreManagement::DashboardCoreManagement(DashboardLifecycle &lifecycle, Hooks hooks)
    : lifecycle_(lifecycle), hooks_(std::move(hooks)) {}

DashboardCoreManagement::Cancel DashboardCoreManagement::follow() {
    status_ = hooks_.coreStatus();
    return hooks_.listenCoreStatus([this](CoreStatus status) {
        // Repeated reports of the same status cause no redraw.
        if (status != status_) {
            status_ = status;
            lifecycle_.safeSetState();
        }
    });
}

QString DashboardCoreManagement::statusName() const {
    return enumName(status_);
}

CoreStatus DashboardCoreManagement::current() const {
    return hooks_.coreStatus();
}

QCoro::Task<> DashboardCoreManagement::restart() {
    co_await hooks_.restartCore();
}

QCoro::Task<> DashboardCoreManagement::showManagement() {
    // Taken before the first wait, because the page may go while the dialog is open or during the
    // pause.
    const AliveToken alive = lifecycle_.aliveToken();
    const CoreStatus status = current();
    if (status == CoreStatus::connecting)
        co_return;
    const AppMessages &m = appMessages();
    const bool connected = status == CoreStatus::connected;
    const QString question = connected ? m.confirmRestartCore() : m.confirmStartCore();
    const QString confirm = connected ? m.restart() : m.start();
    const std::optional<bool> answer = co_await showTipThrough(
        hooks_.showDialog, question, m.coreManagement(), confirm, true, QColor(0xFFF44336u));
    // A dialog closed without an answer gives no value and counts as a refusal, just like false.
    if (!stillAlive(alive) || answer != std::optional<bool>(true))
        co_return;
    co_await lifecycle_.clock().sleep(restartPause);
    if (!stillAlive(alive))
        co_return;
    // The restart is started but not awaited, so this task ends at once. The function is passed as
    // a parameter and so lives in the coroutine's frame; a capture would die with the temporary
    // lambda.
    [](std::function<QCoro::Task<>()> restart) -> QCoro::Task<> {
        try {
            co_await restart();
        } catch (const std::exception &) {
            // The controller reports a failed restart; the chip shows the status.
        }
    }(hooks_.restartCore);
}

} // namespace kerravo
