// The lock one helper of a user holds while it runs, with the real helper
// program: a lock whose helper was killed is taken over even while something
// else still holds the file, a running helper keeps it, and a helper asked to
// quit hands it to the next one started at once, as a sign-out and a sign-in
// with TUN on do.

#include "core/helper_client.h"
#include "core/helper_protocol.h"
#include "support/peer_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

struct HelperLockTest : ::testing::Test {
    QTemporaryDir config;
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    QString corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));

    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()); }
    void TearDown() override {
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    static QString lockPath() { return helperprotocol::defaultTokenFile() + QStringLiteral(".lock"); }
    static qint64 namedHolder() {
        QFile file(lockPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    static bool answers(quint16 port) {
        HelperClient client(port);
        return test::runTask(client.ping(), 5000).value_or(false);
    }
    // A helper that ends by itself: its exit code and what it said.
    std::pair<int, QByteArray> refusedHelper() {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(test::PeerProcess::binPath(QStringLiteral("KerravoHelperService")),
                     {"--port", "0", "--core", corePath});
        if (!helper.waitForStarted(5000) ||
            !test::waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 15000)) {
            helper.kill();
            helper.waitForFinished(3000);
            return {-1, helper.readAll()};
        }
        return {helper.exitCode(), helper.readAll()};
    }
};

} // namespace

TEST_F(HelperLockTest, AKilledHelpersLockIsTakenOverARunningHelperKeepsItAndAQuittingOneHandsItOn) {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        GTEST_SKIP() << "flock (util-linux) is not installed";
    test::PeerProcess first;
    ASSERT_TRUE(first.startHelper(corePath));
    EXPECT_EQ(namedHolder(), first.process.processId());

    // Killed, while another process keeps the file locked (as one that was
    // left with the helper's descriptor would).
    ::kill(static_cast<pid_t>(first.process.processId()), SIGKILL);
    ASSERT_TRUE(first.process.waitForFinished(5000));
    // It waits for the lock rather than give up at once: the killed helper's
    // end (slower in a sanitized build) may not have let it go yet.
    QProcess leftover;
    leftover.start(QStringLiteral("flock"), {lockPath(), "sleep", "60"});
    ASSERT_TRUE(leftover.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([&] {
        return QProcess::execute(QStringLiteral("flock"), {"--nonblock", lockPath(), "true"}) != 0;
    })) << "the stand-in does not hold the lock";

    test::PeerProcess second;
    ASSERT_TRUE(second.startHelper(corePath)) << "the helper did not take the stale lock over";
    EXPECT_EQ(namedHolder(), second.process.processId());
    EXPECT_TRUE(answers(second.port));

    // A second helper while that one runs: it keeps the lock, the new one ends.
    const auto [code, said] = refusedHelper();
    EXPECT_EQ(code, 1) << said.constData();
    EXPECT_TRUE(said.contains(QByteArray("another helper of this user runs (process ") +
                              QByteArray::number(second.process.processId())))
        << said.constData();
    EXPECT_EQ(namedHolder(), second.process.processId());

    // Asked to quit, and the next helper started at once: it waits for the
    // lock and runs.
    HelperClient client(second.port);
    ASSERT_TRUE(test::runTask(client.quit(), 5000).value_or(false));
    test::PeerProcess third;
    ASSERT_TRUE(third.startHelper(corePath)) << "the next helper gave up while the last one ended";
    EXPECT_TRUE(second.process.state() == QProcess::NotRunning || second.process.waitForFinished(5000));
    EXPECT_EQ(namedHolder(), third.process.processId());
    EXPECT_TRUE(answers(third.port));

    leftover.kill();
    leftover.waitForFinished(3000);
}
