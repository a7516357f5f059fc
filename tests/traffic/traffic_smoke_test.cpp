/*
 * Loads the traffic pages, dialogs and detail view as real QML against a `World`, and fails when
 * one does not come up, lacks an expected item or text, or leaves QML problems. Each test makes
 * its `World` before its `QmlUi`, so the services exist while the QML loads and outlive it. Events
 * are processed between loading and checking, which gives delegates and bindings time to settle.
 */
#include "support/qml_smoke.h"
#include "traffic_world.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::World;

TEST(TrafficSmoke, PagesShowTheirRowsWithoutQmlProblemsInBothThemes) {
    struct Page {
        const char *path;
        const char *row; // an item a filled page shows
    };
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        for (const Page &p : {Page{"pages/traffic/ConnectionsView.qml", "connectionAddress"},
                              Page{"pages/traffic/RequestsView.qml", "connectionAddress"},
                              Page{"pages/traffic/LogsView.qml", "logPayload"},
                              Page{"pages/traffic/ResourcesView.qml", "geoUrl"},
                              Page{"pages/traffic/LogViewerPage.qml", "viewerText"}}) {
            // A new `World` and `QmlUi` for each page keep one page's problems and state from
            // showing up under the next page's name.
            World world;
            test::QmlUi ui;
            // In a window, so the lists lay out and make their rows.
            QQuickItem *page = ui.openInWindow(QString::fromLatin1(p.path), {720, 640});
            ASSERT_NE(page, nullptr) << p.path << "\n" << ui.report();
            test::processEvents(10);
            QQuickItem *row = ui.item(QString::fromLatin1(p.row));
            ASSERT_NE(row, nullptr) << p.path;
            EXPECT_TRUE(row->isVisible()) << p.path;
            EXPECT_TRUE(ui.problems().isEmpty()) << p.path << "\n" << ui.report();
        }
    }
}

TEST(TrafficSmoke, ALanguageChangeRedrawsTheLogViewer) {
    MessageLookup().load(QStringLiteral("en"));
    World world;
    test::QmlUi ui;
    QQuickItem *page = ui.openInWindow(QStringLiteral("pages/traffic/LogViewerPage.qml"), {720, 640});
    ASSERT_NE(page, nullptr) << ui.report();
    test::processEvents(10);
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Diagnostic Logs")));
    {
        // The page stays open throughout, so its text has to follow the language both when the
        // scope begins and when it ends. Checking that the English title is gone catches a page
        // that shows both.
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        test::processEvents(10);
        EXPECT_TRUE(test::showsText(page, QStringLiteral("诊断日志")));
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Diagnostic Logs")));
    }
    test::processEvents(10);
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Diagnostic Logs")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(TrafficSmoke, DialogsAndTheDetailLoadWithoutQmlProblems) {
    World world;
    for (const char *path : {"pages/traffic/UrlEditDialog.qml", "pages/traffic/LogDetailDialog.qml",
                             "pages/traffic/ConnectionDetailView.qml"}) {
        // The files share one `World`, but a new `QmlUi` for each ties the problems printed to the
        // path named.
        test::QmlUi ui;
        ASSERT_NE(ui.open(QString::fromLatin1(path)), nullptr) << path;
        test::processEvents(10);
        EXPECT_TRUE(ui.problems().isEmpty()) << path << "\n" << ui.report();
    }
}
