// The acceleration switch and the node choice on the manual clock, against
// hand-filled hooks.

#include "state/debouncer.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "ui/pages/dashboard/dashboard_switch.h"

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// 2026-01-01T00:00:00Z, the manual clock's start, in seconds.
constexpr qint64 nowSeconds = 1767225600;

// Builds a group whose members all share one proxy type, so cases differ just in group type,
// member names and order, and the current node. Leaving out `now` gives a group without a current
// node.
Group group(const QString &name, GroupType type, QStringList members,
            std::optional<QString> now = std::nullopt) {
    Group g;
    g.name = name;
    g.type = type;
    g.now = std::move(now);
    for (const QString &m : members)
        g.all.append(Proxy{m, QStringLiteral("Shadowsocks"), std::nullopt});
    return g;
}

// The hooks built in the constructor capture `this`, so a Page has to stay where it was
// constructed. Field order matters: the clock precedes the debouncer that points at it, and the
// view comes last so that it is destroyed while the state its hooks read is still alive.
struct Page {
    ManualClock clock;
    Debouncer debouncer{&clock};
    bool loggedIn = true;
    // Chosen to pass the subscription checks: a nonzero plan, an expiry one hour after the clock's
    // start, and 1 + 2 = 3 used out of 100. Each failing case then needs to break just what it
    // tests.
    std::optional<json> info =
        json{{"plan_id", 3}, {"expired_at", nowSeconds + 3600}, {"u", 1}, {"d", 2}, {"transfer_enable", 100}};
    bool importing = false;
    bool profiles = true;
    QList<Group> groups{group("P", GroupType::Selector, {"A", "B"})};
    QMap<QString, QString> selected;
    Mode mode = Mode::rule;
    std::optional<QString> currentGroup;
    // The core's answer to start/stop: empty succeeds.
    QString statusError;
    // Stands for the proxy's real run state. The updateStatus hook changes it on success, and the
    // view reads it back through isStarted.
    bool started = false;
    QList<bool> statusCalls;
    // mapWrites records what is to be stored and proxyChanges what is asked of the core, so a test
    // can check that both sides got the same choice.
    QList<std::pair<QString, QString>> mapWrites;
    QList<std::pair<QString, QString>> proxyChanges;
    QList<QStringList> delayTests;
    QList<Snack> snacks;
    QStringList logs;
    bool failChangeGlobal = false;
    std::unique_ptr<DashboardSwitch> view;

    Page() {
        DashboardCollaborators c = test::quiet<DashboardCollaborators>();
        c.isStarted = [this] { return started; };
        c.clock = &clock;
        c.debouncer = &debouncer;
        c.isLoggedIn = [this] { return loggedIn; };
        c.subscriptionInfo = [this] { return info; };
        c.isImportingSubscription = [this] { return importing; };
        c.hasProfiles = [this] { return profiles; };
        c.groups = [this] { return groups; };
        c.selectedMap = [this] { return selected; };
        c.mode = [this] { return mode; };
        c.currentGroupName = [this] { return currentGroup; };
        // The target is recorded before the outcome is decided, so a refused request still appears
        // in statusCalls while `started` keeps its old value. The body never suspends, so the call
        // is complete when the hook returns.
        c.updateStatus = [this](bool isStart) -> QCoro::Task<QString> {
            statusCalls.append(isStart);
            if (statusError.isEmpty())
                started = isStart;
            co_return statusError;
        };
        // Records the write without touching `selected`, so the selectedMap hook keeps answering
        // with the map the test arranged.
        c.updateSelectedMap = [this](const QString &g, const QString &n) { mapWrites.append({g, n}); };
        // Appends before it may throw, so a refused GLOBAL change is still visible in
        // proxyChanges. The exception travels in the task and surfaces where the view awaits it.
        c.changeProxy = [this](QString g, QString n) -> QCoro::Task<> {
            proxyChanges.append({g, n});
            if (failChangeGlobal && g == u"GLOBAL")
                throw std::runtime_error("core refused");
            co_return;
        };
        // One entry per call, holding the whole list of names, so a repeated test run would show
        // up as a second entry.
        c.testProxyDelays = [this](QStringList names) -> QCoro::Task<> {
            delayTests.append(names);
            co_return;
        };
        c.log = [this](const QString &line) { logs.append(line); };
        view = std::make_unique<DashboardSwitch>(std::move(c), [this](const Snack &s) { snacks.append(s); });
    }

    // Matches the start of a line, so a case can leave out a tail that varies, such as the details
    // after the expiry message.
    bool logged(const QString &start) const {
        return std::any_of(logs.begin(), logs.end(), [&](const QString &l) { return l.startsWith(start); });
    }
};

// The switch's snack kinds and actions.
namespace Style {
const QString plain = QStringLiteral("warning"), warning = QStringLiteral("warning"),
              error = QStringLiteral("error");
}
namespace Action {
const QString none, personalCenter = QStringLiteral("personalCenter"),
                    updateProfiles = QStringLiteral("updateProfiles");
}

// One change to a Page that would otherwise start the proxy, and the outcome expected of it. The
// style and action are read just for cases with a logStart, so passing cases leave them at their
// defaults.
struct CheckCase {
    const char *name;
    std::function<void(Page &)> arrange;
    // Empty: every check passes and the proxy starts.
    QString logStart;
    QString style = Style::plain;
    QString action = Action::none;
};

} // namespace

// Taps the switch once per case and checks the log line, the snack and whether a start was sent.
// The case that is both expired and exhausted fixes the order: it must stop at check 3, before the
// traffic check 4.5.
TEST(DashboardSwitch, PreChecksStopAtTheFirstFailure) {
    // Boundaries worth knowing: a numeric plan id of 0 fails but the text "0" passes. An expiry
    // counts if it is a positive integer, also as text; zero, negative, fractional or other text
    // skips the check. With u = 98 and d = 2 the use is 100 of 100, which already counts as
    // exhausted. A transfer_enable of 0, or one that is not a number, means no limit.
    const QList<CheckCase> cases = {
        {"not logged in", [](Page &p) { p.loggedIn = false; }, "[DASHBOARD] ❌ 检查1失败: 未登录",
         Style::plain, Action::personalCenter},
        {"no subscription", [](Page &p) { p.info.reset(); }, "[DASHBOARD] ❌ 检查2失败", Style::plain,
         Action::personalCenter},
        {"no plan id", [](Page &p) { p.info->erase("plan_id"); }, "[DASHBOARD] ❌ 检查2失败", Style::plain,
         Action::personalCenter},
        {"plan id 0", [](Page &p) { (*p.info)["plan_id"] = 0; }, "[DASHBOARD] ❌ 检查2失败", Style::plain,
         Action::personalCenter},
        {"plan id null", [](Page &p) { (*p.info)["plan_id"] = nullptr; }, "[DASHBOARD] ❌ 检查2失败",
         Style::plain, Action::personalCenter},
        {"plan id text 0 passes", [](Page &p) { (*p.info)["plan_id"] = "0"; }, ""},
        {"expired", [](Page &p) { (*p.info)["expired_at"] = nowSeconds - 1; },
         "[DASHBOARD] ❌ 检查3失败: 套餐已过期 ", Style::error, Action::personalCenter},
        {"expiry as integer text", [](Page &p) { (*p.info)["expired_at"] = std::to_string(nowSeconds - 1); },
         "[DASHBOARD] ❌ 检查3失败", Style::error, Action::personalCenter},
        {"expiry 0 skipped", [](Page &p) { (*p.info)["expired_at"] = 0; }, ""},
        {"negative expiry skipped", [](Page &p) { (*p.info)["expired_at"] = -5; }, ""},
        {"fractional expiry skipped", [](Page &p) { (*p.info)["expired_at"] = 1.5; }, ""},
        {"text expiry skipped", [](Page &p) { (*p.info)["expired_at"] = "soon"; }, ""},
        {"importing", [](Page &p) { p.importing = true; }, "[DASHBOARD] ❌ 检查4失败: 正在导入订阅中",
         Style::warning, Action::none},
        {"expired and exhausted: expiry first",
         [](Page &p) {
             (*p.info)["expired_at"] = nowSeconds - 1;
             (*p.info)["u"] = 100;
         },
         "[DASHBOARD] ❌ 检查3失败", Style::error, Action::personalCenter},
        {"used exactly the plan", [](Page &p) { (*p.info)["u"] = 98; },
         "[DASHBOARD] ❌ 检查4.5失败: 流量已用完 (100 / 100)", Style::error, Action::personalCenter},
        {"no traffic limit",
         [](Page &p) {
             (*p.info)["transfer_enable"] = 0;
             (*p.info)["u"] = 500;
         },
         ""},
        {"traffic not a number counts as 0",
         [](Page &p) {
             (*p.info)["u"] = "lots";
             (*p.info)["transfer_enable"] = "x";
         },
         ""},
        {"no profiles", [](Page &p) { p.profiles = false; }, "[DASHBOARD] ❌ 检查5失败: profiles为空",
         Style::warning, Action::updateProfiles},
        {"no groups", [](Page &p) { p.groups.clear(); }, "[DASHBOARD] ❌ 检查6失败: groups为空",
         Style::warning, Action::updateProfiles},
    };
    for (const CheckCase &test : cases) {
        SCOPED_TRACE(test.name);
        Page page;
        test.arrange(page);
        page.view->toggleProxy();
        // Goes past the 300 ms debounce, so a passing case has sent its start, and a failing case
        // shows that nothing was left queued. It stays short of the delay test one second after
        // the tap.
        page.clock.advance(400ms);
        if (test.logStart.isEmpty()) {
            EXPECT_TRUE(page.view->isRunning());
            EXPECT_EQ(page.statusCalls, QList<bool>{true});
            EXPECT_TRUE(page.snacks.isEmpty());
            EXPECT_TRUE(page.logged("[DASHBOARD] ✅ 所有检查通过"));
            continue;
        }
        // A rejected tap must leave the switch off with no start time, and must not reach the
        // proxy at all.
        EXPECT_FALSE(page.view->isRunning());
        EXPECT_FALSE(page.view->startTime());
        EXPECT_TRUE(page.statusCalls.isEmpty());
        EXPECT_TRUE(page.logged(test.logStart)) << page.logs.join('\n').toStdString();
        // Fatal because the lines below index the first snack. A failure here also ends the
        // remaining cases.
        ASSERT_EQ(page.snacks.size(), 1);
        EXPECT_EQ(page.snacks[0].kind, test.style);
        // The switch's own fills: a deeper orange and red than the page's.
        EXPECT_EQ(page.snacks[0].color.rgba(), test.style == Style::error ? 0xFFE53935u : 0xFFF57C00u);
        EXPECT_EQ(page.snacks[0].action, test.action);
        // The label has to be present exactly when there is an action: a button without text or
        // text without a button would both fail.
        EXPECT_EQ(!page.snacks[0].actionLabel.isEmpty(), test.action != Action::none);
    }
}

// The switch flips at each tap, while the request waits for the taps to settle. Just the final
// target goes out, even though the stop then reaches a proxy that was not started.
TEST(DashboardSwitch, TapsWithinTheDebounceSendOnlyTheLastTarget) {
    Page page;
    page.view->toggleProxy();
    EXPECT_TRUE(page.view->isRunning());
    EXPECT_TRUE(page.view->startTime());
    page.clock.advance(100ms);
    page.view->toggleProxy();
    EXPECT_FALSE(page.view->isRunning());
    EXPECT_FALSE(page.view->startTime());
    // This is 399 ms after the first tap but 299 ms after the second. Still having no call proves
    // that the second tap restarted the wait instead of letting the first one fire at 300 ms.
    page.clock.advance(299ms);
    EXPECT_TRUE(page.statusCalls.isEmpty());
    page.clock.advance(2s);
    EXPECT_EQ(page.statusCalls, QList<bool>{false});
    EXPECT_FALSE(page.view->isRunning());
}

// The first two taps get 400 ms each and go through; the third gets 100 ms, so its request is
// still pending when the view is destroyed.
TEST(DashboardSwitch, TheLastTapReachesTheProxyWhenThePageGoesWithinTheDebounce) {
    // On, off, on, then the page is rebuilt (a navigation) before the last
    // tap's debounce ends: the proxy still ends on, as the switch showed.
    Page page;
    page.view->toggleProxy();
    page.clock.advance(400ms);
    page.view->toggleProxy();
    page.clock.advance(400ms);
    page.view->toggleProxy();
    page.clock.advance(100ms);
    ASSERT_TRUE(page.view->isRunning());
    // The clock, the debouncer and the recorders belong to Page and outlive the view, so the
    // pending request can still be carried out and seen. The test leaves open whether it goes out
    // at destruction or when the debounce ends.
    page.view.reset();
    page.clock.advance(2s);
    EXPECT_EQ(page.statusCalls, (QList<bool>{true, false, true}));
    EXPECT_TRUE(page.started);
}

// The second is counted from the tap, not from the start sent at 300 ms: nothing has run at 999
// ms, and the test runs at 1000 ms.
TEST(DashboardSwitch, SwitchOnTestsTheCurrentGroupASecondLater) {
    Page page;
    page.groups = {group("GLOBAL", GroupType::Selector, {"P"}), group("P", GroupType::Selector, {"A", "B"})};
    page.mode = Mode::global;
    page.view->toggleProxy();
    page.clock.advance(999ms);
    EXPECT_TRUE(page.delayTests.isEmpty());
    page.clock.advance(1ms);
    // No current group in global mode: the first plain group with members.
    EXPECT_EQ(page.delayTests, (QList<QStringList>{QStringList{"A", "B"}}));
    EXPECT_TRUE(page.logged("[DASHBOARD] ✅ 所有节点延迟测试完成"));

    Page gone;
    gone.view->toggleProxy();
    // Unmounting while the view object still exists must be enough to cancel the pending delay
    // test.
    gone.view->unmount();
    gone.clock.advance(2s);
    EXPECT_TRUE(gone.delayTests.isEmpty());
}

// The switch flips before the answer is known, so a failure has to bring it back to what isStarted
// reports, not simply to off.
TEST(DashboardSwitch, FailedStartOrStopShowsTheRealRunState) {
    Page page;
    page.statusError = QStringLiteral("listeners did not open");
    page.view->toggleProxy();
    EXPECT_TRUE(page.view->isRunning());
    page.clock.advance(300ms);
    EXPECT_FALSE(page.view->isRunning());
    EXPECT_FALSE(page.view->startTime());
    ASSERT_EQ(page.snacks.size(), 1);
    EXPECT_EQ(page.snacks[0].text, QStringLiteral("listeners did not open"));
    EXPECT_EQ(page.snacks[0].kind, Style::error);

    // A stop that fails leaves the proxy running, and the switch says so.
    Page running;
    running.view->toggleProxy();
    running.clock.advance(300ms);
    // Set after the start has succeeded, so just the stop fails. `started` stays true, and the
    // switch must flip back to on.
    running.statusError = QStringLiteral("stop failed");
    running.view->toggleProxy();
    running.clock.advance(300ms);
    EXPECT_TRUE(running.view->isRunning());
    EXPECT_EQ(running.statusCalls, (QList<bool>{true, false}));
}

// Running out of traffic stops the proxy without a tap and without the 300 ms debounce, though not
// within the notification call itself.
TEST(DashboardSwitch, ExhaustedTrafficStopsARunningProxyOnce) {
    Page page;
    page.view->toggleProxy();
    page.clock.advance(300ms);
    const auto startTime = page.view->startTime();
    page.view->onSubscriptionStatusChanged(SubscriptionStatus::exhausted);
    // Not inside the notification.
    EXPECT_TRUE(page.view->isRunning());
    // Moving the clock by nothing runs work queued with no delay, which is where the stop happens.
    page.clock.advance(0ms);
    EXPECT_FALSE(page.view->isRunning());
    // Unlike a stop by tap, which clears the start time, this stop leaves it as it was.
    EXPECT_EQ(page.view->startTime(), startTime);
    EXPECT_EQ(page.statusCalls, (QList<bool>{true, false}));
    ASSERT_EQ(page.snacks.size(), 1);
    EXPECT_EQ(page.snacks[0].kind, Style::error);
    EXPECT_EQ(page.snacks[0].action, Action::personalCenter);

    // Two cases that must do nothing: exhausted traffic with the proxy off, and another status
    // with the proxy on.
    Page stopped;
    stopped.view->onSubscriptionStatusChanged(SubscriptionStatus::exhausted);
    Page otherStatus;
    otherStatus.view->toggleProxy();
    otherStatus.clock.advance(300ms);
    otherStatus.view->onSubscriptionStatusChanged(SubscriptionStatus::expired);
    for (Page *p : {&stopped, &otherStatus}) {
        p->clock.advance(1ms);
        EXPECT_TRUE(p->snacks.isEmpty());
        // Counts just the stops, since otherStatus rightly holds the one start from its own tap.
        EXPECT_EQ(p->statusCalls.count(false), 0);
    }
    EXPECT_TRUE(otherStatus.view->isRunning());
}

// A change reported from outside sets the switch but sends no request back, otherwise report and
// request could feed each other. No start time is set either, as that comes with a tap.
TEST(DashboardSwitch, RunTimeChangesAreMirrored) {
    Page page;
    page.view->onRunStateChanged(true);
    EXPECT_TRUE(page.view->isRunning());
    EXPECT_FALSE(page.view->startTime());
    EXPECT_TRUE(page.statusCalls.isEmpty());
}

namespace {
// `changes` lists the expected (group, node) pairs in order. An empty list means that the
// selection must leave everything alone.
struct SelectCase {
    const char *name;
    QList<Group> groups;
    QMap<QString, QString> selected;
    Mode mode;
    QList<std::pair<QString, QString>> changes;
};
} // namespace

// A still valid user choice wins. Otherwise URLTest is taken before Selector even when listed
// later, and so is Fallback. In global mode a second step points GLOBAL at the group just chosen.
TEST(DashboardSwitch, BestNodeSelection) {
    const Group p = group("P", GroupType::Selector, {"A", "B"});
    const Group u = group("U", GroupType::URLTest, {"C", "D"}, "D");
    using Changes = QList<std::pair<QString, QString>>;
    // For example, with P set to B in global mode the node stays and just GLOBAL is pointed at P;
    // if GLOBAL already names P, nothing is written. With P set to Z, which is not among its
    // members, the choice is dropped and U gets its current node D, not its first member C. In a
    // Selector, "Auto Select" beats "Failover", whatever their order, and "Failover" beats the
    // first member.
    const QList<SelectCase> cases = {
        {"URLTest group first, its current node", {p, u}, {}, Mode::rule, Changes{{"U", "D"}}},
        {"global points GLOBAL at the target",
         {p, u},
         {},
         Mode::global,
         Changes{{"U", "D"}, {"GLOBAL", "U"}}},
        {"a valid user choice stays", {p, u}, {{"P", "B"}}, Mode::rule, Changes{}},
        {"global only points GLOBAL at the chosen group",
         {p, u},
         {{"P", "B"}},
         Mode::global,
         Changes{{"GLOBAL", "P"}}},
        {"GLOBAL already there", {p, u}, {{"P", "B"}, {"GLOBAL", "P"}}, Mode::global, Changes{}},
        {"a vanished node does not count", {p, u}, {{"P", "Z"}}, Mode::rule, Changes{{"U", "D"}}},
        {"URLTest without a current node takes its first",
         {group("U", GroupType::URLTest, {"C", "D"})},
         {},
         Mode::rule,
         Changes{{"U", "C"}}},
        {"Fallback before a plain Selector",
         {p, group("F", GroupType::Fallback, {"E"})},
         {},
         Mode::rule,
         Changes{{"F", "E"}}},
        {"only special groups: the first with members, GLOBAL untouched",
         {group("global", GroupType::Selector, {}), group("DIRECT", GroupType::Selector, {"direct"}),
          group("REJECT", GroupType::Selector, {"reject"})},
         {},
         Mode::global,
         Changes{{"DIRECT", "direct"}}},
        {"Selector prefers Failover without Auto Select",
         {group("S", GroupType::Selector, {"X", "Failover"})},
         {},
         Mode::rule,
         Changes{{"S", "Failover"}}},
        {"Selector prefers Auto Select",
         {group("S", GroupType::Selector, {"Failover", "Auto Select"})},
         {},
         Mode::rule,
         Changes{{"S", "Auto Select"}}},
        {"no members anywhere", {group("S", GroupType::Selector, {})}, {}, Mode::rule, Changes{}},
    };
    for (const SelectCase &test : cases) {
        SCOPED_TRACE(test.name);
        Page page;
        page.selected = test.selected;
        page.mode = test.mode;
        // The groups come from the argument, while page.groups keeps its default. No clock advance
        // is needed, because the hooks finish without suspending.
        page.view->autoSelectBestNode(test.groups);
        EXPECT_EQ(page.proxyChanges, test.changes);
        // The stored map and the core must receive the same pairs in the same order. How the two
        // kinds of call interleave is not checked.
        EXPECT_EQ(page.mapWrites, test.changes);
    }
}

// The selection has two steps, and a refusal in the second must not undo or hide the first: U
// keeps C, the failure is logged with its reason, and the completion line still follows.
TEST(DashboardSwitch, FailedGlobalStepKeepsTheNodeChange) {
    Page page;
    page.mode = Mode::global;
    page.failChangeGlobal = true;
    page.view->autoSelectBestNode({group("U", GroupType::URLTest, {"C"})});
    // GLOBAL is listed although it was refused, because the hook records a call before throwing.
    EXPECT_EQ(page.proxyChanges, (QList<std::pair<QString, QString>>{{"U", "C"}, {"GLOBAL", "U"}}));
    EXPECT_TRUE(page.logged("[DASHBOARD] 设置GLOBAL指向失败: core refused"));
    EXPECT_TRUE(page.logged("[DASHBOARD] ✅ 自动选择节点完成: C (在组 U 中)"));
}

// Going from no groups to some schedules one selection two seconds later, working on the list that
// arrived then.
TEST(DashboardSwitch, FirstGroupsStartTheSelectionTwoSecondsLater) {
    Page page;
    const QList<Group> first{group("U", GroupType::URLTest, {"C"})};
    page.view->onGroupsLoaded(QList<Group>{}, first);
    // A later change, and an emptied list before the run, change nothing.
    page.view->onGroupsLoaded(first, {group("P", GroupType::Selector, {"A"})});
    // Empties what the groups hook returns, so the U to C result can come from nowhere but the
    // list passed in the first notification.
    page.groups.clear();
    page.clock.advance(1999ms);
    EXPECT_TRUE(page.proxyChanges.isEmpty());
    page.clock.advance(1ms);
    EXPECT_EQ(page.proxyChanges, (QList<std::pair<QString, QString>>{{"U", "C"}}));

    Page gone;
    gone.view->onGroupsLoaded(std::nullopt, first);
    // As with the delay test, unmounting must drop the selection that is still waiting.
    gone.view->unmount();
    gone.clock.advance(3s);
    EXPECT_TRUE(gone.proxyChanges.isEmpty());
}
