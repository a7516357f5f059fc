// The real `kerravo --headless` in a private home: a termination signal
// takes the system proxy off before the process ends with 0, and a second
// start while it runs hands over and ends.

#include "models/config.h"
#include "state/preferences.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

class HeadlessExitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    void TearDown() override {
        for (QProcess *p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    // The system proxy these runs switch is a settings file of this home.
    QProcessEnvironment environment() const { return test::privateDesktopEnvironment(home.path()); }
    // The application home of a run with this environment.
    QString appHome() const { return home.filePath(QStringLiteral(".local/share/Kerravo")); }

    // The stored configuration: the system proxy switched on, a mixed port.
    void storeConfig(int port) {
        ASSERT_TRUE(QDir().mkpath(appHome()));
        Config config;
        config.networkProps.systemProxy = true;
        config.patchClashConfig.mixedPort = port;
        Preferences preferences(QDir(appHome()).filePath(QStringLiteral("shared_preferences.json")));
        ASSERT_TRUE(preferences.saveConfig(config));
    }

    void start(QProcess &p) {
        p.setProgram(QDir(test::binDir()).filePath(QStringLiteral("kerravo")));
        p.setArguments({QStringLiteral("--headless")});
        p.setProcessEnvironment(environment());
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // Starts the first run on a free mixed port: a port another program holds
    // fails the start (exit 1), and the next candidate is tried.
    bool startListening() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            port = freePort();
            storeConfig(port);
            start(first);
            output.clear();
            // A loaded machine starts the core slowly: the run's own retries
            // of the listener come first.
            const bool up = test::waitUntil(
                [&] {
                    output += first.readAllStandardOutput();
                    return output.contains("mixed port listening") || first.state() == QProcess::NotRunning;
                },
                90000);
            if (up && output.contains("mixed port listening"))
                return true;
            // Never start the next attempt over a run still going.
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished(5000);
            }
        }
        return false;
    }

    // A port below the ephemeral range (so no outgoing connection of this
    // busy machine takes it meanwhile) that nothing listens on now.
    static int freePort() {
        for (;;) {
            const int candidate = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(12000));
            QTcpServer probe;
            if (probe.listen(QHostAddress::Any, static_cast<quint16>(candidate)))
                return candidate;
        }
    }

    QString gsettings(const QString &key) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("gsettings"),
                {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), key});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString gsettings(const QString &schema, const QString &key) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir home;
    QProcess first;
    QProcess second;
    QByteArray output;
    int port = 0;
};

TEST_F(HeadlessExitTest, SigtermTakesTheSystemProxyOffAndEndsWithZero) {
    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    const QString envFile = QDir(appHome()).filePath(QStringLiteral("proxy.env"));
    // The system proxy follows the running listeners.
    ASSERT_TRUE(test::waitUntil([&] {
        return gsettings(QStringLiteral("mode")) == QStringLiteral("'manual'");
    })) << first.readAllStandardError().constData();
    EXPECT_EQ(gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")),
              QString::number(port));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    output += first.readAllStandardOutput();
    EXPECT_TRUE(output.contains("[HEADLESS] stopped")) << output.constData();
    EXPECT_EQ(gsettings(QStringLiteral("mode")), QStringLiteral("'none'"))
        << output.constData() << first.readAllStandardError().constData();
    EXPECT_FALSE(QFile::exists(envFile));
    EXPECT_FALSE(QFile::exists(QDir(appHome()).filePath(QStringLiteral("system-proxy.json"))));
}

TEST_F(HeadlessExitTest, SecondStartHandsOverAndEndsWhileTheFirstRuns) {
    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    // The proxy is on before the signal: a stop queued behind a start still
    // writing its settings would share the exit step's time limit with it.
    ASSERT_TRUE(test::waitUntil([&] {
        return gsettings(QStringLiteral("mode")) == QStringLiteral("'manual'");
    })) << first.readAllStandardError().constData();
    start(second);
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_FALSE(second.readAllStandardOutput().contains("mixed port listening"));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitCode(), 0);
    // The exit's log says which step, if any, ran out of time.
    EXPECT_EQ(gsettings(QStringLiteral("mode")), QStringLiteral("'none'"))
        << first.readAll().constData() << first.readAllStandardError().constData();
}

} // namespace
