// The tiles reaching the running core through the application's own
// reactions, with no set-up by the test.

#include "settings_core.h"
#include "support/quiet_platform.h"

using namespace kerravo;
using namespace kerravo::test;

namespace {

// The application's own reactions over the settings world: the core update
// and the set-up that the watchers start, run by the real AppController on
// the world's debouncer (whose manual clock a test moves on while it waits).
struct RunningApp {
    CoreEventManager events;
    std::unique_ptr<AppController> app;
    std::unique_ptr<SettingsWatcher> watchers;

    RunningApp(SettingsWorld &world, CoreController &core, ProfileStore &store, ConfigGenerator &generator) {
        AppControllerCollaborators c{.platform = test::quietPlatform()};
        c.core = &core;
        c.clock = &world.clock;
        c.debouncer = &world.debouncer;
        c.rootMounted = [] { return false; };
        connectControllerServices(
            c, AppControllerServices{*world.providers, store, generator, test::keepProfile});
        app = std::make_unique<AppController>(std::move(c));
        WatcherSeams seams{
            .savePreferencesDebounce = [] {},
            .updateGroupsDebounce = [] {},
            .applyProfile = [] {},
            .updateClashConfigDebounce = [a = app.get()] { a->updateClashConfigDebounce(); },
            .setupClashConfigDebounce = [a = app.get()] { a->setupClashConfigDebounce(); },
            .coreLost = [a = app.get()] { a->coreLost(); },
            .startCheckDebounce = [] {},
            .setCoreLogs = [](bool) {},
            .coreController = &core,
            .eventManager = &events,
            .clock = &world.clock,
        };
        watchers = std::make_unique<SettingsWatcher>(*world.providers, seams);
    }
};

// An HTTP server for the core's own downloads: answers an empty provider
// and keeps each request's User-Agent.
struct DownloadOrigin {
    QTcpServer server;
    QList<QByteArray> agents;
    DownloadOrigin() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, head] {
                    *head += s->readAll();
                    if (!head->contains("\r\n\r\n"))
                        return;
                    static const QRegularExpression agent(QStringLiteral("\r\nUser-Agent: ([^\r]*)\r\n"),
                                                          QRegularExpression::CaseInsensitiveOption);
                    agents << agent.match(QString::fromLatin1(*head)).captured(1).toLatin1();
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nproxies: []\n");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/p.yaml").arg(server.serverPort()); }
};

} // namespace

// Set up once; from then on every tile of the ports dialog and the General
// page reaches the running core by the application's own reactions (the core
// update, for the hosts a new set-up), with no set-up by the test: listeners
// open, move and close, the keep-alive, the agent, the geosite loader and the
// program look-up change.
TEST_F(SettingsCoreInNamespace, TheTilesActOnTheRunningCoreAtOnce) {
    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");
    Origin origin;
    Holder holder;
    DownloadOrigin downloads;
    writeProfile(
        {{"proxies", json::array()},
         {"proxy-providers",
          {{"fetched", {{"type", "http"}, {"url", downloads.url().toStdString()}, {"interval", 3600}}}}},
         {"rules", {"MATCH,DIRECT"}}});
    // A geosite file big enough that a copy kept in memory shows.
    constexpr qint64 bigList = 48LL * 1024 * 1024;
    {
        std::vector<GeoSiteDomain> domains;
        for (int i = 0; i < 48; ++i)
            domains.push_back(
                {GeoSiteDomain::full, QString(1024 * 1024 - 16, QLatin1Char(char('a' + i % 26)))});
        QFile geo(QDir(paths.homeDirPath()).filePath(QStringLiteral("GEOSITE.dat")));
        ASSERT_TRUE(geo.open(QIODevice::WriteOnly));
        const QByteArray bytes = geoSiteList({{QStringLiteral("filler"), domains}});
        ASSERT_GE(bytes.size(), bigList - 1024 * 1024);
        geo.write(bytes);
    }
    PortsDialogState dialog;
    dialog.setUp();
    dialog.setText(0, QStringLiteral("7830"));
    ASSERT_TRUE(dialog.submit());
    apply();
    ASSERT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:7830")))
        << lines.join('\n').toStdString();

    RunningApp running(*world, *controller, *store, *generator);
    const auto until = [&](const std::function<bool()> &done) {
        return waitAdvancing(world->clock, done, 30000);
    };
    // The debounced update was asked for (the watchers hear of a change on
    // the next turn of the loop), ran and the core answered it.
    const auto updated = [&] {
        return until([&] { return world->debouncer.isPending(FunctionTag::updateClashConfig); }) &&
               until([&] {
                   return !world->debouncer.isPending(FunctionTag::updateClashConfig) &&
                          !world->providers->loadingProvider().state();
               });
    };
    const auto setUps = [&] { return lines.count(QStringLiteral("configuration set up")); };
    const int setUpsBefore = setUps();

    // The dialog's other four ports open...
    dialog.setUp();
    const QStringList ports{"7830", "7831", "7832", "7833", "7834"};
    for (int i = 0; i < ports.size(); ++i)
        dialog.setText(i, ports[i]);
    ASSERT_TRUE(dialog.submit());
    for (const char *line :
         {"http port listening at 127.0.0.1:7831", "socks port listening at 127.0.0.1:7832",
          "redir port listening at 127.0.0.1:7833", "tproxy port listening at 127.0.0.1:7834"})
        EXPECT_TRUE(until([&] { return lines.contains(QString::fromLatin1(line)); }))
            << line << "\n"
            << lines.join('\n').toStdString();
    EXPECT_TRUE(
        curl({"-x", "http://127.0.0.1:7831", QStringLiteral("http://127.0.0.1:%1/http").arg(origin.port())}));
    EXPECT_TRUE(origin.requests.contains("GET /http HTTP/1.1"));
    // ...move and close.
    dialog.setUp();
    dialog.setText(1, QStringLiteral("7841"));
    dialog.setText(2, QStringLiteral("0"));
    dialog.setText(4, QStringLiteral("7844"));
    ASSERT_TRUE(dialog.submit());
    for (const char *line : {"http port listening at 127.0.0.1:7841", "socks port closed",
                             "tproxy port listening at 127.0.0.1:7844"})
        EXPECT_TRUE(until([&] { return lines.contains(QString::fromLatin1(line)); }))
            << line << "\n"
            << lines.join('\n').toStdString();
    EXPECT_TRUE(accepts(7841));
    EXPECT_TRUE(accepts(7833));
    for (const quint16 closed : {7831, 7832, 7834})
        EXPECT_FALSE(accepts(closed)) << closed;
    EXPECT_TRUE(accepts(7830));

    // The keep-alive interval of new connections, on both legs.
    general.change("keepAliveInterval", "9");
    ASSERT_TRUE(updated());
    {
        std::unique_ptr<QTcpSocket> tunnel = socksTunnel(7830, holder.server.serverPort());
        ASSERT_TRUE(tunnel);
        const auto [client, outbound] = keepAliveTimers(*ns, 7830, holder.server.serverPort());
        for (const double timer : {client, outbound}) {
            EXPECT_GT(timer, 3);
            EXPECT_LE(timer, 9);
        }
    }

    // The program behind a connection is named only while the tile is on.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const auto processOfHeld = [&] {
        std::unique_ptr<QTcpSocket> tunnel = socksTunnel(7830, holder.server.serverPort());
        if (!tunnel)
            return QStringLiteral("no tunnel");
        // The connection is listed once the core has taken it.
        std::optional<QString> process;
        waitUntil([&] {
            const auto connections = runTask(controller->fetchConnections(), 20000).value_or(std::nullopt);
            for (const TrackerInfo &t : connections.value_or(QList<TrackerInfo>{}))
                if (t.metadata.destinationPort == QString::number(holder.server.serverPort()) &&
                    t.metadata.sourcePort == QString::number(tunnel->localPort()))
                    process = t.metadata.process;
            return process.has_value();
        });
        return process.value_or(QStringLiteral("no connection"));
    };
    general.change("findProcessMode", false);
    ASSERT_TRUE(updated());
    EXPECT_EQ(processOfHeld(), QString());
    general.change("findProcessMode", true);
    ASSERT_TRUE(updated());
    EXPECT_EQ(processOfHeld(), QFileInfo(self).fileName());

    // The agent of the core's own downloads, and the core's own again once
    // the tile is back on its default.
    const QString agent = settings::generalRows(settings::SettingsSnapshot{})[1].options.value(1);
    ASSERT_FALSE(agent.isEmpty());
    general.change("globalUa", agent);
    ASSERT_TRUE(updated());
    downloads.agents.clear();
    EXPECT_EQ(runTask(controller->updateExternalProvider(QStringLiteral("fetched")), 20000),
              std::optional<QString>(QString()));
    EXPECT_EQ(downloads.agents, QList<QByteArray>{agent.toUtf8()});
    general.change("globalUa", QStringLiteral(""));
    ASSERT_TRUE(updated());
    downloads.agents.clear();
    runTask(controller->updateExternalProvider(QStringLiteral("fetched")), 20000);
    ASSERT_EQ(downloads.agents.size(), 1);
    EXPECT_NE(downloads.agents[0], agent.toUtf8());
    EXPECT_FALSE(downloads.agents[0].isEmpty());

    // The geosite loader: the standard one keeps the file in memory, the
    // low-memory one does not.
    const auto memory = [&] { return runTask(controller->getMemory(), 20000).value_or(0); };
    const qint64 conservative = memory();
    general.change("geodataLoader", false);
    ASSERT_TRUE(updated());
    const qint64 standard = memory();
    EXPECT_GT(standard - conservative, bigList * 3 / 4) << conservative << " " << standard;
    general.change("geodataLoader", true);
    ASSERT_TRUE(updated());
    EXPECT_LT(memory(), standard - bigList * 3 / 4);

    // The test address becomes the core's own, for tests that name none.
    general.change("testUrl", QStringLiteral("http://127.0.0.1:%1/core-default").arg(origin.port()));
    ASSERT_TRUE(updated());
    const Delay delay = runTask(controller->asyncTestDelay(QString(), "DIRECT"), 20000).value_or(Delay{});
    EXPECT_GT(delay.value.value_or(0), 0);
    EXPECT_TRUE(origin.requests.contains("GET /core-default HTTP/1.1"))
        << origin.requests.join('|').toStdString();

    // None of this was a set-up; the hosts are, by the application's own reaction.
    EXPECT_EQ(setUps(), setUpsBefore);
    SettingsEditorPageState hosts;
    hosts.setField("hosts");
    hosts.setUp();
    hosts.changeEntries({QVariantMap{{"key", "hosted.lab"}, {"value", "127.0.0.1"}}});
    ASSERT_TRUE(until([&] { return setUps() == setUpsBefore + 1; })) << lines.join('\n').toStdString();
    EXPECT_TRUE(curl(
        {"-x", "http://127.0.0.1:7841", QStringLiteral("http://hosted.lab:%1/by-name").arg(origin.port())}));
    EXPECT_TRUE(origin.requests.contains("GET /by-name HTTP/1.1")) << origin.requests.join('|').toStdString();
}
