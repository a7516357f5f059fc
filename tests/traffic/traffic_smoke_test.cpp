#include "../ui/qml_smoke.h"

#include "l10n/message_lookup.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/manual_clock.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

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

TrackerInfo tracker(const QString &id, const QString &host) {
    TrackerInfo t;
    t.id = id;
    t.metadata.network = "tcp";
    t.metadata.host = host;
    t.metadata.destinationIP = "93.184.216.34";
    t.metadata.destinationPort = "443";
    t.metadata.process = "curl";
    t.upload = 2048;
    t.download = 5 * 1024 * 1024;
    t.chains = {"node-1", "Proxy"};
    return t;
}

struct World {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Throttler throttler{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> providers;
    DiagnosticLogger diagnostic{DiagnosticLogger::Options{&clock, nullptr, dir.filePath("documents")}};

    World() {
        MessageLookup().load(QStringLiteral("en"));
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        providers->requestsProvider().setValue(
            BoundedList<TrackerInfo>(100, {tracker("r1", "example.com"), tracker("r2", "")}));
        providers->logsProvider().setValue(BoundedList<Log>(
            100, {{LogLevel::info, "started", "2026-01-01 08:00:00"},
                  {LogLevel::error, "dial tcp 127.0.0.1:9: connection refused", "2026-01-01 08:00:01"}}));
        diagnostic.log("Smoke", "one entry");
        TrafficServices s;
        s.clock = &clock;
        s.throttler = &throttler;
        s.providers = providers.get();
        s.diagnostic = &diagnostic;
        s.fetchConnections = []() -> QCoro::Task<std::optional<QList<TrackerInfo>>> {
            co_return QList<TrackerInfo>{tracker("c1", "example.com"), tracker("c2", "")};
        };
        s.homeDir = [this] { return dir.path(); };
        TrafficServices::setCurrentForTest(s);
    }
    ~World() { TrafficServices::setCurrentForTest(TrafficServices{}); }
};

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
