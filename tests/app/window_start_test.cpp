// The window run of the real application, offscreen in a private home: the
// services come up once each and in their order before the first frame.

#include "models/config.h"
#include "state/preferences.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

TEST(WindowStart, TheServicesComeUpOnceAndInOrderBeforeTheFirstFrame) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A panel address nobody answers on this machine: no discovery, nothing leaves it.
    env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
    env.insert(QStringLiteral("KERRAVO_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QDir(test::binDir()).filePath(QStringLiteral("kerravo")), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();

    const QStringList steps = {
        QStringLiteral("[MAIN] 初始化应用核心服务..."),
        QStringLiteral("应用初始化开始"),
        QStringLiteral("[AppInitializer] ✅ 网络Worker管理器初始化成功"),
        QStringLiteral("[AppInitializer] ✅ 优化管理器初始化成功"),
        QStringLiteral("║           应用初始化完成"),
        QStringLiteral("[MAIN] 初始化全局定时器协调中心..."),
        QStringLiteral("[MAIN] 初始化Windows退出管理器..."),
        QStringLiteral("[MAIN] 初始化Windows网络恢复服务..."),
        QStringLiteral("[MAIN] 初始化Windows WebView2环境（非阻塞）..."),
        QStringLiteral("[MAIN] 初始化网络状态检测服务..."),
        QStringLiteral("[MAIN] 初始化应用服务..."),
        QStringLiteral("[APP_INIT] 开始应用初始化..."),
        QStringLiteral("[APP_INIT] 检测到应用版本变化: null -> 1.0.2+20251013"),
        QStringLiteral("[APP_INIT] 当前BaseUrl: https://127.0.0.1:1"),
        QStringLiteral("[APP_INIT] 开始自动检测面板类型..."),
        QStringLiteral("[APP_INIT] 检测到面板类型: "),
        QStringLiteral("[APP_INIT] 应用初始化完成"),
        // The pages' services, the dashboard's node update among them.
        QStringLiteral("[MAIN] 初始化页面服务..."),
        // A first start opens at the default size (512 × 840) cut to the
        // offscreen display's 800 pixels of height, centred on it.
        QStringLiteral("[MAIN] 窗口尺寸 512x800, 位置 143,0"),
    };
    qsizetype from = 0;
    for (const QString &step : steps) {
        const qsizetype at = output.indexOf(step, from);
        ASSERT_GE(at, 0) << "missing or out of order: " << step.toStdString() << "\n" << output.toStdString();
        // Each step once.
        EXPECT_EQ(output.indexOf(step, at + step.size()), -1) << step.toStdString();
        from = at + step.size();
    }
}

} // namespace

namespace {

// The window run with a stored configuration, until the test ends it: the
// stored geometry is applied (never below the window's minimum) and kept as
// the window has it, the URL schemes are registered, and a second start's
// link reaches this run's import.
TEST(WindowStart, GeometryAndLinksReachTheRunningWindow) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString appHome = home.filePath(QStringLiteral(".local/share/Kerravo"));
    ASSERT_TRUE(QDir().mkpath(appHome));
    const QString prefsFile = QDir(appHome).filePath(QStringLiteral("shared_preferences.json"));
    {
        Config config;
        config.windowProps.width = 200;
        config.windowProps.height = 200;
        config.windowProps.left = 30;
        config.windowProps.top = 20;
        ASSERT_TRUE(Preferences(prefsFile).saveConfig(config));
    }

    QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
    const QString program = QDir(test::binDir()).filePath(QStringLiteral("kerravo"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    QByteArray output;
    const auto seen = [&](const QByteArray &text, int limitMs = 90000) {
        return test::waitForOutput(app, output, text, limitMs);
    };
    // 200 × 200 is below the minimum of 380 × 400; the position lies on the screen.
    ASSERT_TRUE(seen("[MAIN] 窗口尺寸 380x400, 位置 30,20")) << output.constData();

    // The schemes point at this executable.
    QFile entry(home.filePath(QStringLiteral(".local/share/applications/kerravo.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << output.constData();
    const QByteArray desktop = entry.readAll();
    for (const char *scheme :
         {"x-scheme-handler/clash;", "x-scheme-handler/clashmeta;", "x-scheme-handler/pelvane;"})
        EXPECT_TRUE(desktop.contains(scheme)) << desktop.constData();

    // A link opened while the window runs: the second start hands it over and
    // ends, and the running window asks whether to add the subscription.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {QStringLiteral(
                              "clash://install-config?url=https%3A%2F%2F127.0.0.1%3A1%2Fs%2Fsecret-token")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    ASSERT_TRUE(seen("[Application] 订阅链接等待确认")) << output.constData();
    EXPECT_TRUE(output.contains("onAppLink: clash://install-config")) << output.constData();
    EXPECT_FALSE(output.contains("secret-token")) << output.constData();

    // The exit saves the window settings as the window has them.
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
    const std::optional<Config> saved = Preferences(prefsFile).getConfig().value;
    ASSERT_TRUE(saved) << output.constData();
    EXPECT_EQ(saved->windowProps.width, 380);
    EXPECT_EQ(saved->windowProps.height, 400);
    EXPECT_EQ(saved->windowProps.left, 30);
    EXPECT_EQ(saved->windowProps.top, 20);
}

} // namespace
