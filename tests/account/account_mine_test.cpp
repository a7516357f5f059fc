/*
 * Drives MinePageState against a fake account and checks what the page shows, asks and hands on. A
 * Mine holds the fake, the page built from it and the lists that catch the page's snacks, dialogs
 * and payment order. The usual order is to set the fake's fields, sign in where a session is
 * needed, open the page, then act and compare. Time passes by advancing the fake's clock, so
 * time-outs are reached without waiting for them.
 */
#include "account_fakes.h"

#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/account/mine_page_state.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

// The page is built from the session, services and clock inside f, so f is declared before it:
// members are destroyed in reverse order and the page goes first. The callbacks set in open
// capture this, so a Mine has to stay where it was opened.
struct Mine {
    FakeAccount f;
    std::unique_ptr<MinePageState> page;
    QStringList snacks;
    QStringList dialogs;
    QVariantMap paymentOrder;

    // Runs the login task to its end, so the session state is settled on return. It does not touch
    // the page and works before open as well as after it, as the logout test does.
    void signIn() {
        test::runTask(f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
    }
    // The dialog recorder is in place before the page is built, and the snack and payment hooks
    // before setUp, so whatever setUp reports is already caught.
    void open() {
        // Every question is recorded and dismissed.
        f.services.showDialog = [this](QString document, QVariantMap p) -> QCoro::Task<QVariant> {
            // An update dialog is recorded as its heading, then its marks, then a line break and
            // the message: heading "A" with showUpdate set and message "B" becomes "A
            // [update]\nB". A document that matches no branch leaves no entry.
            if (document.endsWith(QLatin1String("UpdateDialog.qml")))
                dialogs << p.value("heading").toString() +
                               (p.value("showUpdate").toBool() ? QStringLiteral(" [update]") : QString()) +
                               (p.value("failed").toBool() ? QStringLiteral(" [failed]") : QString()) + "\n" +
                               p.value("message").toString();
            else if (document.endsWith(QLatin1String("ResetTrafficDialog.qml")))
                dialogs << p.value("volumeLine").toString() + " | " + p.value("priceLine").toString();
            else if (document == QLatin1String("shell/LogoutDialog.qml") && !p.value("signOutHere").toBool())
                // The rail's question, its sign-out left to this page.
                dialogs << QStringLiteral("logout?");
            // The invalid QVariant carries no choice back to the page. That is why the tests call
            // confirmResetTraffic, updateNow and confirmLogout themselves after the question was
            // recorded.
            co_return QVariant();
        };
        page = std::make_unique<MinePageState>(*f.session, f.services, f.clock);
        onSnack(page.get(), [this](const Snack &s) { snacks << s.kind + ": " + s.text; });
        QObject::connect(page.get(), &MinePageState::openPayment,
                         [this](const QVariantMap &order, const QString &) { paymentOrder = order; });
        page->setUp();
    }
};

// Expected texts taken through here follow the app's message table; those spelled out in a test
// pin the exact wording.
const AppMessages &m() {
    return appMessages();
}

} // namespace

TEST(MinePage, MenuFollowsTheDialect) {
    for (const auto &[type, entries] : {std::pair{PanelType::xboard, 10}, std::pair{PanelType::v2board, 11},
                                        std::pair{PanelType::xiaoV2board, 11}}) {
        // A fresh fake for each dialect, with the type set before open, so the menu is built for
        // that dialect from the start.
        Mine t;
        t.f.panelType = type;
        t.open();
        EXPECT_EQ(t.page->menu().size(), entries);
        EXPECT_EQ(t.page->menu().last().toMap().value("action"), QStringLiteral("logout"));
    }
}

TEST(MinePage, CardAndChartOfTheSignedInUser) {
    Mine t;
    // The day comes from the fake clock, not the real one, so the record's key falls inside the
    // week the page draws.
    const QDate today = QDateTime::fromMSecsSinceEpoch(t.f.clock.nowMs()).date();
    const QList<account::TrafficDay> days = account::trafficDays(today);
    t.f.trafficLog = TrafficLog{{days[6].key, 1024, 512}};
    // 40 up and 45 down make 85 of 100 used, which is enough here for the reset button to be
    // offered.
    t.f.subscription = {{"plan_id", 1},
                        {"transfer_enable", 100},
                        {"u", 40},
                        {"d", 45},
                        {"plan", {{"name", "Standard"}, {"reset_price", 500}}}};
    t.signIn();
    t.open();
    EXPECT_EQ(t.page->accountText(), QStringLiteral("demo@kerravo.test"));
    EXPECT_EQ(t.page->planLine(), m().packageLabel(QStringLiteral("Standard")));
    EXPECT_EQ(t.page->statusText(), m().activeStatus());
    EXPECT_TRUE(t.page->showResetButton());
    EXPECT_EQ(t.page->chartState(), QStringLiteral("points"));
    EXPECT_EQ(t.page->chartValues().size(), 7);
    // The single record belongs to the last day: 1024 + 512 = 1536 bytes, and 1536 / 1024 gives
    // the 1.50KB of the label. The other six days have no record and still get a point.
    EXPECT_EQ(t.page->chartValues().last(), 1536);
    EXPECT_EQ(t.page->maxText(), QStringLiteral("max: 1.50KB"));

    // The reset: confirmation, then the order handed to the payment page.
    t.page->showResetTrafficDialog();
    // With byte counts this small the volume rounds to 0.00GB, and the plan's reset_price of 500
    // is shown as 5.00.
    EXPECT_EQ(t.dialogs.value(0), m().resetTrafficInfo(QStringLiteral("0.00GB")) + " | " +
                                      m().resetTrafficPrice(QStringLiteral("5.00")));
    t.page->confirmResetTraffic();
    EXPECT_TRUE(t.f.calls.contains(QStringLiteral("reset order 1")));
    EXPECT_EQ(t.paymentOrder.value("trade_no"), QStringLiteral("T1"));

    // A refusal must reach the user in the panel's own words, as an error snack. The order from
    // the first confirmation is still in paymentOrder, so that field says nothing about this
    // second attempt.
    t.f.resetOrder = PanelRefusal{QStringLiteral("余额不足")};
    t.page->confirmResetTraffic();
    EXPECT_EQ(t.snacks.last(), QStringLiteral("error: 余额不足"));
}

TEST(MinePage, AQuietWeekIsAFlatChartNotNoData) {
    // A week of zero records and an empty log both draw seven zero points.
    Mine probe;
    // The probe is there for its clock alone: the day key is needed to build the logs before the
    // Mine of each round exists.
    const QDate today = QDateTime::fromMSecsSinceEpoch(probe.f.clock.nowMs()).date();
    const QList<account::TrafficDay> days = account::trafficDays(today);
    for (const TrafficLog &log : {TrafficLog{{days[6].key, 0, 0}}, TrafficLog()}) {
        Mine t;
        t.f.trafficLog = log;
        t.f.subscription = {{"plan_id", 1}, {"transfer_enable", 100}, {"u", 0}, {"d", 0}};
        t.signIn();
        t.open();
        // The log size printed on failure tells the two cases apart: 1 is the zero record, 0 the
        // empty log.
        EXPECT_EQ(t.page->chartValues(), QList<qreal>(7, 0)) << log.size();
        EXPECT_EQ(t.page->chartState(), QStringLiteral("points")) << log.size();
        EXPECT_EQ(t.page->maxText(), QStringLiteral("max: 0B")) << log.size();
        EXPECT_EQ(t.page->minText(), QStringLiteral("min: 0B")) << log.size();
    }
}

// A refused traffic log is the chart's failure, never "no data": the panel's
// reason, else the page's own text.
TEST(MinePage, ARefusedTrafficLogSaysSo) {
    for (const QString &reason : {QString(), QStringLiteral("统计服务维护中")}) {
        Mine t;
        // An empty log is an answer and draws zeros; an optional without a value is a refusal.
        // Mixing up the two would show a failed request as a quiet week.
        t.f.trafficLog.reset();
        t.f.trafficRefusal = reason;
        t.f.subscription = {{"plan_id", 1}, {"transfer_enable", 100}, {"u", 0}, {"d", 0}};
        t.signIn();
        t.open();
        EXPECT_EQ(t.page->chartState(), QStringLiteral("failed"));
        EXPECT_EQ(t.page->chartErrorText(),
                  reason.isEmpty() ? QStringLiteral("Failed to load traffic data") : reason);
    }
}

TEST(MinePage, RefreshSaysWhatHappened) {
    // Without a session nothing is refreshed, and the chart keeps its cache.
    {
        Mine t;
        t.open();
        EXPECT_EQ(t.page->chartState(), QStringLiteral("empty"));
        // The label of a chart that never got a log reads 0KB, unlike the 0B computed from seven
        // real zero points.
        EXPECT_EQ(t.page->maxText(), QStringLiteral("max: 0KB"));
        test::runTask(t.page->refreshDataTask());
        EXPECT_EQ(t.page->lastRefresh(), AccountSession::RefreshOutcome::noSession);
        // A skipped refresh must not leave the flag set, or a later ordinary load would go past
        // the cache too.
        EXPECT_FALSE(t.page->forceRefresh());
        EXPECT_EQ(t.f.trafficFetches, 0);
    }
    // Offline: skipped as well.
    {
        Mine t;
        t.signIn();
        t.open();
        // Opening the page may fetch the log by itself, so the count is taken afterwards and just
        // the difference is judged.
        const int fetches = t.f.trafficFetches;
        t.f.offline = true;
        test::runTask(t.page->refreshDataTask());
        EXPECT_EQ(t.page->lastRefresh(), AccountSession::RefreshOutcome::offline);
        EXPECT_EQ(t.f.trafficFetches, fetches);
    }
    // Signed in and online: the traffic log is asked for past its cache.
    {
        Mine t;
        t.signIn();
        t.open();
        const int fetches = t.f.trafficFetches;
        test::runTask(t.page->refreshDataTask());
        EXPECT_EQ(t.page->lastRefresh(), AccountSession::RefreshOutcome::refreshed);
        EXPECT_EQ(t.f.trafficFetches, fetches + 1);
        EXPECT_FALSE(t.page->forceRefresh()); // cleared once that request completed
    }
}

TEST(MinePage, RefreshKeepsTheOldStatusWithTheOldRecord) {
    Mine t;
    t.signIn();
    t.open();
    ASSERT_EQ(t.page->status(), QStringLiteral("active"));
    // A copy, so the later compare is against the content from before the refresh.
    const json before = t.f.session->state().subscriptionInfo;
    // The user record comes, the subscription does not: the old record and
    // its status stay together.
    t.f.userInfo["balance"] = 9900;
    // Makes the new record differ from the old one. Without a difference the compare with before
    // would pass even if the new record had slipped in.
    t.f.subscription["u"] = 5000;
    t.f.subscriptionFails = true;
    test::runTask(t.page->refreshDataTask());
    // One failed part does not turn the whole refresh into a failure. The balance line below
    // proves that the user record did arrive: 9900 is shown as 99.00.
    EXPECT_EQ(t.page->lastRefresh(), AccountSession::RefreshOutcome::refreshed);
    EXPECT_EQ(t.f.session->state().subscriptionInfo, before);
    EXPECT_EQ(t.page->status(), QStringLiteral("active"));
    EXPECT_EQ(t.page->balanceLine(), m().accountBalance(QStringLiteral("99.00"), QStringLiteral("120.00")));
}

TEST(MinePage, DarkSwitchStoresAnExplicitMode) {
    Mine t;
    t.f.dark = true; // following a dark system setting
    t.open();
    // The first switch stores the opposite of what is on show, light, although nothing was stored
    // before. The second stores dark explicitly instead of going back to following the system.
    t.page->toggleDarkMode();
    EXPECT_EQ(t.f.darkStored, false);
    t.page->toggleDarkMode();
    EXPECT_EQ(t.f.darkStored, true);
}

TEST(MinePage, UpdateCheckResults) {
    // Built from local date and time, so the "Checked on" day is the same in whatever time zone
    // the test runs.
    const qint64 checkedAt = QDateTime(QDate(2025, 3, 7), QTime(10, 0)).toMSecsSinceEpoch();
    // The texts show 1.0.2 as the running version. "v1.0.3" is newer despite its leading v,
    // "1.0.2" is equal, and the shorter "1.0" counts as older, so the app is ahead of the server.
    const struct {
        std::optional<account::UpdateInfo> info;
        QString title;
        QString message;
    } cases[] = {
        {std::nullopt, m().noUpdateAvailable(), m().noUpdateAvailableDesc()},
        {account::UpdateInfo{"v1.0.3", "检测到新版本", "https://panel.test/k.exe", checkedAt},
         m().newVersionFound() + " [update]",
         QStringLiteral("Version: v1.0.3\nChecked on: 2025-03-07\n\nWhat's new:\n检测到新版本\n")},
        {account::UpdateInfo{"1.0.2", "检测到新版本", "https://panel.test/k.exe", checkedAt},
         m().alreadyLatestVersion(), m().alreadyLatestVersionDesc(QStringLiteral("1.0.2"))},
        {account::UpdateInfo{"1.0", "检测到新版本", "https://panel.test/k.exe", checkedAt},
         m().versionCheck(), m().versionNewerThanServer(QStringLiteral("1.0.2"), QStringLiteral("1.0"))},
    };
    for (const auto &c : cases) {
        Mine t;
        t.f.update = c.info;
        t.open();
        t.page->checkForUpdate();
        // Fatal on purpose: the next line indexes the list, which must not happen when it is
        // empty.
        ASSERT_EQ(t.dialogs.size(), 1);
        EXPECT_EQ(t.dialogs[0], c.title + "\n" + c.message);
    }
    // A failed check says so, with the panel's reason when it gave one.
    for (const QString &reason : {QString(), QStringLiteral("版本服务维护中")}) {
        Mine t;
        t.f.updateRefusal = reason;
        t.open();
        t.page->checkForUpdate();
        ASSERT_EQ(t.dialogs.size(), 1);
        EXPECT_EQ(t.dialogs[0], m().updateCheckFailed() + " [failed]\n" +
                                    (reason.isEmpty() ? m().updateCheckFailedDesc() : reason));
    }
}

TEST(MinePage, UpdateCheckTimesOutAndOpensOnlyWebLinks) {
    {
        Mine t;
        // The answer takes 60 seconds and names a newer version, so if it were still used after
        // the time-out it would show as a second dialog.
        t.f.services.checkForUpdate = [&t]() -> QCoro::Task<PanelResult<std::optional<account::UpdateInfo>>> {
            co_await t.f.clock.sleep(Clock::Duration(60'000));
            co_return std::optional<account::UpdateInfo>(
                account::UpdateInfo{"9.9.9", "x", "https://panel.test/k.exe", 0});
        };
        t.open();
        t.page->checkForUpdate();
        EXPECT_TRUE(t.dialogs.isEmpty());
        t.f.advance(30'000);
        // A check that did not end in time is a failed one, not "no updates".
        ASSERT_EQ(t.dialogs.size(), 1);
        EXPECT_EQ(t.dialogs[0], m().updateCheckFailed() + " [failed]\n" + m().updateCheckFailedDesc());
        // Now 70 seconds have passed in total, which is beyond the 60 of the late answer; it has
        // to be dropped silently.
        t.f.advance(40'000);
        EXPECT_EQ(t.dialogs.size(), 1);
    }
    // Version 9.9.9 makes the update count as newer, so the link alone decides. An empty link, a
    // local file and a script must all end in the warning, with nothing passed on to be opened.
    for (const char *url : {"", "file:///tmp/evil.exe", "javascript:alert(1)"}) {
        Mine t;
        t.f.update = account::UpdateInfo{"9.9.9", "x", QString::fromUtf8(url), 0};
        t.open();
        t.page->checkForUpdate();
        t.page->updateNow();
        EXPECT_TRUE(t.f.opened.isEmpty()) << url;
        EXPECT_EQ(t.snacks.value(0), QStringLiteral("warning: ") + m().cannotOpenDownloadLink());
    }
    Mine t;
    t.f.update = account::UpdateInfo{"9.9.9", "x", QStringLiteral("https://panel.test/k.exe"), 0};
    t.open();
    // updateNow takes no link of its own, so the check has to come first.
    t.page->checkForUpdate();
    t.page->updateNow();
    EXPECT_EQ(t.f.opened, QStringList{QStringLiteral("https://panel.test/k.exe")});
}

TEST(MinePage, LogoutAsksFirstAndEndsTheSession) {
    Mine t;
    t.open();
    t.page->logout();
    EXPECT_EQ(t.snacks, QStringList{QStringLiteral("warning: ") + m().notLoggedInYet()});
    EXPECT_TRUE(t.dialogs.isEmpty());

    t.signIn();
    // The page was opened without a session and still has to see the later sign-in: the same call
    // now asks instead of warning.
    t.page->logout();
    EXPECT_EQ(t.dialogs, QStringList{QStringLiteral("logout?")});
    // Asking alone must not end the session; the fake counts a logout after the confirmation.
    EXPECT_EQ(t.f.logouts, 0);
    t.page->confirmLogout();
    EXPECT_EQ(t.f.logouts, 1);
    EXPECT_FALSE(t.f.session->state().isLoggedIn);
    EXPECT_EQ(t.page->accountText(), m().notLoggedIn());
    EXPECT_EQ(t.snacks.last(), QStringLiteral("primary: ") + m().loggedOut());
}
