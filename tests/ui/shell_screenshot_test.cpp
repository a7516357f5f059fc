// Grabs the window to PNG files for looking at by eye: the login placeholder
// and the home frame, light and dark, wide and narrow. Runs on an X server
// (xcb), where Qt Quick renders fully; elsewhere it is skipped.

#include "qml_smoke.h"

#include "l10n/message_lookup.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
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
