/*
 * Checks how AppController starts and stops the proxy and applies a profile, including what
 * happens when the core or the TUN helper refuses. The core link has nothing connected, so
 * callbacks supply the answers and count or record the calls. Tests begin with plain
 * collaborators, a variant over real providers, or one that wants TUN, and adjust it before
 * building a controller. Most tasks go through finish, which moves the manual clock until they
 * end; overlapping calls are started by hand, so that one is still waiting when the next arrives.
 */
#include "state/app_controller.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// Members are declared after the ones they use: service needs clock, core holds a raw pointer to
// service, and gs refers to preferences, clock and debouncer.
struct ControllerTest : ::testing::Test {
    ManualClock clock;
    // A core link with nothing connected: every action goes unanswered at once.
    std::unique_ptr<CoreService> service =
        std::make_unique<CoreService>(test::isolatedServiceOptions(&clock));
    std::unique_ptr<CoreController> core = [this] {
        CoreControllerOptions o;
        o.service = service.get();
        o.clock = &clock;
        // As the application runs it: no geo data shipped.
        o.skipMissingGeoAssets = true;
        return std::make_unique<CoreController>(o);
    }();
    QStringList messages;
    // One entry for each system proxy update, holding only whether it was a start.
    std::vector<bool> systemProxy;
    // The state a run's bookkeeping moves: the start time, the update tasks
    // and the run time (for the cases that hand the providers in).
    QTemporaryDir dir;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    // Null until withProviders runs, so only tests that call it may dereference this.
    std::unique_ptr<ProviderContainer> providers;

    // Leaves providers and debouncer unset; withProviders adds them for tests that look at the
    // run's bookkeeping.
    AppControllerCollaborators collaborators() {
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.core = core.get();
        c.clock = &clock;
        c.rootMounted = [] { return true; };
        c.showAppMessage = [this](const QString &m) { messages << m; };
        c.platform.updateSystemProxy = [this](const ProxyState &s) { systemProxy.push_back(s.isStart); };
        return c;
    }
    // The same over real providers.
    AppControllerCollaborators withProviders() {
        // Fresh state on every call keeps table rows independent. The old container is destroyed
        // when the new one is assigned, so a controller built over it must already be gone; in the
        // loop below it ends with its iteration.
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        AppControllerCollaborators c = collaborators();
        c.debouncer = &debouncer;
        c.providers = providers.get();
        return c;
    }
    // The same, wishing TUN on, counting the core's starts and recording the
    // TUN flag each set-up sends.
    AppControllerCollaborators tunCollaborators(int &starts, std::vector<bool> &sentTun) {
        // The callbacks keep references to the caller's counter and list, so both must outlive the
        // controller that uses them.
        AppControllerCollaborators c = collaborators();
        c.tunWished = [] { return true; };
        c.preload = [&starts]() -> QCoro::Task<QString> {
            ++starts;
            co_return QString();
        };
        c.setupCore = [&sentTun](bool tun) -> QCoro::Task<QString> {
            sentTun.push_back(tun);
            co_return QString();
        };
        return c;
    }

    // Runs a task to its end, moving the clock on in small steps.
    template <typename T> void finish(QCoro::Task<T> task) {
        bool done = false;
        // The wrapper owns the task and swallows any exception, so done means ended, not
        // succeeded. Callers therefore check the outcome through the controller or the recorded
        // calls.
        [](QCoro::Task<T> t, bool &d) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
            }
            d = true;
        }(std::move(task), done);
        // Workers answer through the event loop.
        for (int i = 0; i < 2000 && !done; ++i) {
            // Returns early once the task is done, so quick tasks barely move the clock. The loop
            // covers at most 2000 steps of 100ms, or 200 seconds of manual time.
            test::waitUntil([&] { return done; }, 5);
            clock.advance(100ms);
        }
        // A failed assertion here leaves only this helper; the calling test carries on with its
        // own checks.
        ASSERT_TRUE(done);
    }
};

// Three ways of failing must end alike: not started, no start time, no pending update tasks, no
// run time, one message and one system proxy update that says stopped.
TEST_F(ControllerTest, AStartTheCoreDidNotTakeCountsNothingAsStarted) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>()> startListener;
    };
    const Case cases[] = {
        {"refused", []() -> QCoro::Task<bool> { co_return false; }},
        {"raised",
         []() -> QCoro::Task<bool> {
             throw CoreError(QStringLiteral("socket closed"));
             co_return true;
         }},
        {"never answers",
         [this]() -> QCoro::Task<bool> {
             // Sleeps for 3600 seconds while finish allows 200, so the test passes only if the
             // controller stops waiting by itself.
             co_await clock.sleep(3600s);
             co_return true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        systemProxy.clear();
        auto collab = withProviders();
        collab.startListener = c.startListener;
        // Left over from an earlier run: the failed start clears it.
        providers->runTimeProvider().setValue(std::optional<qint64>(5000));
        AppController app(collab);
        finish(app.updateStatus(true));
        EXPECT_FALSE(app.isStarted());
        EXPECT_EQ(systemProxy, std::vector<bool>{false});
        EXPECT_EQ(gs.startTime, std::nullopt);
        EXPECT_FALSE(gs.updateTasks().isPending());
        EXPECT_EQ(providers->runTimeProvider().state(), std::nullopt);
        EXPECT_EQ(messages.size(), 1);
    }
}

TEST_F(ControllerTest, StartAndStopMoveTheBookkeeping) {
    auto collab = withProviders();
    collab.startListener = []() -> QCoro::Task<bool> { co_return true; };
    collab.stopListener = []() -> QCoro::Task<bool> { co_return true; };
    AppController app(collab);
    // The start time must equal this exactly, which means it is taken before finish first advances
    // the clock.
    const qint64 before = clock.nowMs();
    finish(app.updateStatus(true));
    ASSERT_TRUE(app.isStarted());
    EXPECT_EQ(app.startTime()->toMSecsSinceEpoch(), before);
    // The run time and traffic follow the started proxy.
    EXPECT_EQ(gs.startTime, app.startTime());
    EXPECT_TRUE(gs.updateTasks().isPending());
    finish(app.updateStatus(false));
    EXPECT_FALSE(app.isStarted());
    // Stopping has to undo everything the start set, and a normal run shows the user no message.
    EXPECT_EQ(gs.startTime, std::nullopt);
    EXPECT_FALSE(gs.updateTasks().isPending());
    EXPECT_EQ(providers->runTimeProvider().state(), std::nullopt);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ControllerTest, OverlappingStatusChangesRunOneAtATime) {
    // Both listeners raise inFlight on entry and lower it on exit, so most holds the highest
    // overlap. A value of 1 means that no two calls ran together. Only starts add to calls.
    int inFlight = 0, most = 0, calls = 0;
    auto collab = collaborators();
    collab.startListener = [&]() -> QCoro::Task<bool> {
        ++calls;
        most = std::max(most, ++inFlight);
        co_await clock.sleep(1s);
        --inFlight;
        co_return true;
    };
    collab.stopListener = [&]() -> QCoro::Task<bool> {
        most = std::max(most, ++inFlight);
        co_await clock.sleep(1s);
        --inFlight;
        co_return true;
    };
    AppController app(collab);
    bool first = false, second = false, third = false;
    // The lambda captures by reference and is a named local, so it stays alive while its
    // coroutines are suspended.
    auto run = [&](bool start, bool &flag) -> QCoro::Task<> {
        co_await app.updateStatus(start);
        flag = true;
    };
    run(true, first);
    run(true, second);
    run(false, third);
    // Three calls of one second each, run in turn, fit easily into the 100 steps of 100ms, which
    // make 10 seconds.
    for (int i = 0; i < 100 && !(first && second && third); ++i)
        clock.advance(100ms);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(most, 1);
    // The second start still reaches the listener: waiting requests are run in turn, not merged.
    EXPECT_EQ(calls, 2);
    // The stop came last, so it decides.
    EXPECT_FALSE(app.isStarted());
}

TEST_F(ControllerTest, ARejectedSetUpLeavesTheLastAppliedTime) {
    // Non-empty text is a refusal and empty text is success. The callback reads this variable by
    // reference, so clearing it later makes the same controller's next set-up succeed.
    QString answer = "proxy group 'x' refers to a missing proxy";
    auto collab = collaborators();
    collab.setupCore = [&](bool) -> QCoro::Task<QString> { co_return answer; };
    collab.profileModifiedTime = [] { return std::optional<qint64>(1234); };
    AppController app(collab);
    bool failed = false;
    // Not run through finish, because that would hide the exception. Only a CoreError sets the
    // flag, so another type would not pass.
    [](AppController &a, bool &f) -> QCoro::Task<> {
        try {
            co_await a.setupClashConfig();
        } catch (const CoreError &) {
            f = true;
        }
    }(app, failed);
    clock.advance(10ms);
    EXPECT_TRUE(failed);
    // A modified time of 1234 was on offer, but it may be recorded only after the core accepts the
    // set-up.
    EXPECT_EQ(app.lastAppliedTime(), std::nullopt);
    answer.clear();
    finish(app.setupClashConfig());
    EXPECT_EQ(app.lastAppliedTime(), std::optional<qint64>(1234));
}

TEST_F(ControllerTest, TunWithoutTheHelperAppliesWithTunOffAndSaysSo) {
    std::vector<bool> sentTun;
    int asked = 0;
    auto collab = collaborators();
    collab.tunWished = [] { return true; };
    collab.platform.requestAdmin = [&]() -> QCoro::Task<AuthorizeResult> {
        // A refusal lowers the TUN flag but does not stop the set-up: the core still gets the
        // profile, and 77 is recorded as applied.
        ++asked;
        co_return AuthorizeResult::error;
    };
    collab.setupCore = [&](bool tun) -> QCoro::Task<QString> {
        sentTun.push_back(tun);
        co_return QString();
    };
    collab.profileModifiedTime = [] { return std::optional<qint64>(77); };
    AppController app(collab);
    finish(app.setupClashConfig());
    EXPECT_EQ(sentTun, std::vector<bool>{false});
    EXPECT_EQ(app.lastAppliedTime(), std::optional<qint64>(77));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains("applied with TUN off")) << messages.front().toStdString();

    // A helper that already runs: TUN goes through, the core is not
    // restarted and nothing is said.
    messages.clear();
    sentTun.clear();
    collab.platform.requestAdmin = []() -> QCoro::Task<AuthorizeResult> { co_return AuthorizeResult::none; };
    // Each phase builds its own controller, so the helper's earlier answer cannot influence the
    // next one.
    AppController withHelper(collab);
    finish(withHelper.setupClashConfig());
    EXPECT_EQ(sentTun, std::vector<bool>{true});
    EXPECT_TRUE(messages.isEmpty());

    // Switching TUN off never asks the helper.
    collab.tunWished = [] { return false; };
    // Reset because the first phase already asked once; the final check for zero then covers this
    // phase alone.
    asked = 0;
    collab.platform.requestAdmin = [&]() -> QCoro::Task<AuthorizeResult> {
        ++asked;
        co_return AuthorizeResult::error;
    };
    AppController off(collab);
    sentTun.clear();
    finish(off.setupClashConfig());
    EXPECT_EQ(sentTun, std::vector<bool>{false});
    EXPECT_EQ(asked, 0);
}

TEST_F(ControllerTest, AnAuthorisedHelperRestartsTheCoreWithTunAndARefusalSaysWhy) {
    std::vector<bool> sentTun;
    int starts = 0;
    // Read by reference, so the second block can change the helper's answer without replacing the
    // callback.
    AuthorizeResult answer = AuthorizeResult::success;
    auto collab = tunCollaborators(starts, sentTun);
    collab.platform.requestAdmin = [&]() -> QCoro::Task<AuthorizeResult> { co_return answer; };
    // This text must appear inside the brackets of the message checked at the end.
    collab.platform.tunRefusalReason = [] { return QStringLiteral("administrator rights were not granted"); };
    // The switch's steps go to the helper's debug log.
    QStringList tunLog;
    collab.platform.tunDebugLog = [&](const QString &line) { tunLog << line; };
    {
        // The helper was made to run just now: the core starts again through
        // it (the link here has no core behind it, so the steps after the
        // start are not reached).
        AppController app(collab);
        finish(app.setupClashConfig());
        EXPECT_EQ(starts, 1);
        // Success may log further lines after these two, so only a minimum is required, which also
        // makes the indexing below valid. The refusal is compared with the exact two lines.
        ASSERT_GE(tunLog.size(), 2);
        EXPECT_EQ(tunLog[0], "_requestAdmin called with enableTun=true");
        EXPECT_EQ(tunLog[1], "authorizeCore returned: success");
    }
    {
        messages.clear();
        sentTun.clear();
        starts = 0;
        answer = AuthorizeResult::error;
        AppController app(collab);
        tunLog.clear();
        finish(app.setupClashConfig());
        EXPECT_EQ(starts, 0);
        EXPECT_EQ(sentTun, std::vector<bool>{false});
        EXPECT_EQ(tunLog,
                  (QStringList{"_requestAdmin called with enableTun=true", "authorizeCore returned: error"}));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.front(),
                  "TUN needs the helper service, which is not available (administrator rights "
                  "were not granted): the profile was applied with TUN off.");
    }
}

// One switch-on asks twice (the set-up and the update of the changed
// configuration, side by side): the helper is asked once, the core restarted
// at most once, the user told once, and both apply what the one answer gave.
TEST_F(ControllerTest, OverlappingSwitchOnsAskTheHelperOnceAndShareItsAnswer) {
    for (const AuthorizeResult answer :
         {AuthorizeResult::success, AuthorizeResult::none, AuthorizeResult::error}) {
        SCOPED_TRACE(enumJsonText(answer).toStdString());
        messages.clear();
        int asked = 0, starts = 0;
        std::vector<bool> sentTun;
        auto collab = tunCollaborators(starts, sentTun);
        collab.platform.requestAdmin = [&]() -> QCoro::Task<AuthorizeResult> {
            ++asked;
            // The wait keeps the first request open, so the second set-up arrives before there is
            // an answer to reuse.
            co_await clock.sleep(1s); // the helper is installed and started meanwhile
            co_return answer;
        };
        AppController app(collab);
        int done = 0;
        auto setUp = [](AppController &a, int &d) -> QCoro::Task<> {
            co_await a.setupClashConfig();
            ++d;
        };
        setUp(app, done);
        setUp(app, done);
        for (int i = 0; i < 2000 && done < 2; ++i) {
            test::waitUntil([&] { return done == 2; }, 5);
            clock.advance(100ms);
        }
        ASSERT_EQ(done, 2);
        EXPECT_EQ(asked, 1);
        // Both success and none allow TUN, but only success restarts the core. Success gives one
        // start, two set-ups with TUN and one message; none gives no start, two with TUN and no
        // message; error gives no start, two without TUN and one message.
        const bool granted = answer != AuthorizeResult::error;
        EXPECT_EQ(starts, answer == AuthorizeResult::success ? 1 : 0);
        EXPECT_EQ(sentTun, (std::vector<bool>{granted, granted}));
        // A helper already running changes only the flag, silently.
        EXPECT_EQ(messages.size(), answer == AuthorizeResult::none ? 0 : 1)
            << messages.join(" | ").toStdString();
    }
}

TEST_F(ControllerTest, AFailedSetUpIsRetriedOnlyWhenNoGroupsCameBack) {
    for (const bool groupsEmpty : {true, false}) {
        SCOPED_TRACE(groupsEmpty);
        int setups = 0;
        auto collab = collaborators();
        collab.setupCore = [&](bool) -> QCoro::Task<QString> {
            ++setups;
            co_return QStringLiteral("rejected");
        };
        collab.groupsEmpty = [&] { return groupsEmpty; };
        // Returns an empty list in both rounds, so the groupsEmpty callback alone makes the
        // difference.
        collab.readGroups = [](GroupsInputs) -> QCoro::Task<QList<Group>> { co_return QList<Group>{}; };
        AppController app(collab);
        finish(app.performApplyProfile());
        // The set-up is rejected every time. With no groups it is tried once more, giving 2 calls
        // and no endless retry; with groups present it stays at 1.
        EXPECT_EQ(setups, groupsEmpty ? 2 : 1);
    }
}

} // namespace
