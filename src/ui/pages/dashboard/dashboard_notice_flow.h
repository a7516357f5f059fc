#pragma once

// The home page's notices: the check that marks the bell and pops up the
// notice to show (until the user dismisses it), the bell's tap (the notices
// page) and its long press (the check again, the dismissal forgotten).

#include "runtime/required.h"
#include "services/panel/notice_service.h"
#include "ui/widgets/dialogs.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace kerravo {

class DashboardLifecycle;

class DashboardNoticeFlow {
public:
    struct Hooks {
        Required<QCoro::Task<PanelResult<NoticeList>>()> fetchNotices;
        Required<QCoro::Task<PanelResult<std::optional<Notice>>>()> findPopupNotice;
        Required<QCoro::Task<>()> clearDismissedNotice;
        Required<void(const Notice &)> markNoticeDismissed;
        // The notice is pages/support/NoticeDialog.qml through this (the
        // page's hook); it answers "dismiss" ("Don't show again") or
        // "viewAll".
        DialogHook showDialog;
        // Asks the view to open the notices page, and the wait until it is
        // closed again (false when the page went first).
        Required<void()> requestAnnouncements;
        Required<QCoro::Task<bool>()> announcementsClosed;
        // Whether the home page is the one on screen, and the wait until it
        // is (false when the page went first). The notice pops up only there:
        // shown over another page it would be seen by no one.
        Required<bool()> pageShown;
        Required<QCoro::Task<bool>()> untilPageShown;
        // When the user last pressed something in the window: the notice
        // never pops up under a click.
        Required<std::optional<qint64>()> lastInputMs;
    };

    DashboardNoticeFlow(DashboardLifecycle &lifecycle, Hooks hooks);

    // How long the home page is on screen again before a held notice pops up.
    static constexpr std::chrono::milliseconds returnSettle{1500};
    // How long the user's hands are off before a notice pops up.
    static constexpr std::chrono::milliseconds inputQuiet{1500};

    bool hasUnread() const { return hasUnread_; }
    // Whether the first check was started.
    bool checkDone() const { return checkDone_; }
    // True once: the first check is to start now (the page is on screen).
    bool takeFirstCheck();

    QCoro::Task<> check();
    // The check, its failure logged.
    QCoro::Task<> checkSafely();
    QCoro::Task<> tapBell();
    QCoro::Task<> longPressBell();

private:
    DashboardLifecycle &lifecycle_;
    Hooks hooks_;
    bool hasUnread_ = false;
    bool checkDone_ = false;
};

} // namespace kerravo
