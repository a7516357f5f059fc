// Grabs the window to PNG files for looking at by eye: the login placeholder
// and the home frame, light and dark, wide and narrow. Runs on an X server
// (xcb), where Qt Quick renders fully; elsewhere it is skipped.

#include "qml_smoke.h"

#include "l10n/message_lookup.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/dialogs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// Lets the window render its frames and finish its entrance animations.
void settle() {
    QDeadlineTimer frames(800);
    while (!frames.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString screenshotDir() {
    const QString dir = QStringLiteral(KERRAVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(ShellScreenshots, FrameInLightAndDark) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    MessageLookup().load(QStringLiteral("en"));

    struct Shot {
        const char *name;
        bool dark;
        bool loggedIn;
        QSize size;
    };
    const Shot shots[] = {
        {"login-light", false, false, {1000, 680}},     {"login-dark", true, false, {1000, 680}},
        {"home-light", false, true, {1000, 680}},       {"home-dark", true, true, {1000, 680}},
        {"home-narrow-light", false, true, {420, 640}},
    };
    for (const Shot &shot : shots) {
        Theme::instance()->setDark(shot.dark);
        SessionState::instance()->setLoggedIn(shot.loggedIn);
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        auto result = kerravo::test::loadQml(engine, QStringLiteral("shell/Main.qml"));
        auto *window = qobject_cast<QQuickWindow *>(result.root);
        ASSERT_NE(window, nullptr) << shot.name;
        window->resize(shot.size);
        if (shot.loggedIn)
            QMetaObject::invokeMethod(window, "showMessage",
                                      Q_ARG(QVariant, QStringLiteral("Signed in as demo@example.com")));
        settle();
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << shot.name;
        const QString file =
            screenshotDir() + QLatin1Char('/') + QString::fromLatin1(shot.name) + QStringLiteral(".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_TRUE(watch.problems(result).isEmpty())
            << shot.name << ": " << watch.problems(result).join('\n').toStdString();
    }
    Theme::instance()->setDark(false);
    SessionState::instance()->setLoggedIn(false);
}

namespace {
QQuickWindow *openHome(QQmlApplicationEngine &engine, kerravo::test::QmlLoadResult &result, QSize size) {
    result = kerravo::test::loadQml(engine, QStringLiteral("shell/Main.qml"));
    auto *window = qobject_cast<QQuickWindow *>(result.root);
    if (window)
        window->resize(size);
    return window;
}

void save(QQuickWindow *window, const char *name) {
    settle();
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull()) << name;
    const QString file =
        screenshotDir() + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(image.save(file)) << file.toStdString();
}
} // namespace

TEST(ShellScreenshots, DialogSideSheetPopupMenuAndTutorial) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    MessageLookup().load(QStringLiteral("en"));
    SessionState::instance()->setLoggedIn(true);

    {
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        kerravo::test::QmlLoadResult result;
        QQuickWindow *window = openHome(engine, result, {1000, 680});
        ASSERT_NE(window, nullptr);
        settle();
        auto answer = Dialogs::instance()->showTipDialog(QStringLiteral("Delete this profile?"));
        save(window, "dialog-tip");
        Dialogs::instance()->open(QStringLiteral("widgets/InputDialog.qml"),
                                  {{"title", "Keep alive interval"},
                                   {"value", "30"},
                                   {"defaultValue", "60"},
                                   {"suffixText", "Seconds"}});
        save(window, "dialog-input");
        EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
    }
    {
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        kerravo::test::QmlLoadResult result;
        QQuickWindow *window = openHome(engine, result, {1000, 680});
        ASSERT_NE(window, nullptr);
        settle();
        QQmlComponent body(&engine);
        body.setData(R"(
            import QtQuick
            import Kerravo.Ui
            Column {
                ActionTile { width: 360; title: "System proxy"; kind: "switch"; isChecked: true }
                ActionTile { width: 360; title: "Log level"; subtitle: "info"; kind: "choice" }
                ActionTile { width: 360; title: "Hosts"; kind: "page" }
            })",
                     QUrl());
        QMetaObject::invokeMethod(window, "showAdaptiveSheet", Q_ARG(QVariant, QVariant::fromValue(&body)),
                                  Q_ARG(QVariant, QStringLiteral("Settings")), Q_ARG(QVariant, QVariant()));
        save(window, "side-sheet");
        EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
    }
    {
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        kerravo::test::prepareEngine(engine);
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Kerravo.Ui
            ApplicationWindow {
                width: 1000; height: 680; visible: true
                color: Theme.surface
                PopupMenuBox {
                    id: box
                    objectName: "box"
                    x: 900; y: 20
                    ToolButton { contentItem: MaterialIcon { name: "more_vert" } }
                    popup: Component {
                        CommonPopupMenu {
                            items: [
                                { label: "Settings", icon: "settings" },
                                { label: "Providers", icon: "hub" },
                                { label: "Icon configuration", icon: "image" }
                            ]
                        }
                    }
                }
                UsageTutorialPage { x: 0; y: 0; width: 600; height: 680 }
                Component.onCompleted: Qt.callLater(function () { box.open(Qt.point(0, 20)) })
            })");
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        ASSERT_NE(window, nullptr);
        save(window, "popup-menu-and-tutorial");
        kerravo::test::QmlLoadResult none;
        EXPECT_TRUE(watch.problems(none).isEmpty()) << watch.problems(none).join('\n').toStdString();
    }
    SessionState::instance()->setLoggedIn(false);
}
