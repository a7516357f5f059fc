// Grabs the traffic pages to PNG files for looking at by eye, light and
// dark. Needs a real X server (run under xvfb-run); skips itself without one.

#include "../ui/qml_smoke.h"
#include "traffic_world.h"

#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

void settle(ManualClock &clock, int ms) {
    QDeadlineTimer frames(ms);
    while (!frames.hasExpired()) {
        clock.advance(Clock::Duration(20));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QString screenshotDir() {
    const QString dir = QStringLiteral(KERRAVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(TrafficScreenshots, PagesInLightAndDark) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    for (const char *page : {"proxies/ConnectionsView", "proxies/RequestsView", "proxies/LogsView",
                             "proxies/ResourcesView", "traffic/LogViewerPage"}) {
        for (const bool dark : {false, true}) {
            test::World world;
            QFile geo(QDir(world.dir.path()).filePath("GEOIP.dat"));
            geo.open(QIODevice::WriteOnly);
            geo.write(QByteArray(3 << 20, 'x'));
            geo.close();
            Theme::instance()->setDark(dark);
            QQmlApplicationEngine engine;
            test::QmlProblemWatch watch(engine);
            test::prepareEngine(engine);
            engine.loadData(
                QStringLiteral(
                    "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport "
                    "Kerravo.Ui\n"
                    "ApplicationWindow { width: 900; height: 640; visible: true; "
                    "color: Theme.surface; Material.theme: Theme.dark ? Material.Dark : Material.Light; "
                    "Material.accent: Theme.primary; StackView { id: stack; anchors.fill: parent; "
                    "initialItem: \"qrc:/Kerravo/Ui/pages/%1.qml\" } }")
                    .arg(QString::fromLatin1(page))
                    .toUtf8());
            ASSERT_FALSE(engine.rootObjects().isEmpty()) << page;
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
            ASSERT_NE(window, nullptr);
            settle(world.clock, 1200);
            const QImage image = window->grabWindow();
            ASSERT_FALSE(image.isNull());
            const QString file =
                screenshotDir() + QStringLiteral("/traffic-%1-%2.png")
                                      .arg(QString::fromLatin1(page).section('/', 1).toLower(),
                                           dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(image.save(file)) << file.toStdString();
            const test::QmlLoadResult none;
            EXPECT_TRUE(watch.problems(none).isEmpty())
                << page << ": " << watch.problems(none).join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}
