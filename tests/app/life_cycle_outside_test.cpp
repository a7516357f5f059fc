// The real application driven from outside as a desktop session would: a
// SIGTERM at any moment of its start-up ends it with exit code 0, the log
// file a user sends holds the start-up, and a damaged preferences file leaves
// the client running and asking.

#include "models/config.h"
#include "state/preferences.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

struct Client {
    QTemporaryDir home;
    QProcess app;
    QByteArray output;

    QString appHome() const { return home.filePath(QStringLiteral(".local/share/Kerravo")); }
    QString preferencesFile() const {
        return QDir(appHome()).filePath(QStringLiteral("shared_preferences.json"));
    }

    void start(const QString &panelUrl) {
        QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KERRAVO_PANEL_URL"), panelUrl);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QDir(test::binDir()).filePath(QStringLiteral("kerravo")), {});
    }
    bool seen(const QByteArray &text, int limitMs = 90000) {
        return test::waitForOutput(app, output, text, limitMs);
    }
    void terminate() const { ::kill(static_cast<pid_t>(app.processId()), SIGTERM); }
    bool ended(int limitMs) {
        const bool done = test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, limitMs);
        output += app.readAll();
        return done;
    }
    ~Client() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    // The run's application log file (Documents/logs/app_log_*.txt).
    QString logFile() const {
        const QDir logs(home.filePath(QStringLiteral("Documents/logs")));
        const QStringList files = logs.entryList({QStringLiteral("app_log_*.txt")}, QDir::Files);
        if (files.size() != 1)
            return {};
        QFile file(logs.filePath(files.constFirst()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Filed as "[hh:mm:ss.zzz] [LEVEL] [TAG] message".
bool filed(const QString &log, const QString &level, const QString &tag, const QString &message) {
    const QRegularExpression line(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[%1\\] \\[%2\\] %3$")
            .arg(level, QRegularExpression::escape(tag), QRegularExpression::escape(message)),
        QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

TEST(LifeCycleFromOutside, ASigtermInNormalTimeEndsWithZeroAndTheLogHoldsTheStartUp) {
    Client client;
    ASSERT_TRUE(client.home.isValid());
    // A subscription whose automatic update is due and cannot be downloaded.
    {
        Config config;
        Profile stale;
        stale.id = QStringLiteral("1700000000000");
        stale.label = QStringLiteral("Stale");
        config.profiles = {stale};
        ASSERT_TRUE(QDir().mkpath(client.appHome()));
        ASSERT_TRUE(Preferences(client.preferencesFile()).saveConfig(config));
        // This process has no key to seal the address with: it is stored in
        // the clear, as an older store kept it.
        QFile file(client.preferencesFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        const qsizetype before = text.size();
        text.replace(R"(\"url\":\"\")", R"(\"url\":\"http://127.0.0.1:1/s/stale\")");
        text.replace(R"("url":"")", R"("url":"http://127.0.0.1:1/s/stale")");
        ASSERT_NE(text.size(), before) << text.constData();
        file.resize(0);
        file.write(text);
    }
    client.start(QStringLiteral("https://127.0.0.1:1"));
    ASSERT_TRUE(client.app.waitForStarted(5000));
    ASSERT_TRUE(client.seen("[CONTROLLER] 配置 Stale 更新失败")) << client.output.constData();

    client.terminate();
    ASSERT_TRUE(client.ended(30000)) << client.output.constData();
    EXPECT_EQ(client.app.exitStatus(), QProcess::NormalExit) << client.output.constData();
    EXPECT_EQ(client.app.exitCode(), 0) << client.output.constData();
    EXPECT_TRUE(client.output.contains("[Windows Exit Manager] Final exit...")) << client.output.constData();

    const QString log = client.logFile();
    ASSERT_FALSE(log.isEmpty()) << client.output.constData();
    EXPECT_TRUE(
        filed(log, QStringLiteral("INFO"), QStringLiteral("MAIN"), QStringLiteral("初始化应用核心服务...")))
        << log.toStdString();
    EXPECT_TRUE(
        filed(log, QStringLiteral("INFO"), QStringLiteral("MAIN"), QStringLiteral("初始化页面服务...")))
        << log.toStdString();
    EXPECT_TRUE(
        filed(log, QStringLiteral("INFO"), QStringLiteral("APP_INIT"), QStringLiteral("开始应用初始化...")))
        << log.toStdString();
    EXPECT_TRUE(
        filed(log, QStringLiteral("INFO"), QStringLiteral("APP_INIT"), QStringLiteral("应用初始化完成")))
        << log.toStdString();
    // The failed automatic update is an application line, and the exit's steps are filed too.
    EXPECT_TRUE(log.contains(QStringLiteral("] [APP] [CONTROLLER] 配置 Stale 更新失败: ")))
        << log.toStdString();
    EXPECT_TRUE(filed(log, QStringLiteral("INFO"), QStringLiteral("Windows Exit Manager"),
                      QStringLiteral("Final exit...")))
        << log.toStdString();
}

TEST(LifeCycleFromOutside, ASigtermWhileTheStartUpWaitsOnASilentPanelEndsTheProcessWithZero) {
    // The panel takes connections and never answers: the start-up waits on it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    Client client;
    ASSERT_TRUE(client.home.isValid());
    client.start(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    ASSERT_TRUE(client.app.waitForStarted(5000));
    ASSERT_TRUE(client.seen("[APP_INIT] 开始自动检测面板类型...")) << client.output.constData();

    QElapsedTimer sent;
    sent.start();
    client.terminate();
    ASSERT_TRUE(client.ended(20000)) << client.output.constData();
    EXPECT_EQ(client.app.exitStatus(), QProcess::NormalExit) << client.output.constData();
    EXPECT_EQ(client.app.exitCode(), 0) << client.output.constData();
    // Ended by the signal, well before the start-up's 8 s limit would let it go on.
    EXPECT_LT(sent.elapsed(), 7000) << client.output.constData();
    EXPECT_TRUE(client.output.contains("[Windows Exit Manager] Final exit...")) << client.output.constData();
    EXPECT_FALSE(client.output.contains("[MAIN] 初始化页面服务...")) << client.output.constData();
    EXPECT_FALSE(client.output.contains("Already exiting")) << client.output.constData();
}

TEST(LifeCycleFromOutside, ADamagedPreferencesFileLeavesTheClientRunningAndAsking) {
    Client client;
    ASSERT_TRUE(client.home.isValid());
    ASSERT_TRUE(QDir().mkpath(client.appHome()));
    {
        QFile damaged(client.preferencesFile());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("{broken");
    }
    client.start(QStringLiteral("https://127.0.0.1:1"));
    ASSERT_TRUE(client.app.waitForStarted(5000));
    ASSERT_TRUE(client.seen("[MAIN] ⚠️ 偏好设置无法读取，询问是否清除 (cacheCorrupt)"))
        << client.output.constData();

    // The question waits for the user; the client does not end by itself.
    EXPECT_FALSE(client.ended(3000)) << client.output.constData();
    client.terminate();
    ASSERT_TRUE(client.ended(30000)) << client.output.constData();
    EXPECT_EQ(client.app.exitCode(), 0) << client.output.constData();
}

} // namespace
