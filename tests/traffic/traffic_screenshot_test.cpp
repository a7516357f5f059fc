// Grabs the traffic pages to PNG files for looking at by eye, light and
// dark. Needs a real X server (run under xvfb-run); skips itself without one.

#include "support/qml_smoke.h"
#include "traffic_world.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

TEST(TrafficScreenshots, PagesInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *page : {"traffic/ConnectionsView", "traffic/RequestsView", "traffic/LogsView",
                             "traffic/ResourcesView", "traffic/LogViewerPage"}) {
        for (const bool dark : {false, true}) {
            test::World world;
            QFile geo(QDir(world.dir.path()).filePath("GEOIP.dat"));
            geo.open(QIODevice::WriteOnly);
            geo.write(QByteArray(3 << 20, 'x'));
            geo.close();
            test::ThemeScope theme(dark);
            test::QmlUi ui;
            ASSERT_NE(ui.openPage(QStringLiteral("pages/%1.qml").arg(QLatin1String(page)), {900, 640}),
                      nullptr)
                << page << ": " << ui.report();
            test::renderFrames(1200, &world.clock);
            EXPECT_TRUE(ui.saveScreenshot(
                QStringLiteral("traffic-%1-%2")
                    .arg(QString::fromLatin1(page).section('/', 1).toLower(), test::themeName(dark))))
                << page;
            EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
        }
    }
}
