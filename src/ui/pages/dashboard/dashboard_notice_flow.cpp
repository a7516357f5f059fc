#include "dashboard_notice_flow.h"

#include "runtime/log_text.h"
#include "ui/pages/dashboard/dashboard_lifecycle.h"
#include "ui/pages/support/support_values.h"
#include "ui/widgets/dialogs.h"

#include <QVariantMap>

#include <algorithm>

#include <exception>

namespace kerravo {

DashboardNoticeFlow::DashboardNoticeFlow(DashboardLifecycle &lifecycle, Hooks hooks)
    : lifecycle_(lifecycle), hooks_(std::move(hooks)) {}

bool DashboardNoticeFlow::takeFirstCheck() {
    if (checkDone_ || !lifecycle_.mounted())
        return false;
    checkDone_ = true;
    return true;
}

QCoro::Task<> DashboardNoticeFlow::checkSafely() {
    const AliveToken alive = lifecycle_.aliveToken();
    try {
        co_await check();
    } catch (const std::exception &e) {
        if (!stillAlive(alive))
            co_return;
        lifecycle_.log(QStringLiteral("[DASHBOARD] 检查公告失败: ") + errorText(e));
        lifecycle_.log(QStringLiteral("[DASHBOARD] 错误堆栈: ") + QStringLiteral("(no stack)"));
    }
}

QCoro::Task<> DashboardNoticeFlow::check() {
    const AliveToken alive = lifecycle_.aliveToken();
    lifecycle_.log(QStringLiteral("[DASHBOARD] 开始检查公告..."));
    const PanelResult<NoticeList> list = co_await hooks_.fetchNotices();
    if (!stillAlive(alive))
        co_return;
    if (!list && !list.error().isEmpty())
        lifecycle_.log(QStringLiteral("[DASHBOARD] 获取公告失败: ") + list.error());
    if (list && !list->notices.isEmpty()) {
        lifecycle_.log(QStringLiteral("[DASHBOARD] 发现 %1 条公告").arg(list->notices.size()));
        lifecycle_.safeSetState([this] { hasUnread_ = true; });
    }
    // A failed look-up pops nothing up, as none to pop up does.
    std::optional<Notice> popup;
    if (PanelResult<std::optional<Notice>> found = co_await hooks_.findPopupNotice(); found)
        popup = std::move(found.value());
    if (!stillAlive(alive) || !popup || !lifecycle_.mounted()) {
        if (stillAlive(alive))
            lifecycle_.log(QStringLiteral("[DASHBOARD] 没有需要弹窗的公告"));
        co_return;
    }
    // Held until the user is on the home page again, and then until the
    // page has been on screen a moment: the clicks that brought the user
    // back (and the next one) still reach what they were meant for. Nor does
    // it come while the user's hands are on the window: it waits until no
    // input (a press, a key, a turn of the wheel, a move of the pointer) has
    // come for the whole quiet span, counted from the moment it may show at
    // the earliest, so one coming up under the pointer never takes the input
    // meant for what lay under it.
    qint64 quietFrom = lifecycle_.clock().nowMs();
    for (;;) {
        while (!hooks_.pageShown()) {
            lifecycle_.log(QStringLiteral("[DASHBOARD] 首页不在屏幕上，弹窗公告等待首页显示"));
            const bool shown = co_await hooks_.untilPageShown();
            if (!stillAlive(alive) || !shown || !lifecycle_.mounted())
                co_return;
            co_await lifecycle_.clock().sleep(returnSettle);
            if (!stillAlive(alive) || !lifecycle_.mounted())
                co_return;
            quietFrom = lifecycle_.clock().nowMs() - inputQuiet.count();
        }
        const std::optional<qint64> last = hooks_.lastInputMs();
        const qint64 since = lifecycle_.clock().nowMs() - std::max(quietFrom, last.value_or(quietFrom));
        if (since >= inputQuiet.count())
            break;
        co_await lifecycle_.clock().sleep(std::chrono::milliseconds(inputQuiet.count() - since));
        if (!stillAlive(alive) || !lifecycle_.mounted())
            co_return;
    }
    lifecycle_.log(QStringLiteral("[DASHBOARD] 准备显示弹窗公告: ") + popup->title);
    const QVariantMap notice = support::noticeMap(*popup, lifecycle_.clock().nowMs());
    const QVariantMap properties{{QStringLiteral("notice"), notice}};
    const QString document = QStringLiteral("pages/support/NoticeDialog.qml");
    const QVariant reply = co_await showDialogThrough(hooks_.showDialog, document, properties);
    const bool dismissed = reply.toString() == QLatin1String("dismiss");
    const bool viewAll = reply.toString() == QLatin1String("viewAll");
    if (!stillAlive(alive))
        co_return;
    if (viewAll && lifecycle_.mounted())
        hooks_.requestAnnouncements();
    if (dismissed) {
        hooks_.markNoticeDismissed(*popup);
        lifecycle_.safeSetState([this] { hasUnread_ = false; });
    }
    lifecycle_.log(QStringLiteral("[DASHBOARD] 弹窗已显示"));
}

QCoro::Task<> DashboardNoticeFlow::tapBell() {
    const AliveToken alive = lifecycle_.aliveToken();
    hooks_.requestAnnouncements();
    const bool closed = co_await hooks_.announcementsClosed();
    if (!closed)
        co_return;
    if (stillAlive(alive) && lifecycle_.mounted())
        lifecycle_.safeSetState([this] { hasUnread_ = false; });
}

QCoro::Task<> DashboardNoticeFlow::longPressBell() {
    const AliveToken alive = lifecycle_.aliveToken();
    lifecycle_.log(QStringLiteral("[DASHBOARD] 长按测试：清除记录并重新检查公告"));
    co_await hooks_.clearDismissedNotice();
    if (!stillAlive(alive))
        co_return;
    co_await checkSafely();
}

} // namespace kerravo
