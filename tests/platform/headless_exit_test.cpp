// The real `kerravo --headless` in a private home: it leaves the desktop's
// system proxy alone, a termination signal ends it with 0, and a second
// start while it runs hands over and ends; without a current profile no port
// listens.

#include "support/headless_fixture.h"

#include <QFile>
#include <QTcpSocket>

#include <csignal>

using namespace kerravo;

namespace {

class HeadlessExitTest : public test::HeadlessFixture {
protected:
    // Reads with the private home's environment. A text value keeps the quotes gsettings prints
    // around it, and a missing tool or schema gives an empty string, so a caller compares two
    // readings rather than expecting a fixed word.
    QString gsettings(const QString &key) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("gsettings"),
                {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), key});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
};

TEST_F(HeadlessExitTest, TheSystemProxyIsLeftAloneAndSigtermEndsWithZero) {
    const QString before = gsettings(QStringLiteral("mode"));
    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    const QString envFile = QDir(appHome()).filePath(QStringLiteral("proxy.env"));
    // The system proxy is the window's business, not the headless run's.
    EXPECT_EQ(gsettings(QStringLiteral("mode")), before);
    // Checked while the client runs and again after the stop, as either phase could write the
    // file.
    EXPECT_FALSE(QFile::exists(envFile));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    // A process killed by the default action of SIGTERM would report CrashExit, so this shows that
    // the signal was handled.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    // Reading drains the pipe, so the rest is added to the output gathered so far rather than put
    // in its place.
    output += first.readAllStandardOutput();
    EXPECT_TRUE(output.contains("[HEADLESS] stopped")) << output.constData();
    EXPECT_EQ(gsettings(QStringLiteral("mode")), before);
    EXPECT_FALSE(QFile::exists(envFile));
    EXPECT_FALSE(QFile::exists(QDir(appHome()).filePath(QStringLiteral("system-proxy.json"))));
}

TEST_F(HeadlessExitTest, SecondStartHandsOverAndEndsWhileTheFirstRuns) {
    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    // The second start must come after the first one listens; otherwise there might be no running
    // client to hand over to.
    start(second);
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    // An exit code of 0 alone would not tell a hand-over from a start that opened its own port and
    // then ended.
    EXPECT_FALSE(second.readAllStandardOutput().contains("mixed port listening"));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
}

TEST_F(HeadlessExitTest, WithoutACurrentProfileTheCoreIsSetUpEmptyAndNoPortListens) {
    // A port is set although nothing should listen on it, so that the connection attempt below has
    // a known address to try.
    port = test::freePort();
    storeConfig(port, false);
    start(first);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output += first.readAllStandardOutput();
            // Stopping when the process ends makes an early crash fail at once instead of after 90
            // s; the assertion after the wait tells the two cases apart.
            return output.contains("no current profile") || first.state() == QProcess::NotRunning;
        },
        90000))
        << output.constData();
    ASSERT_TRUE(output.contains("[HEADLESS] no current profile: the core runs without a configuration and no "
                                "port listens"))
        << output.constData() << first.readAllStandardError().constData();
    // The core answered the set-up from an empty document and holds no port.
    QFile generated(QDir(appHome()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
    EXPECT_EQ(generated.readAll().trimmed(), "{}");
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_FALSE(probe.waitForConnected(3000));
    // A refused connection shows that nothing holds the port; a time-out would make
    // waitForConnected false as well.
    EXPECT_EQ(probe.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_FALSE(output.contains("mixed port listening"));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
}

} // namespace
