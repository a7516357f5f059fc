// The real `kerravo --headless` in a private home: it leaves the desktop's
// system proxy alone, a termination signal ends it with 0, and a second
// start while it runs hands over and ends.

#include "support/headless_fixture.h"

#include <QFile>

#include <csignal>

using namespace kerravo;

namespace {

class HeadlessExitTest : public test::HeadlessFixture {
protected:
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
    EXPECT_FALSE(QFile::exists(envFile));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    output += first.readAllStandardOutput();
    EXPECT_TRUE(output.contains("[HEADLESS] stopped")) << output.constData();
    EXPECT_EQ(gsettings(QStringLiteral("mode")), before);
    EXPECT_FALSE(QFile::exists(envFile));
    EXPECT_FALSE(QFile::exists(QDir(appHome()).filePath(QStringLiteral("system-proxy.json"))));
}

TEST_F(HeadlessExitTest, SecondStartHandsOverAndEndsWhileTheFirstRuns) {
    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    start(second);
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_FALSE(second.readAllStandardOutput().contains("mixed port listening"));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
}

} // namespace
