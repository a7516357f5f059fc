/*
 * Drives the network recovery, the web view environment and the command runner through their
 * success and failure paths. The recovery tests run on a manual clock with a runner that only
 * records commands, so no time has to pass and no network setting is touched. A recovery coroutine
 * suspends on that clock and goes on when the test advances it. The command runner test, by
 * contrast, starts real processes.
 */
#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"
#include "platform/command_runner.h"
#include "platform/network_recovery.h"
#include "platform/web_view_env.h"
#include "runtime/timer_coordinator.h"

#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// Answers each command as started but failed with exit code 1. A recovery that still reports
// success therefore does not depend on the commands' results.
class RecordingRunner : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments, Clock::Duration) override {
        ran << (QStringList{program} + arguments).join(QLatin1Char(' '));
        CommandResult result;
        result.started = true;
        result.exitCode = 1;
        co_return result;
    }
    QStringList ran;
};

// Holds the clock, the runner and the counters that `options()` hands out by pointer or through
// `this`. A recovery built from them must not outlive the fixture, which holds for the tests as
// they keep theirs in local variables.
class RecoveryTest : public ::testing::Test {
protected:
    NetworkRecovery::Options options() {
        NetworkRecovery::Options o;
        o.clock = &clock;
        o.runner = &runner;
        o.clearCurrentBaseUrl = [this] { ++cleared; };
        o.hasAdminRight = [] { return false; };
        o.testConnection = []() -> QCoro::Task<bool> { co_return true; };
        o.log = [this](const QString &line) { lines << line; };
        return o;
    }
    // Starts a handling and drives the clock until it answers.
    std::optional<bool> handle(NetworkRecovery &recovery, const QString &error) {
        std::optional<bool> answer;
        // The recovery, the error and the result slot are passed as parameters, not captured,
        // because the coroutine's frame keeps its parameters while the temporary closure is
        // destroyed at the end of the statement.
        [](NetworkRecovery &r, QString e, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await r.handleError(QStringLiteral("core_connection"), e);
        }(recovery, error, answer);
        // Gives the recovery up to 10 steps of 500 ms, 5 seconds of manual time. An answer given
        // at once leaves the clock untouched, and if none comes the empty optional fails the
        // caller's comparison.
        for (int i = 0; i < 10 && !answer; ++i)
            clock.advance(Clock::Duration(500));
        return answer;
    }
    ManualClock clock;
    RecordingRunner runner;
    int cleared = 0;
    QStringList lines;
};

// The three reset errors differ in case and wording but add to the same count. The first two are
// met with a quick recovery, the third with the deep one, which is where the first command appears
// in the runner.
TEST_F(RecoveryTest, RepeatedEofErrorsEscalateAndTheNeighbourCacheNeedsTheRight) {
    NetworkRecovery recovery(options());
    recovery.initialize();
    EXPECT_EQ(handle(recovery, "Connection reset by peer"), true);
    EXPECT_EQ(handle(recovery, "connection reset"), true);
    EXPECT_TRUE(runner.ran.isEmpty()); // two quick recoveries
    EXPECT_EQ(handle(recovery, "Connection reset"), true);
    // The deep one without the right: only the DNS flush ran.
    EXPECT_EQ(runner.ran, QStringList{"resolvectl flush-caches"});
    EXPECT_TRUE(lines.contains("[Windows Network Recovery] Winsock reset requires admin privileges"));
    // The deep recovery sets the count back to 0, so the "eof" below counts as 1 again. Each of
    // the three handlings cleared the base URL once, which gives 3.
    EXPECT_EQ(recovery.errorCount("core_connection"), 0);
    EXPECT_EQ(cleared, 3);
    EXPECT_EQ(handle(recovery, "eof"), true);
    EXPECT_EQ(recovery.errorCount("core_connection"), 1);

    // With the right the flush runs; its failing exit code is the reset's line.
    auto withRight = options();
    withRight.hasAdminRight = [] { return true; };
    NetworkRecovery entitled(withRight);
    // Emptied so that the exact comparison below sees the commands of this deep recovery alone.
    runner.ran.clear();
    lines.clear();
    std::optional<bool> done;
    [](NetworkRecovery &r, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await r.deepRecovery();
    }(entitled, done);
    // `deepRecovery` is called directly here, without `handle`, so the test has to move the clock
    // itself.
    clock.advance(Clock::Duration(2000));
    EXPECT_EQ(done, true);
    // The list is compared whole, so the order counts too: the DNS flush comes before the
    // neighbour cache. The recovery is done with true although both commands exited with 1.
    EXPECT_EQ(runner.ran, (QStringList{"resolvectl flush-caches", "ip neigh flush all"}));
    EXPECT_TRUE(lines.contains("[Windows Network Recovery] Attempting to reset Winsock..."));
}

TEST_F(RecoveryTest, ErrorKindsAndOneRecoveryAtATime) {
    NetworkRecovery recovery(options());
    // `counted` is the running count after the case, not what the case adds: one recovery goes
    // through the whole table, so the order of the rows matters.
    struct Case {
        const char *error;
        bool answer;
        int counted;
    };
    // Timeouts and TLS failures are recovered without being counted, a refused connection is
    // neither recovered nor counted, and an unexpected end of file is both.
    const Case cases[] = {
        {"Operation timeout", true, 0},
        {"TLS handshake failed", true, 0},
        {"Connection refused", false, 0},
        {"Unexpected end of file", true, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(handle(recovery, c.error), c.answer) << c.error;
        EXPECT_EQ(recovery.errorCount("core_connection"), c.counted) << c.error;
    }
    // While a recovery runs, another error is counted and answered false at once.
    std::optional<bool> first;
    // The clock is left alone after this call, so the quick recovery stays suspended and the next
    // error meets it in progress.
    [](NetworkRecovery &r, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await r.quickRecovery();
    }(recovery, first);
    EXPECT_TRUE(recovery.isRecovering());
    std::optional<bool> second;
    [](NetworkRecovery &r, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await r.handleError(QStringLiteral("core_connection"), QStringLiteral("socket done"));
    }(recovery, second);
    // The answer is there without any clock step, so the call did not wait for the running
    // recovery. The count goes from the table's 1 to 2.
    EXPECT_EQ(second, false);
    EXPECT_EQ(recovery.errorCount("core_connection"), 2);
    clock.advance(Clock::Duration(500));
    EXPECT_EQ(first, true);
}

TEST_F(RecoveryTest, PeriodicCheckRecoversOnlyWhileErrorsAreRecent) {
    const QString key = QString::fromLatin1(NetworkRecovery::periodicCheckKey);
    {
        // The check runs as a job of the timer coordinator while the recovery lives.
        NetworkRecovery registered(options());
        registered.initialize();
        EXPECT_TRUE(TimerCoordinator::instance().isRegistered(key));
    }
    // The inner scope has destroyed the recovery, and its job must have gone with it, or the
    // coordinator would keep a job for an object that no longer exists.
    EXPECT_FALSE(TimerCoordinator::instance().isRegistered(key));

    // This one is not initialized, so no job is registered for it and the checks happen just where
    // the test calls `periodicCheck()`.
    NetworkRecovery recovery(options());
    EXPECT_EQ(handle(recovery, "eof"), true);
    clock.advance(std::chrono::minutes(9));
    // Handling the "eof" has already cleared the base URL once, so the test compares with this
    // snapshot instead of a fixed number.
    const int before = cleared;
    recovery.periodicCheck();
    EXPECT_TRUE(recovery.isRecovering());
    clock.advance(Clock::Duration(500));
    EXPECT_EQ(cleared, before + 1);
    // 9 and 3 minutes make 12 since the error. The check still recovered at 9 and no longer does
    // at 12, and the recovery in between did not renew the error's age.
    clock.advance(std::chrono::minutes(3)); // 12 minutes after the error
    recovery.periodicCheck();
    EXPECT_FALSE(recovery.isRecovering());
    EXPECT_EQ(cleared, before + 1);
}

TEST(WebViewEnv, ProfileFolderOnceAndTheReasonWhenUnavailable) {
    QTemporaryDir dir;
    QStringList lines;
    // The options are, in order, the base folder, the lookup of the engine, the log and the test
    // for running as root. Here the lookup finds nothing.
    WebViewEnv missing({dir.path(), [] { return std::optional<QString>(); },
                        [&](const QString &l) { lines << l; }, [] { return false; }});
    EXPECT_FALSE(missing.initialize());
    EXPECT_EQ(missing.error(), appMessages().webViewRuntimeMissing());
    EXPECT_TRUE(lines.contains(
        QStringLiteral("[WebViewEnv] ⚠️ WebView2 不可用，相关功能将降级处理")));
    int asked = 0;
    // The new lookup would succeed, but the first failure stands: `initialize()` returns false and
    // `asked` stays 0, as the lookup is not even called.
    missing.setOptions({dir.path(), [&] {
                            ++asked;
                            return std::optional<QString>(QStringLiteral("/x"));
                        }});
    EXPECT_FALSE(missing.initialize()); // no second attempt
    EXPECT_EQ(asked, 0);

    // As root the engine would run without its sandbox: no page is shown inside.
    WebViewEnv asRoot({dir.path(), [] { return std::optional<QString>(QStringLiteral("/x")); },
                       [](const QString &) {}, [] { return true; }});
    EXPECT_FALSE(asRoot.initialize());
    EXPECT_EQ(asRoot.error(), appMessages().webViewAsAdministrator());
    // A language chosen afterwards is the one the reason reads in.
    MessageLookup().load(QStringLiteral("ja"));
    // `errorText()` builds its text when it is called, so it follows the language loaded after the
    // failure.
    EXPECT_EQ(
        asRoot.errorText(),
        QStringLiteral(
            "アプリを root として実行している間はページをアプリ内に表示しません。ブラウザで開いてください"));
    // The loaded language is shared by the whole process, so later tests would otherwise get
    // Japanese messages.
    MessageLookup().load(QStringLiteral("en"));

    WebViewEnv present({dir.path(), [] { return std::optional<QString>(QStringLiteral("/x")); },
                        [](const QString &) {}, [] { return false; }});
    EXPECT_TRUE(present.initialize());
    EXPECT_EQ(present.storagePath(), QDir(dir.path()).filePath(QStringLiteral("KerravoWeb")));
    // A successful `initialize()` also creates the profile folder, below the base folder it was
    // given.
    EXPECT_TRUE(QFileInfo(present.storagePath()).isDir());
    EXPECT_FALSE(present.error());
}

} // namespace

// A command that cannot start (missing, or a file that may not be run) is
// reported as not run, so the recovery logs its error; one that runs gives
// its exit code.
TEST(CommandRunner, ACommandThatCannotStartIsReportedAsNotRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("not-a-program"));
    {
        // The content is a valid script, but a file created this way has no execute permission, so
        // that alone keeps it from starting. The scope closes the file, and so writes it out,
        // before it is used.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
    }
    for (const QString &program : {dir.filePath(QStringLiteral("missing")), plain}) {
        const auto result = test::runTask(ProcessCommandRunner().run(program, {}), 10000);
        // An empty result would mean that the task did not answer in time, which is different from
        // a command that did not start.
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->started) << program.toStdString();
        EXPECT_FALSE(result->errorOutput.isEmpty()) << program.toStdString();
    }
    const auto ran =
        test::runTask(ProcessCommandRunner().run(QStringLiteral("/bin/sh"), {"-c", "exit 3"}), 10000);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->started);
    // 3 can only come from the command itself, whereas 0 or 1 might be mistaken for a default or a
    // general failure.
    EXPECT_EQ(ran->exitCode, 3);
}
