#include "qml_smoke.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

TEST(ShellSmoke, MainWindowLoadsWithoutQmlProblems) {
    QQmlApplicationEngine engine;
    const auto result = kerravo::test::loadQml(engine, QStringLiteral("shell/Main.qml"));
    EXPECT_TRUE(result.problems.isEmpty()) << result.problems.join('\n').toStdString();
    auto *window = qobject_cast<QQuickWindow *>(result.root);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Kerravo"));
    EXPECT_EQ(window->minimumSize(), QSize(380, 400));
}
