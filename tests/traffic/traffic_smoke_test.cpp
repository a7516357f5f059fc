#include "../ui/qml_smoke.h"

#include "traffic_world.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::World;

namespace {

void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

TEST(TrafficSmoke, PagesShowTheirRowsWithoutQmlProblemsInBothThemes) {
    struct Page {
        const char *path;
        const char *row; // an item a filled page shows
    };
    for (const bool dark : {false, true}) {
        Theme::instance()->setDark(dark);
        for (const Page &p : {Page{"pages/proxies/ConnectionsView.qml", "connectionAddress"},
                              Page{"pages/proxies/RequestsView.qml", "connectionAddress"},
                              Page{"pages/proxies/LogsView.qml", "logPayload"},
                              Page{"pages/proxies/ResourcesView.qml", "geoUrl"},
                              Page{"pages/traffic/LogViewerPage.qml", "viewerText"}}) {
            World world;
            QQmlApplicationEngine engine;
            test::QmlProblemWatch watch(engine);
            auto result = test::loadQml(engine, QString::fromLatin1(p.path));
            auto *page = qobject_cast<QQuickItem *>(result.root);
            ASSERT_NE(page, nullptr) << p.path;
            // In a window, so the lists lay out and make their rows.
            QQuickWindow window;
            window.resize(720, 640);
            page->setParentItem(window.contentItem());
            page->setSize({720, 640});
            window.show();
            settle();
            QQuickItem *row = findItem(page, QString::fromLatin1(p.row));
            ASSERT_NE(row, nullptr) << p.path;
            EXPECT_TRUE(row->isVisible()) << p.path;
            EXPECT_TRUE(watch.problems(result).isEmpty()) << p.path << "\n"
                                                          << watch.problems(result).join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}

TEST(TrafficSmoke, DialogsAndTheDetailLoadWithoutQmlProblems) {
    World world;
    for (const char *path : {"pages/traffic/UrlEditDialog.qml", "pages/traffic/LogDetailDialog.qml",
                             "pages/traffic/ConnectionDetailView.qml"}) {
        QQmlApplicationEngine engine;
        test::QmlProblemWatch watch(engine);
        auto result = test::loadQml(engine, QString::fromLatin1(path));
        ASSERT_NE(result.root, nullptr) << path;
        settle();
        EXPECT_TRUE(watch.problems(result).isEmpty()) << path << "\n"
                                                      << watch.problems(result).join('\n').toStdString();
    }
}
