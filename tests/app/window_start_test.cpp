// The window run of the real application, offscreen in a private home: the
// services come up once each and in their order before the first frame.

#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
