// The home page's state on the manual clock: the guarded redraw, tear-down,
// events and first load, notices, the core chip, the focus recovery and the
// module configuration, against hand-filled hooks.

#include "l10n/message_lookup.h"
#include "runtime/background/animation_control.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/event_bus.h"
#include "state/debouncer.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/dashboard/dashboard_core_chip.h"
#include "ui/pages/dashboard/dashboard_modules.h"
#include "ui/pages/dashboard/dashboard_page_state.h"
#include "ui/pages/dashboard/dashboard_profiles.h"
#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/input_watch.h"

#include "support/quiet_services.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::runTask;
using namespace std::chrono_literals;

namespace {

// Holds what the page's hooks answer and records what they are asked. A test sets the fields,
// opens the page, moves the clock with settle and then reads logs and calls. The hooks keep a
// pointer to this object and read its fields at the time of the call, so a field may be changed
// while the page is open, but the harness must stay in place and outlive the page.
struct Harness {
    ManualClock clock;
    // Works on the clock above, which therefore has to be declared before it.
    Debouncer debouncer{&clock};
    EventBus bus;
    QStringList logs;
    // The hook calls in the order they came, some with their argument after a space, such as
    // "dismissed Maintenance".
    QStringList calls;
    bool loggedIn = true;
    bool hasInfo = true;
    int profiles = 1;
    CoreStatus status = CoreStatus::connected;
    bool windowShown = true;
    // A key that is not in the map reads as no value, which is not the same as a stored false.
    std::map<QString, bool> stored;
    bool failPreferences = false;
    // Left empty, the request for the list is refused; an empty list would be a successful answer.
    std::optional<NoticeList> notices;
    // The candidate for the pop-up is separate from the list above. A test can refuse the list and
    // still have a notice to show.
    std::optional<Notice> popup;
    bool dismissPopup = false;
    // Empty until the user has given any input.
    std::optional<qint64> lastInputMs;
    // The answer to the core question: true confirms, false declines, and no value means that the
    // dialog was closed without an answer.
    std::optional<bool> coreAnswer = true;
    QStringList questions;
    bool restartFails = false;
    // A restart that waits until the test releases it.
    bool holdRestart = false;
    bool restartReleased = false;
    // Set while the page listens for changes of the run state and emptied again by its cancel
    // function, so a test can see from it whether the page has let go.
    std::function<void(bool)> runTimeListener;
    // Declared last and so destroyed first, while the clock, the bus and the fields that its hooks
    // use still exist.
    std::unique_ptr<DashboardPageState> page;

    // Starts from services that do nothing and replaces the hooks that the tests watch. The result
    // is returned by value, so a test can exchange single hooks before it builds a page from it.
    DashboardServices services() {
        DashboardServices s = test::quiet<DashboardServices>();
        // The notice dialog and the core question, answered as their documents do.
        s.page.showDialog = [this](QString document, QVariantMap properties) -> QCoro::Task<QVariant> {
            // The document and its properties are taken by value because this is a coroutine: its
            // frame then owns them, whatever happens to the caller's copies.
            if (document == QLatin1String("pages/support/NoticeDialog.qml")) {
                calls << QStringLiteral("showNotice ") +
                             properties.value("notice").toMap().value("title").toString();
                co_return dismissPopup ? QVariant(QStringLiteral("dismiss")) : QVariant();
            }
            // Expected and not asserted, since an assertion leaves by a plain return, which a
            // coroutine does not allow.
            EXPECT_EQ(document, QStringLiteral("widgets/TipDialog.qml"));
            questions << properties.value("message").toString() + QStringLiteral(" / ") +
                             properties.value("confirmText").toString();
            // An empty QVariant is the answer of a dialog that was closed without a choice.
            co_return coreAnswer ? QVariant(*coreAnswer) : QVariant();
        };
        s.sw.debouncer = &debouncer;
        s.sw.log = [this](const QString &line) { logs << line; };
        s.sw.isLoggedIn = [this] { return loggedIn; };
        // Only a shorthand for filling the struct. The hooks below capture the harness and not
        // this reference, which ends with the function.
        DashboardPageHooks &h = s.page;
        h.bus = &bus;
        h.hasSubscriptionInfo = [this] { return hasInfo; };
        h.refreshUserData = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("refreshUserData");
            co_return;
        };
        h.profileCount = [this] { return profiles; };
        h.invalidateProfiles = [this] { calls << QStringLiteral("invalidateProfiles"); };
        h.invalidateCurrentProfile = [this] { calls << QStringLiteral("invalidateCurrentProfile"); };
        h.coreStatus = [this] { return status; };
        // Keeps a single listener, the latest one. The cancel function handed back empties the
        // slot, which is what the tear-down test looks for.
        h.listenRunTimeSet = [this](std::function<void(bool)> listener) {
            runTimeListener = std::move(listener);
            return DashboardPageHooks::Cancel([this] { runTimeListener = nullptr; });
        };
        h.restartCore = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("restartCore");
            // Waits in steps of 10 ms on the manual clock, so after the release the clock has to
            // move at least one step before the restart ends.
            while (holdRestart && !restartReleased)
                co_await clock.sleep(10ms);
            // Thrown after the wait, so a held restart can also end in failure.
            if (restartFails)
                throw std::runtime_error("no core");
        };
        h.readBool = [this](const QString &key) -> std::optional<bool> {
            // Fails on reading and not when the page is built, so a test can break the store after
            // a first load has worked.
            if (failPreferences)
                throw std::runtime_error("store unreadable");
            const auto it = stored.find(key);
            return it == stored.end() ? std::nullopt : std::optional<bool>(it->second);
        };
        h.fetchNotices = [this]() -> QCoro::Task<PanelResult<NoticeList>> {
            calls << QStringLiteral("fetchNotices");
            // Reached when no list was set. The request itself was recorded above, so refused
            // requests are counted as well.
            if (!notices)
                co_return PanelRefusal{};
            co_return PanelResult<NoticeList>(*notices);
        };
        h.findPopupNotice = [this]() -> QCoro::Task<PanelResult<std::optional<Notice>>> {
            co_return PanelResult<std::optional<Notice>>(popup);
        };
        h.markNoticeDismissed = [this](const Notice &notice) {
            calls << QStringLiteral("dismissed ") + notice.title;
        };
        h.lastInputMs = [this] { return lastInputMs; };
        // The notice dialog and the core question, answered as their documents do.
        h.windowsInitialize = [this](std::function<void()>, std::function<void()>) -> QCoro::Task<> {
            // The two callbacks are dropped; the tests only need to know how often a page asked
            // for this.
            calls << QStringLiteral("windowsInitialize");
            co_return;
        };
        h.minimisedWatcherDispose = [this] { calls << QStringLiteral("minimisedWatcherDispose"); };
        h.optimizationLifecycleChanged = [this](AppLifecycleState state) {
            calls << QStringLiteral("lifecycle ") + lifecycleStateText(state);
        };
        h.isWindowShown = [this] { return windowShown; };
        return s;
    }

    // Builds the page and sets it up at once, so stored values, notices and counts that the set-up
    // reads must be filled in before the call. The reference stays valid until the next call or
    // until the harness ends.
    DashboardPageState &open() {
        page = std::make_unique<DashboardPageState>(services(), clock);
        page->setUp();
        return *page;
    }
    // Lets the events posted on the bus and the zero-delay timers run.
    void settle(Clock::Duration by = 0ms) {
        // Posted events may start timers, and timers may post events, so the queue is emptied on
        // both sides of the clock's step. With the default of 0 ms the clock does not move on, but
        // timers that are already due still run.
        QCoreApplication::processEvents();
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    bool logged(const QString &line) const { return logs.contains(line); }
    // Counts whole entries, so a call recorded with an argument has to be asked for with that
    // argument.
    int count(const QString &call) const { return int(calls.count(call)); }
};

} // namespace

// The first change redraws at once and opens a window of 16 ms. Changes inside it are applied
// immediately, but their redraw is put off to the end of the window and shared: at 5 ms and 8 ms
// two more are applied, nothing happens by 15 ms, and at 16 ms one single redraw covers both.
TEST(DashboardPage, EveryChangeInOneRedrawWindowIsAppliedAndOnlyTheRedrawWaits) {
    Harness h;
    DashboardPageState &page = h.open();
    h.settle(1000ms); // set-up's own redraws are over
    // Redraws are compared with this count, since the set-up has already made some of its own.
    const int before = page.redrawCount();
    QStringList applied;

    page.safeSetState([&] { applied << "first"; });
    EXPECT_EQ(page.redrawCount(), before + 1);
    h.clock.advance(5ms);
    page.safeSetState([&] { applied << "second"; });
    h.clock.advance(3ms);
    page.safeSetState([&] { applied << "third"; });
    EXPECT_EQ(page.redrawCount(), before + 1);
    // Neither later change replaces the other.
    EXPECT_EQ(applied, (QStringList{"first", "second", "third"}));
    h.clock.advance(7ms);
    EXPECT_EQ(page.redrawCount(), before + 1);
    h.clock.advance(1ms); // 16 ms after the first
    EXPECT_EQ(page.redrawCount(), before + 2);

    // A redraw waiting when the page goes away never comes.
    h.clock.advance(2ms);
    // Comes 2 ms after the last redraw and so has to wait. The page is closed while that redraw is
    // still due.
    page.safeSetState();
    page.dispose();
    h.clock.advance(50ms);
    EXPECT_EQ(page.redrawCount(), before + 2);
    // After the tear-down a change is not even applied, so the list stays at three entries.
    page.safeSetState([&] { applied << "late"; });
    EXPECT_EQ(applied.size(), 3);
}

// Stands in for the background managers by keeping what the page registers, then closes the page
// and looks at those entries. The page has to end its own subscription, animation and listener,
// and must leave the shared services usable for the next page.
TEST(DashboardPage, TearDownReleasesOnlyWhatThePageOwns) {
    Harness h;
    // Taken by hand and not through open, because the two registering hooks have to be in place
    // before the page is built.
    DashboardServices s = h.services();
    std::shared_ptr<PausableSubscription> registered;
    std::shared_ptr<AnimationControl> pulse;
    s.page.registerSubscription = [&](std::shared_ptr<PausableSubscription> sub) { registered = sub; };
    s.page.registerAnimation = [&](std::shared_ptr<AnimationControl> a) {
        // Keeps the first animation registered, which the log line below names as pulse; later
        // ones are ignored.
        if (!pulse)
            pulse = a;
    };
    auto page = std::make_unique<DashboardPageState>(s, h.clock);
    page->setUp();
    h.settle();
    // Both pointers are followed below, so the test cannot go on if either was not registered.
    ASSERT_TRUE(registered && pulse);
    EXPECT_TRUE(pulse->isAnimating());
    EXPECT_TRUE(h.logged("[BackgroundResource] 注册动画: pulse"));
    ASSERT_TRUE(h.runTimeListener);

    page->dispose();
    // The managers keep their list; the page's entries in it are inert.
    EXPECT_TRUE(registered->isCancelled());
    EXPECT_FALSE(pulse->isAnimating());
    // A manager that still has the entry could stop it a second time after the tear-down, so a
    // repeated stop must do no harm.
    pulse->stop(true);
    EXPECT_FALSE(h.runTimeListener);
    EXPECT_EQ(h.count("minimisedWatcherDispose"), 1);
    page.reset();

    // A page of a new login finds the managers in working order.
    DashboardPageState &next = h.open();
    h.settle();
    // The calls were never cleared, so this counts one initialisation for each of the two pages.
    EXPECT_EQ(h.count("windowsInitialize"), 2);
    EXPECT_TRUE(next.animating());
}

// Checks the pure functions that turn the stored switches into the list of modules. The location
// selector and the traffic display share one place: the traffic display comes in only when the
// selector is switched off, and not even then if it is switched off itself.
TEST(DashboardPage, ModuleVisibilityDecidesTheModulesAndTheirOrder) {
    namespace id = dashboard_module;
    struct Case {
        ModuleVisibility stored;
        QStringList shown;
    };
    // The traffic display is missing here as well as the banner, because the location selector
    // takes its place.
    const QStringList allButBanner{id::locationSelector, id::subscriptionCard, id::modeSelector,
                                   id::tunSwitch};
    // An absent entry counts differently from module to module: the selectors and the TUN switch
    // show without one, the subscription card and the banner do not. The last case therefore shows
    // the banner but no subscription card, which it never mentions.
    const std::vector<Case> cases{
        // Before the first load: no "tun_switch" entry, which shows the TUN switch.
        {initialModuleVisibility(), allButBanner},
        {{}, {id::locationSelector, id::modeSelector, id::tunSwitch}}, // absent card hides it
        {{{id::locationSelector, false}}, {id::trafficDisplay, id::modeSelector, id::tunSwitch}},
        {{{id::locationSelector, false}, {id::trafficDisplay, false}}, {id::modeSelector, id::tunSwitch}},
        {{{id::trafficDisplay, false}}, {id::locationSelector, id::modeSelector, id::tunSwitch}},
        {{{id::subscriptionBanner, true}, {id::modeSelector, false}, {id::tunSwitch, false}},
         {id::locationSelector, id::subscriptionBanner}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(visibleDashboardModules(c.stored), c.shown)
            << QStringList(c.stored.keys()).join(' ').toStdString();

    // Stored values: a missing entry is shown, except the banner's.
    const ModuleVisibility read = readModuleVisibility([](const QString &key) -> std::optional<bool> {
        // The key in the store is the module's id behind a common prefix. This is the one value
        // the reader returns, so the rest of the map comes from the defaults.
        if (key == u"dashboard_module_subscription_card")
            return false;
        return std::nullopt;
    });
    // Reading fills in an entry for each of the six modules, so after a load nothing is left to
    // the absent-entry rules above.
    EXPECT_EQ(read, (ModuleVisibility{{id::subscriptionCard, false},
                                      {id::trafficDisplay, true},
                                      {id::locationSelector, true},
                                      {id::modeSelector, true},
                                      {id::subscriptionBanner, false},
                                      {id::tunSwitch, true}}));
    EXPECT_EQ(dashboardModuleDocument(id::subscriptionCard),
              QStringLiteral("modules/SubscriptionCardModule.qml"));
    EXPECT_EQ(dashboardModuleDocument(id::tunSwitch), QStringLiteral("modules/TunSwitchModule.qml"));
}

// Follows the module map through its sources of change: the set-up, a change event, the page
// coming on screen and a store that cannot be read. Events count only in the foreground, while
// coming on screen reads the store even without focus.
TEST(DashboardPage, ModuleConfigurationLoadsInTheForegroundOnlyAndAFailureKeepsTheMap) {
    namespace id = dashboard_module;
    Harness h;
    // Stored before the page is opened, because the set-up already reads it.
    h.stored = {{dashboardModuleKey(id::subscriptionCard), false}};
    DashboardPageState &page = h.open();
    page.onShown(); // the page comes on screen: the set-up's read serves it
    h.settle();
    // Exactly one load: the set-up and the first onShown must not both read the store.
    EXPECT_EQ(h.logs.count(QStringLiteral("[DASHBOARD] 加载模块配置:")), 1);
    EXPECT_FALSE(page.moduleVisibility().value(id::subscriptionCard));
    EXPECT_TRUE(page.moduleVisibility().value(id::tunSwitch));
    EXPECT_TRUE(h.logged("[DASHBOARD] - 套餐卡片: false"));
    EXPECT_TRUE(h.logged("[DASHBOARD] - TUN开关: true"));

    // In the background the event is dropped; the next foreground load shows it.
    page.onWindowBlur();
    // The store changes, but the page must keep showing its old map until something makes it read
    // again.
    h.stored[dashboardModuleKey(id::modeSelector)] = false;
    h.bus.emitModuleConfigChanged();
    h.settle();
    EXPECT_TRUE(h.logged("[DASHBOARD] ⏸️ 后台状态，跳过模块配置更新"));
    EXPECT_TRUE(page.moduleVisibility().value(id::modeSelector));
    page.onWindowFocus();
    h.settle(1000ms);
    EXPECT_TRUE(page.foreground());
    EXPECT_TRUE(page.moduleVisibility().value(id::modeSelector)); // the recovery does not reload it
    // The same event that was dropped in the background is sent once more, and now it loads the
    // changed value.
    h.bus.emitModuleConfigChanged();
    h.settle();
    EXPECT_FALSE(page.moduleVisibility().value(id::modeSelector));

    // Homepage Settings changed the map while the page was covered (its
    // event dropped): coming on screen again shows it, focused or not.
    page.onWindowBlur();
    h.stored[dashboardModuleKey(id::locationSelector)] = false;
    h.stored[dashboardModuleKey(id::subscriptionBanner)] = true;
    h.bus.emitModuleConfigChanged();
    h.settle();
    // The selector is already off in the store; the page still shows it because the event came
    // while it was blurred.
    EXPECT_TRUE(page.visibleModules().contains(id::locationSelector));
    QSignalSpy modulesChanged(&page, &DashboardPageState::modulesChanged);
    page.onShown();
    h.settle(1000ms);
    // The traffic display moves into the place of the selector just switched off. The mode
    // selector and the card are missing because of the values stored earlier in the test.
    EXPECT_EQ(page.visibleModules(),
              (QStringList{id::trafficDisplay, id::tunSwitch, id::subscriptionBanner}));
    // Requires at least one signal and leaves open whether the change is announced in one step or
    // several.
    EXPECT_GE(modulesChanged.count(), 1);
    page.onWindowFocus();
    h.settle(1000ms);

    h.failPreferences = true;
    h.bus.emitModuleConfigChanged();
    h.settle();
    EXPECT_TRUE(h.logged("[DASHBOARD] 加载模块配置失败: store unreadable"));
    // The mode selector was hidden before the failure. Falling back to the defaults would show it
    // again, so a false here proves that the old map was kept.
    EXPECT_FALSE(page.moduleVisibility().value(id::modeSelector));
}

// A finished import does two things in the foreground: a successful one refreshes the data, and
// the first one, successful or not, starts the notice check. In the background neither happens,
// and the event is not made up for later.
TEST(DashboardPage, ImportEventsRefreshInTheForegroundAndStartTheNoticeCheckOnce) {
    Harness h;
    DashboardPageState &page = h.open();
    h.settle();

    page.onWindowBlur();
    h.bus.emitImportCompleted(true);
    // Longer than the 2 s a notice check needs to begin, so the missing check is not just one that
    // is still waiting.
    h.settle(3000ms);
    EXPECT_TRUE(h.logged("[DASHBOARD] ⏸️ 后台状态，跳过刷新"));
    EXPECT_EQ(h.count("refreshUserData"), 0);
    EXPECT_FALSE(page.noticeCheckDone());

    page.onWindowFocus();
    h.settle(1000ms);
    // Forgets what the page did during its start and recovery, so the counts below belong to the
    // import alone.
    h.calls.clear();
    // A failed import refreshes nothing but starts the notice check.
    h.bus.emitImportCompleted(false);
    h.settle();
    EXPECT_EQ(h.count("refreshUserData"), 0);
    // The check is marked as done as soon as it is planned, not when the notices arrive. That is
    // what keeps a second import from planning another.
    EXPECT_TRUE(page.noticeCheckDone());
    // The request goes out exactly 2000 ms after the import: not yet at 1999 and there at the next
    // millisecond.
    h.settle(1999ms);
    EXPECT_EQ(h.count("fetchNotices"), 0);
    h.settle(1ms);
    EXPECT_EQ(h.count("fetchNotices"), 1);

    h.bus.emitImportCompleted(true);
    h.settle(200ms);
    EXPECT_EQ(h.count("refreshUserData"), 1);
    EXPECT_EQ(h.count("invalidateProfiles"), 1);
    EXPECT_EQ(h.count("invalidateCurrentProfile"), 1);
    EXPECT_TRUE(h.logged("[DASHBOARD] ✅ Dashboard状态刷新完成"));
    // Passes the 20 s mark at which the page would check the notices by itself. That check must
    // not follow the one the import already started.
    h.settle(30000ms);
    EXPECT_EQ(h.count("fetchNotices"), 1);
}

// A page that starts without subscription data waits 5 s and looks again. If the data is still
// missing it asks the server, and if it has arrived meanwhile it refreshes the profiles instead.
TEST(DashboardPage, FirstFrameRetriesTheSubscriptionOnlyWhileItIsMissingAndChecksNoticesAfter20s) {
    struct Case {
        bool infoArrives;
        int profiles;
        // How often the user data is fetched; stagedRefreshes counts the renewed profile list. In
        // these two cases exactly one of them is 1.
        int refreshes;
        int stagedRefreshes;
    };
    for (const Case c : {Case{false, 0, 1, 0}, Case{true, 2, 0, 1}}) {
        Harness h;
        h.hasInfo = false;
        h.profiles = c.profiles;
        h.open();
        h.settle();
        EXPECT_EQ(h.logged("[DASHBOARD] ℹ️ 配置文件为空，等待订阅导入完成..."),
                  c.profiles == 0);
        // The data arrives during the 5 s wait, after the page has already noticed that it was
        // missing.
        if (c.infoArrives)
            h.hasInfo = true;
        h.settle(5000ms);
        EXPECT_EQ(h.count("refreshUserData"), c.refreshes);
        EXPECT_EQ(h.count("invalidateProfiles"), c.stagedRefreshes);
        // The 5000 ms above and these 14999 make 19999, so the next millisecond is the 20 s mark.
        h.settle(14999ms);
        EXPECT_EQ(h.count("fetchNotices"), 0);
        h.settle(1ms);
        EXPECT_EQ(h.count("fetchNotices"), 1);
    }
}

// The unread mark comes from the list of notices and the pop-up from a separate question for a
// candidate. The parts of this test cover a list without a candidate, a candidate that is closed
// or dismissed, and the text handed to the real dialogs.
TEST(DashboardPage, NoticeCheckMarksTheBellAndShowsTheCandidateUntilDismissed) {
    Notice a;
    a.title = QStringLiteral("A");
    NoticeList three{{a, a, a}, 3};
    {
        // Three notices, the pop-up candidate dismissed already.
        Harness h;
        h.notices = three;
        DashboardPageState &page = h.open();
        runTask(page.checkNotices());
        EXPECT_TRUE(page.hasUnreadNotices());
        EXPECT_TRUE(h.logged("[DASHBOARD] 发现 3 条公告"));
        EXPECT_TRUE(h.logged("[DASHBOARD] 没有需要弹窗的公告"));
        EXPECT_FALSE(h.calls.join(',').contains("showNotice"));
    }
    for (const bool dismiss : {false, true}) {
        Harness h;
        h.notices = three;
        Notice popup;
        popup.title = QStringLiteral("Maintenance");
        h.popup = popup;
        h.dismissPopup = dismiss;
        DashboardPageState &page = h.open();
        // The task starts here and then waits for a quiet moment. The clock has to be moved before
        // the task is awaited, or it would wait for time that never passes.
        QCoro::Task<> check = page.checkNotices();
        h.settle(DashboardNoticeFlow::inputQuiet);
        runTask(std::move(check));
        EXPECT_EQ(h.count("showNotice Maintenance"), 1);
        EXPECT_TRUE(h.logged("[DASHBOARD] 准备显示弹窗公告: Maintenance"));
        // Dismissing the pop-up also clears the unread mark, while merely closing it leaves the
        // mark and records nothing.
        EXPECT_EQ(page.hasUnreadNotices(), !dismiss);
        EXPECT_EQ(h.count("dismissed Maintenance"), dismiss ? 1 : 0);
    }
    {
        // The window's dialogs show the notice with the summary of its HTML
        // (references stay; the dialog draws them).
        for (const auto &[content, shown] :
             {std::pair{"<p>Fast &amp; <b>safe</b></p><p><img src=\"https://x.test/a.png\"></p>",
                        "Fast &amp; safe"},
              std::pair{"two\nlines", "two lines"}}) {
            Harness h;
            h.notices = three;
            Notice popup;
            popup.title = QStringLiteral("Welcome");
            popup.content = QString::fromUtf8(content);
            h.popup = popup;
            DashboardServices s = h.services();
            // Replaces the harness's ready answer, so the request travels through the Dialogs
            // object and has to be answered there.
            s.page.showDialog = windowDialogs();
            h.page = std::make_unique<DashboardPageState>(s, h.clock);
            h.page->setUp();
            // Attached before the check begins, so the request cannot be missed. Its arguments are
            // used below as the number of the dialog, its document and its properties.
            QSignalSpy asked(Dialogs::instance(), &Dialogs::opened);
            QCoro::Task<> check = h.page->checkNotices();
            h.settle(DashboardNoticeFlow::inputQuiet);
            ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 1; }));
            EXPECT_TRUE(asked.first().at(1).toUrl().path().endsWith(
                QStringLiteral("pages/support/NoticeDialog.qml")));
            const QVariantMap notice = asked.first().at(2).toMap().value(QStringLiteral("notice")).toMap();
            // Tags are removed, a paragraph with nothing but an image adds no text, and a line
            // break becomes a space.
            EXPECT_EQ(notice.value(QStringLiteral("summary")).toString(), QString::fromUtf8(shown));
            // The answer is given to the dialog's own number, and the waiting check goes on from
            // there.
            Dialogs::instance()->finish(asked.first().first().toInt(), QStringLiteral("dismiss"));
            runTask(std::move(check));
            EXPECT_EQ(h.count("dismissed Welcome"), 1);
        }
    }
}

// The check runs on time even while the page is hidden; only the showing waits. The list of
// notices is refused in this test, which must not keep the pop-up away.
TEST(DashboardPage, ANoticeDueWhileAnotherPageIsShownWaitsForTheHomePage) {
    for (const bool dismiss : {false, true}) {
        Harness h;
        Notice popup;
        popup.title = QStringLiteral("Maintenance");
        h.popup = popup;
        h.dismissPopup = dismiss;
        DashboardPageState &page = h.open();
        // The user went to the store before the page's own check came (20 s
        // after the start).
        page.onHidden();
        h.settle(60s);
        EXPECT_EQ(h.count("fetchNotices"), 1);
        EXPECT_EQ(h.count("showNotice Maintenance"), 0) << "nothing pops up where no one sees it";
        EXPECT_EQ(h.count("dismissed Maintenance"), 0);

        // Back on the home page: it pops up once the page has been on screen
        // a moment, not under the click that brought the user back; leaving
        // again in between holds it once more.
        page.onShown();
        // Being back is not enough by itself: without any time passing on the clock, nothing may
        // show yet.
        h.settle();
        EXPECT_EQ(h.count("showNotice Maintenance"), 0);
        // Hiding the page inside the settling time must cancel it. The next line lets the whole
        // span pass, and a timer still running from the first return would show the notice on the
        // wrong page.
        page.onHidden();
        h.settle(DashboardNoticeFlow::returnSettle);
        EXPECT_EQ(h.count("showNotice Maintenance"), 0);
        page.onShown();
        h.settle();
        h.settle(DashboardNoticeFlow::returnSettle);
        // One more round, so that steps which became due at the end of the span can finish before
        // the count.
        h.settle();
        EXPECT_EQ(h.count("showNotice Maintenance"), 1);
        EXPECT_EQ(h.count("dismissed Maintenance"), dismiss ? 1 : 0)
            << "recorded only when the user dismissed it";
    }
    {
        // The page goes while the notice waits: nothing shows, nothing is recorded.
        Harness h;
        Notice popup;
        popup.title = QStringLiteral("Maintenance");
        h.popup = popup;
        // With this set, showing the notice would also record it, so both counts below would give
        // away a pop-up after the tear-down.
        h.dismissPopup = true;
        DashboardPageState &page = h.open();
        page.onHidden();
        QCoro::Task<> check = page.checkNotices();
        h.settle();
        page.dispose();
        // The waiting check has to come to an end once the page is closed; if it stayed asleep,
        // its task would never finish.
        runTask(std::move(check));
        EXPECT_EQ(h.count("showNotice Maintenance"), 0);
        EXPECT_EQ(h.count("dismissed Maintenance"), 0);
    }
}

// The notice comes due while the user is clicking about the home page: it
// waits until the user's hands have been off a moment, so the click meant for
// the power button never lands on it.
TEST(DashboardPage, ANoticeDueWhileTheUserClicksWaitsUntilTheClicksStop) {
    Harness h;
    Notice popup;
    popup.title = QStringLiteral("Maintenance");
    h.popup = popup;
    DashboardPageState &page = h.open();
    // The last click falls at the very moment the check starts.
    h.lastInputMs = h.clock.nowMs();
    QCoro::Task<> check = page.checkNotices();
    h.settle(DashboardNoticeFlow::inputQuiet - 100ms);
    EXPECT_EQ(h.count("showNotice Maintenance"), 0);
    // Another click: the wait starts again from it.
    h.lastInputMs = h.clock.nowMs();
    // By now the check has waited longer than the quiet span in total, but only the span less 100
    // ms since the second click. The next 100 ms complete it.
    h.settle(DashboardNoticeFlow::inputQuiet - 100ms);
    EXPECT_EQ(h.count("showNotice Maintenance"), 0);
    h.settle(100ms);
    runTask(std::move(check));
    EXPECT_EQ(h.count("showNotice Maintenance"), 1);
}

// Idle means the whole quiet span with no input at all, counted from when
// the notice may show at the earliest: a turn of the wheel, a key or a move
// of the pointer starts it again, and it never shows in the moment the user
// acts.
TEST(DashboardPage, ANoticeWaitsForTheWholeQuietSpanWithoutAnyInput) {
    Harness h;
    Notice popup;
    popup.title = QStringLiteral("Maintenance");
    h.popup = popup;
    DashboardPageState &page = h.open();
    // No input has been given at all, so the quiet span is counted from the start of this check.
    QCoro::Task<> check = page.checkNotices();
    h.settle(DashboardNoticeFlow::inputQuiet - 100ms);
    EXPECT_EQ(h.count("showNotice Maintenance"), 0) << "no input yet, but not yet quiet for the whole span";
    // Each round gives an input and then stops 1 ms short of the span. Three rounds show that the
    // wait starts again every time and does not run out after the first delay.
    for (int turn = 0; turn < 3; ++turn) {
        h.lastInputMs = h.clock.nowMs();
        h.settle(DashboardNoticeFlow::inputQuiet - 1ms);
        EXPECT_EQ(h.count("showNotice Maintenance"), 0) << turn;
    }
    h.settle(1ms);
    runTask(std::move(check));
    EXPECT_EQ(h.count("showNotice Maintenance"), 1);
}

// Every kind of input the user gives counts; the hover the scene sends
// itself (an item moving under a still pointer) does not.
TEST(DashboardPage, TheInputWatchCountsEveryKindOfInput) {
    ManualClock clock;
    InputWatch watch(clock);
    // Installed on the application, so the watch sees events sent to other objects, not just its
    // own.
    QCoreApplication::instance()->installEventFilter(&watch);
    // Wheel, key and hover events go straight to this plain object. Moves and presses are sent
    // through the window below, the way a real pointer would deliver them.
    QObject target;
    QWindow window;
    window.resize(50, 50);
    window.show();
    // Tells whether one event was noted. The clock moves 10 ms first, so the time now differs from
    // that of the event before, and the two can only be equal if this very event was counted.
    const auto counted = [&](const std::function<void()> &send) {
        clock.advance(10ms);
        const qint64 now = clock.nowMs();
        send();
        QCoreApplication::processEvents();
        return watch.lastInputMs() == now;
    };
    EXPECT_TRUE(counted([&] {
        QWheelEvent wheel(QPointF(4, 4), QPointF(4, 4), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&target, &wheel);
    })) << "wheel";
    EXPECT_TRUE(counted([&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &key);
    })) << "key";
    EXPECT_TRUE(counted([&] { QTest::mouseMove(&window, QPoint(10, 10)); })) << "pointer move";
    EXPECT_TRUE(counted([&] { QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(12, 12)); })) << "press";
    // Done outside the helper, as part of clearing up: the button must not stay pressed for the
    // hover that follows.
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(12, 12));
    // The clock has moved on again, so an ignored hover leaves the last input time behind at an
    // earlier value.
    EXPECT_FALSE(counted([&] {
        QHoverEvent hover(QEvent::HoverMove, QPointF(5, 5), QPointF(5, 5), QPointF(4, 4));
        QCoreApplication::sendEvent(&target, &hover);
    })) << "the scene's own hover";
    QCoreApplication::instance()->removeEventFilter(&watch);
}

// The application's hooks see the clicks from the moment they are made, not
// from the notice check's first question: a click on the power button just
// before the check still holds the pop-up back.
TEST(DashboardPage, TheApplicationsHooksKnowAClickMadeBeforeTheirFirstQuestion) {
    // A session with an empty backend, present only because the application's hooks need one to be
    // built.
    AccountSession nobody{AccountBackend{}};
    PanelParts parts;
    parts.session = &nobody;
    // Has to come before the click, since building the hooks is what starts the watch. The time of
    // the last input is first asked for after the click.
    DashboardServices services =
        DashboardServices::application(parts, [](Profile) -> QCoro::Task<> { co_return; });
    QObject button;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &press);
    EXPECT_TRUE(services.page.lastInputMs().has_value());
}

// The question depends on the status: start when disconnected, restart when connected, and no
// question while connecting. Only an answer of true leads to a restart; declining and closing the
// dialog both leave the core alone.
TEST(DashboardPage, CoreChipAsksByStatusAndRestartsOnlyOnConfirm) {
    struct Case {
        CoreStatus status;
        std::optional<bool> answer;
        QString question; // empty: no dialog
        bool restarts;
    };
    // The first case would confirm if it were asked, so a missing restart there can only come from
    // the missing question.
    const std::vector<Case> cases{
        {CoreStatus::connecting, true, {}, false},
        {CoreStatus::disconnected, true, "Are you sure you want to start the core? / Start", true},
        {CoreStatus::connected, true, "Are you sure you want to restart the core? / Restart", true},
        {CoreStatus::connected, false, "Are you sure you want to restart the core? / Restart", false},
        {CoreStatus::disconnected, std::nullopt, "Are you sure you want to start the core? / Start", false},
    };
    for (const Case &c : cases) {
        Harness h;
        h.status = c.status;
        h.coreAnswer = c.answer;
        DashboardPageState &page = h.open();
        page.showCoreManagement();
        // A confirmed restart comes exactly 300 ms after the tap: none at 299 ms, and there at the
        // next millisecond.
        h.settle(299ms);
        EXPECT_EQ(h.count("restartCore"), 0);
        h.settle(1ms);
        EXPECT_EQ(h.questions, c.question.isEmpty() ? QStringList() : QStringList{c.question});
        EXPECT_EQ(h.count("restartCore"), c.restarts ? 1 : 0);
    }
}

// Focus and background are two separate marks, and the page is in the foreground only when both
// agree. Being inactive sets the background mark but keeps the focus; being paused takes the focus
// too. The way back runs in stages: after 200 ms the focus returns, and after 400 ms the
// background mark goes and the animation starts.
TEST(DashboardPage, FocusLifecycleAndRecoveryFollowTheStateTable) {
    Harness h;
    DashboardPageState &page = h.open();
    h.settle();
    ASSERT_TRUE(page.foreground());
    ASSERT_TRUE(page.animating());

    page.lifecycleChanged(QStringLiteral("inactive"));
    EXPECT_TRUE(page.isWindowFocused());
    EXPECT_TRUE(page.isInBackground());
    EXPECT_FALSE(page.animating());
    page.lifecycleChanged(QStringLiteral("paused"));
    EXPECT_FALSE(page.isWindowFocused());
    EXPECT_TRUE(page.isInBackground());

    // Resumed: 200 ms later the recovery marks focus, then the foreground.
    page.lifecycleChanged(QStringLiteral("resumed"));
    h.settle(200ms);
    EXPECT_TRUE(page.isRecovering());
    EXPECT_TRUE(page.isWindowFocused());
    EXPECT_TRUE(page.isInBackground());
    h.settle(200ms);
    EXPECT_FALSE(page.isRecovering());
    EXPECT_TRUE(page.foreground());
    EXPECT_TRUE(page.animating());
    EXPECT_TRUE(h.logged("[DASHBOARD] 渐进式恢复完成"));
    EXPECT_TRUE(h.calls.contains("lifecycle AppLifecycleState.resumed"));

    // Blur, then focus twice within 300 ms: one recovery.
    h.settle(1000ms);
    h.logs.clear();
    // A blur reports itself as paused as well, so the lifecycle call is expected without
    // lifecycleChanged having been used.
    page.onWindowBlur();
    EXPECT_FALSE(page.animating());
    EXPECT_TRUE(h.calls.contains("lifecycle AppLifecycleState.paused"));
    page.onWindowFocus();
    // Late enough for the focus mark to be back, but before the recovery has finished.
    h.settle(250ms);
    page.onWindowFocus(); // already marked focused by stage 2
    h.settle(1000ms);
    EXPECT_EQ(h.logs.count("[DASHBOARD] 窗口获得焦点，开始渐进式恢复"), 1);
    EXPECT_EQ(h.logs.count("[DASHBOARD] 渐进式恢复完成"), 1);

    // A second start within 500 ms of the last one is dropped.
    h.logs.clear();
    // More than a second has passed since the last recovery began, so this one is allowed to
    // start.
    page.didChangeAppLifecycleState(AppLifecycleState::resumed);
    h.settle(200ms);
    page.didChangeAppLifecycleState(AppLifecycleState::resumed);
    h.settle(200ms);
    // Two guards can stop the second start, one for a recovery still running and one for too short
    // a gap. At 200 ms both would apply, so either message is accepted.
    EXPECT_TRUE(h.logged("[DASHBOARD] ⚠️ 已在恢复中，跳过重复恢复") ||
                h.logged("[DASHBOARD] ⚠️ 恢复间隔过短，跳过"));
    EXPECT_EQ(h.logs.count("[DASHBOARD] 渐进式恢复完成"), 1);
}

// Hidden to the tray, the application turns active when its tray menu opens:
// that is no return to the foreground, and the background stay goes on.
TEST(DashboardPage, ATrayActionWhileHiddenDoesNotEndTheBackgroundStay) {
    // Both ways back, the resumed state and the window focus, have to be ignored while the window
    // is not shown. Otherwise the page would resume its work behind a hidden window.
    Harness h;
    DashboardPageState &page = h.open();
    h.settle(1000ms);
    page.onWindowBlur();
    page.lifecycleChanged(QStringLiteral("paused"));
    h.windowShown = false;
    // Removes the records of the start, so that any resumed call found below comes from the time
    // in the tray.
    h.calls.clear();
    h.logs.clear();
    page.lifecycleChanged(QStringLiteral("resumed"));
    page.onWindowFocus();
    h.settle(1000ms);
    EXPECT_FALSE(h.calls.contains("lifecycle AppLifecycleState.resumed")) << h.calls.join('\n').toStdString();
    EXPECT_FALSE(h.logged("[DASHBOARD] 渐进式恢复完成"));
    EXPECT_FALSE(page.foreground());
    // Shown again: back in the foreground.
    h.windowShown = true;
    // The focus alone is enough for the return; no further resumed state is sent.
    page.onWindowFocus();
    h.settle(1000ms);
    EXPECT_TRUE(h.calls.contains("lifecycle AppLifecycleState.resumed"));
    EXPECT_TRUE(page.foreground());
}

// When the core is found disconnected, the recovery restarts it before it touches the focus mark.
// It waits for the restart to end but goes on whether that worked or not. The last part closes the
// page in the middle of a recovery.
TEST(DashboardPage, RecoveryRestartsADisconnectedCoreFirstAndStopsWhenThePageCloses) {
    for (const bool fails : {false, true}) {
        Harness h;
        DashboardPageState &page = h.open();
        h.settle(1000ms);
        page.onWindowBlur();
        h.status = CoreStatus::disconnected;
        // Keeps the restart unfinished, so the state during the wait can be looked at.
        h.holdRestart = true;
        h.restartFails = fails;
        page.onWindowFocus();
        h.settle(500ms);
        EXPECT_EQ(h.count("restartCore"), 1);
        EXPECT_FALSE(page.isWindowFocused()); // not before the restart has ended
        h.restartReleased = true;
        // One step of the held restart's 10 ms wait, enough for it to notice the release.
        h.settle(10ms);
        EXPECT_TRUE(page.isWindowFocused());
        EXPECT_TRUE(
            h.logged(fails ? "[DASHBOARD] ❌ 内核自动重启失败: no core" : "[DASHBOARD] ✅ 内核自动重启成功"));
        h.settle(300ms);
        EXPECT_TRUE(page.foreground());
    }
    Harness h;
    DashboardPageState &page = h.open();
    h.settle(1000ms);
    page.onWindowBlur();
    page.onWindowFocus();
    h.settle(250ms); // inside stage 2's pause
    // The recovery is asleep between two stages. When its time is up it must see that the page is
    // closed and not report completion.
    page.dispose();
    h.settle(1000ms);
    EXPECT_FALSE(h.logged("[DASHBOARD] 渐进式恢复完成"));
}

// The notification arrives from outside while others may still be handling the same change, so the
// page only plans its own update and applies it once the event loop runs.
TEST(DashboardPage, RunStateChangesElsewhereAreMirroredAfterTheNotification) {
    Harness h;
    DashboardPageState &page = h.open();
    h.settle();
    ASSERT_TRUE(h.runTimeListener);
    h.runTimeListener(true);
    EXPECT_FALSE(page.isRunning());
    h.settle();
    EXPECT_TRUE(page.isRunning());
    EXPECT_FALSE(page.startTime()); // only a tap sets it
    h.runTimeListener(false);
    h.settle();
    EXPECT_FALSE(page.isRunning());
}

// Compares the whole sequence of short messages: progress first, then a hide, then the outcome.
// The progress message is given 30 s and is hidden as soon as the update ends, whichever way it
// ends.
TEST(DashboardPage, NodeUpdateShowsProgressThenTheOutcome) {
    struct Case {
        QString error;
        QStringList snacks;
    };
    // Longer than the 50 characters of an error that are shown, so the expected text is cut and
    // followed by three dots.
    const QString sixty = QString(60, QLatin1Char('x'));
    const std::vector<Case> cases{
        {{}, {"info Updating nodes... 30000", "hide", "success Nodes updated successfully 2000"}},
        {sixty,
         {"info Updating nodes... 30000", "hide",
          "error Could not update nodes: " + QString(50, QLatin1Char('x')) + "... 3000"}},
    };
    for (const Case &c : cases) {
        Harness h;
        DashboardServices s = h.services();
        QStringList groupsRefreshed;
        s.sw.updateAllProfiles = [&]() -> QCoro::Task<> {
            if (!c.error.isEmpty())
                throw std::runtime_error(c.error.toStdString());
            co_return;
        };
        // The groups are read again only after a successful update; a failure changed nothing to
        // read.
        s.page.invalidateGroups = [&] { groupsRefreshed << "groups"; };
        // Built directly and not through open, because the update and the groups hook had to be
        // replaced first.
        DashboardPageState page(s, h.clock);
        page.setUp();
        QStringList snacks;
        onSnack(&page, [&](const Snack &s) {
            // An empty text is the signal to hide the current message, so it is written down as
            // "hide".
            snacks << (s.text.isEmpty() ? QStringLiteral("hide")
                                        : s.kind + " " + s.text + " " + QString::number(s.durationMs));
        });
        runTask(page.updateNodesTask());
        EXPECT_EQ(snacks, c.snacks);
        EXPECT_EQ(groupsRefreshed.size(), c.error.isEmpty() ? 1 : 0);
    }
}

// Covers two helpers for the list of profiles. One returns a new list with a changed selection, or
// nothing when there is nothing to store. The other downloads the profiles one after the other and
// stops at the first failure.
TEST(DashboardPage, SelectionIsStoredInTheCurrentProfileAndProfilesUpdateInTurn) {
    Profile a = Profile::normal(QStringLiteral("https://panel.test/a"));
    a.id = QStringLiteral("a");
    a.selectedMap = {{QStringLiteral("P"), QStringLiteral("A")}};
    // Set on purpose: the list to be stored must not carry a running update along.
    a.isUpdating = true;
    // Has no URL, so there is nothing to download for it.
    Profile local;
    local.id = QStringLiteral("local");
    Profile b = Profile::normal(QStringLiteral("https://panel.test/b"));
    b.id = QStringLiteral("b");
    const QList<Profile> list{a, local, b};

    // Without a current profile there is no place to store the choice, so the answer is no list at
    // all rather than an unchanged one.
    EXPECT_FALSE(profilesWithSelection(list, std::nullopt, "P", "B"));
    EXPECT_FALSE(profilesWithSelection(list, QStringLiteral("a"), "P", "A")); // already so
    const auto next = profilesWithSelection(list, QStringLiteral("a"), "P", "B");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->at(0).selectedMap.value("P"), QStringLiteral("B"));
    EXPECT_FALSE(next->at(0).isUpdating);
    // The other profiles have to pass through untouched.
    EXPECT_EQ(next->at(2), b);

    QStringList updated;
    runTask(updateAllProfiles(list, [&](Profile p) -> QCoro::Task<> {
        updated << p.id;
        co_return;
    }));
    EXPECT_EQ(updated, (QStringList{"a", "b"})); // the profile without a URL is skipped
    updated.clear();
    // Turns a thrown error into its text, so that success and failure can be compared as values.
    // An empty text means that the update went through. Both arguments are taken by value, since
    // the coroutine must own what it uses across the wait.
    const auto failure = [](QList<Profile> profiles,
                            std::function<QCoro::Task<>(Profile)> update) -> QCoro::Task<QString> {
        try {
            co_await updateAllProfiles(std::move(profiles), std::move(update));
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    auto failingUpdate = [&](Profile p) -> QCoro::Task<> {
        updated << p.id;
        throw std::runtime_error("download failed");
        // Never reached, but it makes the lambda a coroutine. The error is then kept in the task
        // and thrown where the task is awaited, not at the call.
        co_return;
    };
    EXPECT_EQ(runTask(failure(list, failingUpdate)),
              std::optional<QString>(QStringLiteral("download failed")));
    // The second profile with a URL is not tried after the first one failed.
    EXPECT_EQ(updated, QStringList{"a"});

    // No download installed: the update fails instead of reporting success;
    // with nothing to download there is nothing to fail.
    EXPECT_NE(runTask(failure(list, {})), std::optional<QString>(QString()));
    // The list holds only the profile without a URL, so the missing download function is never
    // needed.
    EXPECT_EQ(runTask(failure({local}, {})), std::optional<QString>(QString()));
}

// The chip derives everything it shows from the status text alone. Busy and tappable are
// opposites: while the core is connecting there is no icon and the chip does not react to a tap.
TEST(DashboardPage, TheCoreChipShowsTextToneAndIconOfTheStatus) {
    // The object is a temporary, yet the chip finds the texts afterwards, so loading has to fill
    // something that outlives it.
    MessageLookup().load(QStringLiteral("en"));
    const struct {
        const char *status;
        const char *text;
        const char *tone;
        const char *icon;
        bool busy;
    } cases[] = {{"connected", "Core running", "primary", "check_circle", false},
                 {"connecting", "Core connecting", "warning", "", true},
                 {"disconnected", "Core not connected", "danger", "error", false}};
    DashboardCoreChip chip;
    QSignalSpy changed(&chip, &DashboardCoreChip::changed);
    for (const auto &c : cases) {
        chip.setStatus(QString::fromLatin1(c.status));
        EXPECT_EQ(chip.text(), QString::fromLatin1(c.text)) << c.status;
        EXPECT_EQ(chip.tone(), c.tone) << c.status;
        EXPECT_EQ(chip.icon(), c.icon) << c.status;
        EXPECT_EQ(chip.busy(), c.busy) << c.status;
        EXPECT_EQ(chip.tappable(), !c.busy) << c.status;
    }
    // One signal for each of the three statuses. Setting the same status again must stay silent,
    // as the last check shows.
    EXPECT_EQ(changed.size(), 3);
    chip.setStatus(QStringLiteral("disconnected"));
    EXPECT_EQ(changed.size(), 3);
}
