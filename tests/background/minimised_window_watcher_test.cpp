/*
 * Follows the watcher from a minimised window into deep background and back. Window events and a
 * periodic state check both feed it; once the window has been minimised for two minutes, the next
 * check switches the timer manager, the diagnostics logger and the coordinator to their quiet
 * modes and then calls the page. Tests move the fake clock to make those checks run, which needs
 * the coordinator to be initialized as well as the watcher. Coming back undoes the switches, and
 * dispose does so without calling the page.
 */
#include "background_fixture.h"
#include "runtime/background/minimised_window_watcher.h"
#include "runtime/background/timer_manager.h"
#include "runtime/diagnostic_logger.h"
#include "support/run_task.h"

#include <QTemporaryDir>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// The jobs are recognised by these exact keys. The first is registered in the foreground; the
// other two replace it in deep background.
const QString kStateCheck = QStringLiteral("WindowsBackgroundManager.stateCheck");
const QString kStateCheckDeep = QStringLiteral("WindowsBackgroundManager.stateCheckDeep");
const QString kHeartbeat = QStringLiteral("WindowsBackgroundManager.deepHeartbeat");

class MinimisedWindowWatcherTest : public BackgroundTest {
protected:
    QTemporaryDir dir;
    DiagnosticLogger diagnostics{{&clock, &coordinator, dir.path()}};
    TimerManager timers{{&clock, &coordinator, out}};
    FakeWindow window;
    int entered = 0;
    int exited = 0;
    // Held by pointer so that a test can destroy or rebuild the watcher in the middle. It is
    // declared last and therefore destroyed first, while the clock, managers and window it points
    // to still exist.
    std::unique_ptr<MinimisedWindowWatcher> manager = std::make_unique<MinimisedWindowWatcher>(
        MinimisedWindowWatcher::Options{&clock, &coordinator, &diagnostics, &timers, &window, out});

    // The page callbacks write into the same list as the log, so a test can compare the position
    // of ENTER or EXIT with that of the managers' own lines.
    void initialize() {
        runTask(manager->initialize([this] { lines << QStringLiteral("ENTER"), ++entered; },
                                    [this] { lines << QStringLiteral("EXIT"), ++exited; }));
    }
    // The watcher registers its check first, then the coordinator starts; the check times quoted
    // in the tests, 1 s, 31 s and so on, count from here.
    void start() {
        initialize();
        coordinator.initialize();
    }
    // Minimises at once and lets the state checks find it two minutes later.
    void goDeep() {
        window.minimized = true;
        window.send(WindowEvent::minimize);
        // 125 s and not 120 s: after a fresh start the checks fall at 91 s and 121 s, so the first
        // one to see two full minutes comes just after the limit. A failed assertion here leaves
        // only this helper, and the calling test goes on.
        advance(125s);
        ASSERT_TRUE(manager->isDeepBackground());
    }
    // Checks the whole switch back, not just the watcher's own flag: each manager has left its
    // quiet mode, and the ordinary check has replaced both deep jobs.
    void expectForeground() {
        EXPECT_FALSE(manager->isDeepBackground());
        EXPECT_FALSE(timers.isInDeepBackground());
        EXPECT_FALSE(diagnostics.isPaused());
        EXPECT_FALSE(coordinator.isDeepBackground());
        EXPECT_TRUE(coordinator.isRegistered(kStateCheck));
        EXPECT_FALSE(coordinator.isRegistered(kStateCheckDeep));
        EXPECT_FALSE(coordinator.isRegistered(kHeartbeat));
    }
};

} // namespace

TEST_F(MinimisedWindowWatcherTest, InitializeReadsTheWindowRegistersTheCheckAndActsOnce) {
    // Set before initialize, so the false seen afterwards must have been read from the window.
    window.focused = false;
    initialize();
    ASSERT_TRUE(manager->isInitialized());
    EXPECT_FALSE(manager->isFocused());
    EXPECT_EQ(window.listeners.size(), 1u);
    EXPECT_TRUE(coordinator.isRegistered(kStateCheck));
    EXPECT_GE(find(QStringLiteral("║ Windows 深度后台管理器 - 已启动")), 0);
    EXPECT_GE(find(QStringLiteral("║ 当前状态: 最小化=false, 聚焦=false")), 0);
    // The banner is a single log entry with line breaks inside it, so its top border is the start
    // of the entry found by the text further down.
    const QString banner = lines[find(QStringLiteral("已启动"))];
    EXPECT_TRUE(banner.startsWith(QStringLiteral("╔") + QString(62, QChar(0x2550)) + QStringLiteral("╗\n")));

    const qsizetype before = lines.size();
    initialize();
    EXPECT_EQ(lines.size(), before) << "a second initialize does nothing";
    EXPECT_EQ(window.listeners.size(), 1u);
}

TEST_F(MinimisedWindowWatcherTest, AWindowThatDoesNotAnswerLeavesTheManagerUninitialised) {
    // Failure must leave nothing half done: no listener on the window and no job in the
    // coordinator.
    window.answers = false;
    initialize();
    EXPECT_FALSE(manager->isInitialized());
    EXPECT_GE(find(QStringLiteral("[WinBgManager] 初始化失败: ")), 0);
    EXPECT_TRUE(window.listeners.empty());
    EXPECT_FALSE(coordinator.isRegistered(kStateCheck));
}

TEST_F(MinimisedWindowWatcherTest, DeepBackgroundComesAtTheFirstCheckTwoMinutesAfterMinimising) {
    start();
    window.minimized = true;
    window.send(WindowEvent::minimize);
    window.send(WindowEvent::minimize); // the first minimised time stays
    const qint64 minimizedAt = *manager->minimizedAtUs();
    // Time passes before the third event, so a watcher that restarted its count at every minimise
    // event would show a later time here.
    advance(10s);
    window.send(WindowEvent::minimize);
    EXPECT_EQ(*manager->minimizedAtUs(), minimizedAt);

    // Checks run at 1 s, 31 s, 61 s, 91 s, 121 s after the start.
    advance(81s); // 91 s: 91 s minimised
    EXPECT_FALSE(manager->isDeepBackground());
    lines.clear();
    advance(30s); // 121 s
    ASSERT_TRUE(manager->isDeepBackground());

    // The positions form a rising chain from index 0, so a missing line, found at -1, would break
    // it too. The order matters: the managers go quiet, the check is swapped for the deep jobs,
    // and the page is called last, when the new state is complete.
    const qsizetype banner = find(QStringLiteral("║ 进入深度后台模式"));
    const qsizetype timerPause = find(QStringLiteral("[TimerManager] 🌙 进入深度后台模式"));
    const qsizetype unregister = find(QStringLiteral("❌ 注销定时器: ") + kStateCheck);
    const qsizetype registerDeep = find(QStringLiteral("✅ 注册定时器: ") + kStateCheckDeep);
    const qsizetype registerBeat = find(QStringLiteral("✅ 注册定时器: ") + kHeartbeat);
    const qsizetype callback = find(QStringLiteral("ENTER"));
    EXPECT_EQ(find(QStringLiteral("[WinBgManager] 🌙 进入深度后台模式")), 0);
    EXPECT_LT(0, banner);
    EXPECT_LT(banner, timerPause);
    EXPECT_LT(timerPause, unregister);
    EXPECT_LT(unregister, registerDeep);
    EXPECT_LT(registerDeep, registerBeat);
    EXPECT_LT(registerBeat, callback);
    EXPECT_TRUE(diagnostics.isPaused());
    EXPECT_TRUE(coordinator.isDeepBackground());
    EXPECT_EQ(entered, 1);

    // In deep background only the critical jobs run, on the five-minute beat.
    lines.clear();
    advance(300s);
    EXPECT_EQ(count(QStringLiteral("[WinBgManager] 💤 深度后台心跳")), 1);
    EXPECT_EQ(entered, 1);
}

TEST_F(MinimisedWindowWatcherTest, AWindowSeenMinimisedByACheckCountsFromThatCheck) {
    start();
    // The count starts at 1 s, when the check notices the window. At 91 s only 90 s have passed;
    // at 121 s it is exactly 120 s, which is enough.
    window.minimized = true; // no event: the check at 1 s sees it
    advance(1s);
    EXPECT_GE(find(QStringLiteral("[WinBgManager] 窗口已最小化")), 0);
    advance(90s); // 91 s
    EXPECT_FALSE(manager->isDeepBackground());
    advance(30s); // 121 s: exactly two minutes since the check at 1 s saw it
    EXPECT_TRUE(manager->isDeepBackground());
}

TEST_F(MinimisedWindowWatcherTest, EveryWayBackReturnsEveryManagerToTheForeground) {
    struct Case {
        const char *name;
        std::function<void()> comeBack;
    };
    // The focus case leaves the window marked as minimised, so it proves that the event alone ends
    // deep background. The last case sends no event at all and relies on the check.
    const std::vector<Case> cases = {
        {"restore event",
         [this] {
             window.minimized = false;
             window.send(WindowEvent::restore);
         }},
        {"focus event", [this] { window.send(WindowEvent::focus); }},
        {"state check finds the window shown",
         [this] {
             window.minimized = false;
             advance(300s); // the deep check runs on the five-minute beat
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new watcher for each case, while the clock, coordinator and managers are shared.
        // Anything a case left switched or registered would therefore reach the next one, which is
        // why each pass ends with dispose.
        manager = std::make_unique<MinimisedWindowWatcher>(
            MinimisedWindowWatcher::Options{&clock, &coordinator, &diagnostics, &timers, &window, out});
        entered = exited = 0;
        initialize();
        coordinator.initialize();
        goDeep();
        lines.clear();
        c.comeBack();
        expectForeground();
        EXPECT_EQ(exited, 1);
        EXPECT_EQ(count(QStringLiteral("[WinBgManager] ☀️ 退出深度后台模式")), 1);
        EXPECT_LT(find(QStringLiteral("[TimerManager] ☀️ 退出深度后台模式")),
                  find(QStringLiteral("EXIT")));
        manager->dispose();
    }
}

TEST_F(MinimisedWindowWatcherTest, ASecondRestoreOnlyLogsTheEvent) {
    start();
    goDeep();
    window.minimized = false;
    window.send(WindowEvent::restore);
    lines.clear();
    window.send(WindowEvent::restore);
    // Comparing the whole list shows that nothing but the event line was logged; the exit count
    // stays at one from the first restore.
    EXPECT_EQ(lines, QStringList{QStringLiteral("[WinBgManager] 窗口恢复事件")});
    EXPECT_EQ(exited, 1);
}

TEST_F(MinimisedWindowWatcherTest, FocusOutsideDeepBackgroundOnlySetsFocused) {
    window.focused = false;
    start();
    // The empty list asserted below means that focus did not go through the exit path, which would
    // log its own line.
    lines.clear();
    window.send(WindowEvent::focus);
    EXPECT_TRUE(manager->isFocused());
    EXPECT_TRUE(lines.isEmpty());
    window.send(WindowEvent::blur);
    EXPECT_FALSE(manager->isFocused());
}

TEST_F(MinimisedWindowWatcherTest, DisposeReleasesTheJobsAndCallbacksSoALaterMinimiseTouchesNothing) {
    start();
    manager->dispose();
    EXPECT_FALSE(manager->isInitialized());
    EXPECT_TRUE(window.listeners.empty());
    EXPECT_FALSE(coordinator.isRegistered(kStateCheck));

    lines.clear();
    window.minimized = true;
    window.send(WindowEvent::minimize);
    // With the listener gone, send no longer reaches the watcher, so the handler is called
    // directly to show that it ignores events once disposed. Thirty minutes is far beyond the
    // two-minute limit.
    manager->onWindowEvent(WindowEvent::minimize); // even a stray direct call
    advance(30min);
    EXPECT_EQ(entered, 0);
    EXPECT_FALSE(manager->isDeepBackground());
    EXPECT_FALSE(coordinator.isDeepBackground());
    EXPECT_EQ(find(QStringLiteral("[WinBgManager]")), -1);

    // The page may go away now; nothing calls into it later.
    manager.reset();
    advance(30min);
}

TEST_F(MinimisedWindowWatcherTest, DisposeInDeepBackgroundEndsItWithoutCallingThePage) {
    start();
    goDeep();
    // The timer manager, logger and coordinator outlive the watcher, so dispose has to wake them;
    // otherwise they would stay paused with nobody left to resume them. The exit callback is left
    // out on purpose of the check: its count stays zero.
    manager->dispose();
    EXPECT_FALSE(manager->isDeepBackground());
    EXPECT_FALSE(timers.isInDeepBackground());
    EXPECT_FALSE(diagnostics.isPaused());
    EXPECT_FALSE(coordinator.isDeepBackground());
    EXPECT_FALSE(coordinator.isRegistered(kStateCheckDeep));
    EXPECT_FALSE(coordinator.isRegistered(kHeartbeat));
    EXPECT_EQ(exited, 0);
}

TEST_F(MinimisedWindowWatcherTest, InitializeAfterDisposeStartsAgain) {
    start();
    manager->dispose();
    lines.clear();
    // Plain initialize is enough, because the coordinator has been running since start.
    initialize();
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_EQ(window.listeners.size(), 1u);
    EXPECT_TRUE(coordinator.isRegistered(kStateCheck));
    EXPECT_GE(find(QStringLiteral("已启动")), 0);
    EXPECT_EQ(find(QStringLiteral("将替换")), -1) << "dispose left no job to replace";
    goDeep();
    EXPECT_EQ(entered, 1) << "the callbacks of the new initialize are called";
}
