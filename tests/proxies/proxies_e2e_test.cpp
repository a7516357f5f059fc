// The proxies page against the real core program: a served subscription is
// downloaded and applied, the page lists its groups, the current group's
// delay test goes through a live node to a local test address, a tapped
// node becomes the group's choice in the core, and the providers sheet
// lists the subscription's provider and has the core fetch it again.

#include "profiles/real_core.h"
#include "support/no_panel.h"

#include "l10n/message_lookup.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/groups_parser.h"
#include "state/preferences.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"
#include "support/quiet_services.h"
#include "support/state_world.h"
#include "ui/pages/proxies/providers_model.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/proxies/proxies_page_state.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/pages/proxies/proxies_tab_model.h"
#include "ui/pages/proxies/proxy_group_grid_model.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// A live node: an HTTP proxy that opens each CONNECT tunnel to its target
// and pipes both ways.
class TunnelProxy {
public:
    // Port 0 lets the system pick a free port, which port() then reports. One newConnection signal
    // may stand for several waiting clients, so the loop takes them until none is left.
    TunnelProxy() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *client = server_.nextPendingConnection())
                serve(client);
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int tunnels() const { return tunnels_; }

private:
    // Works in two stages on one client: it collects the request head, then opens an upstream
    // socket and copies bytes between the two. The steps are signal handlers, so nothing here
    // blocks the thread, which the test and its HTTP server also use.
    void serve(QTcpSocket *client) {
        // The head may arrive in pieces, so the buffer outlives this call and is shared by later
        // readyRead signals; it is freed with the client.
        auto *head = new QByteArray;
        QObject::connect(client, &QObject::destroyed, [head] { delete head; });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
            // Once the tunnel is being opened the bytes belong to the target, and reading them
            // here would take them from the handler that forwards them.
            if (client->property("upstream").isValid())
                return;
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
            if (line.size() < 2 || line[0] != "CONNECT") {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const QByteArray target = line[1];
            const qsizetype colon = target.lastIndexOf(':');
            // The client is the parent, so deleting it after it disconnects deletes the upstream
            // socket too.
            auto *upstream = new QTcpSocket(client);
            client->setProperty("upstream", true);
            ++tunnels_;
            // Skips the four bytes that end the head; what follows was sent early by the client
            // and belongs to the target.
            const QByteArray rest = head->mid(end + 4);
            QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                // `rest` goes first because it arrived first; then come the bytes that waited in
                // the client's buffer while the upstream was connecting.
                if (!rest.isEmpty())
                    upstream->write(rest);
                if (client->bytesAvailable() > 0)
                    upstream->write(client->readAll());
            });
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                // Until then the bytes stay in the client's buffer, and the connected handler
                // sends them on in order.
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [client, upstream] { client->write(upstream->readAll()); });
            QObject::connect(upstream, &QTcpSocket::disconnected, client,
                             [client] { client->disconnectFromHost(); });
            upstream->connectToHost(QString::fromLatin1(target.left(colon)),
                                    quint16(target.mid(colon + 1).toUInt()));
        });
    }

    QTcpServer server_;
    int tunnels_ = 0;
};

// The panel's side: the subscription, its proxy provider and the test address.
struct Served {
    QHttpServer http;
    quint16 port = 0;
    // Has to be set before the subscription is requested, because the text is put together with it
    // on each request.
    quint16 nodePort = 0;
    int providerFetches = 0;
    int probes = 0;

    Served() {
        http.route("/sub", [this] { return QHttpServerResponse("text/yaml", subscription()); });
        http.route("/provider.yaml", [this] {
            // Counts the downloads, so the test can tell a new fetch from a provider that was
            // merely read again.
            ++providerFetches;
            return QHttpServerResponse(
                "text/yaml",
                QByteArray("proxies:\n  - {name: extra, type: http, server: 127.0.0.1, port: 1}\n"));
        });
        http.route("/generate_204", [this] {
            ++probes;
            return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
        });
        // listen returns the port the system chose, or 0 on failure, which the test checks before
        // going on.
        port = http.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const char *path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    QByteArray subscription() const {
        // "dead" points at port 1, where no server is expected, and comes first in Proxy; the test
        // finds the group on it at the start, so the later tap on "live" is a real change. %1
        // becomes the node's port and %2 the provider's address.
        return QStringLiteral(R"(mixed-port: 0
mode: rule
proxies:
  - {name: live, type: http, server: 127.0.0.1, port: %1}
  - {name: dead, type: http, server: 127.0.0.1, port: 1}
proxy-providers:
  pp:
    type: http
    url: %2
    interval: 0
proxy-groups:
  - {name: Proxy, type: select, proxies: [dead, live]}
  - {name: Extra, type: select, use: [pp]}
rules:
  - MATCH,Proxy
)")
            .arg(nodePort)
            .arg(url("/provider.yaml"))
            .toUtf8();
    }
};

// Runs the event loop (and the manual clock, for the debounced steps) until
// `done` holds or 30 s pass.
template <typename Done> bool settleUntil(ManualClock &clock, Done done) {
    return waitAdvancing(clock, done, 30000);
}

} // namespace

TEST(ProxiesEndToEnd, GroupsDelaysNodeChoiceAndProvidersThroughTheRealCore) {
    MessageLookup().load(QStringLiteral("en"));
    TunnelProxy node;
    Served served;
    served.nodePort = node.port();
    ASSERT_NE(served.port, 0);

    RealCore core;
    ASSERT_TRUE(core.start()) << core.console.join('\n').toStdString();

    // The served subscription, downloaded and stored as the current profile.
    SubscriptionDownloader downloader;
    ProfileUpdaterOptions u{.panel = test::noPanel()};
    u.store = core.store.get();
    u.downloader = &downloader;
    ProfileUpdater updater(u);
    Profile profile;
    profile.id = QStringLiteral("1");
    profile.label = QStringLiteral("Served");
    profile.url = served.url("/sub");
    profile.currentGroupName = QStringLiteral("Proxy");
    const std::optional<Profile> stored = runTask(updater.update(profile), 30000);
    ASSERT_TRUE(stored);

    Config config;
    config.profiles = {*stored};
    config.currentProfileId = profile.id;
    // Points the delay test at the local server, so that its probes are counted and no outside
    // network is needed.
    config.appSetting.testUrl = served.url("/generate_204");
    StateWorld world;
    ManualClock &clock = world.clock;
    ProviderContainer &providers = world.makeProviders(config);

    ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
    g.store = core.store.get();
    g.paths = &core.paths;
    ConfigGenerator generator(g);
    AppControllerCollaborators c{.platform = test::quietPlatform()};
    c.core = core.controller.get();
    // The clock and the debouncer are the world's, so a debounced step waits for the test to
    // advance the clock, which settleUntil does.
    c.clock = &clock;
    c.debouncer = &world.debouncer;
    c.rootMounted = [] { return true; };
    connectControllerServices(c, AppControllerServices{providers, *core.store, generator, test::keepProfile});
    AppController controller(c);
    // Success is a present but empty string; an error text and a missing answer both fail the
    // check.
    ASSERT_EQ(runTask(c.setupCore(false), 30000), std::optional<QString>(QString()));
    // The core fetches the provider on its own after the set-up; its node
    // joins the group once loaded (until then the group holds COMPATIBLE).
    const auto extraLoaded = [&] {
        for (const Group &group : providers.groupsProvider().state())
            if (group.name == QLatin1String("Extra"))
                return std::any_of(group.all.begin(), group.all.end(),
                                   [](const Proxy &p) { return p.name == QLatin1String("extra"); });
        return false;
    };
    // Each round fetches the groups from the core again, since that call fills the state being
    // looked at, and searches for the node only if the fetch worked.
    ASSERT_TRUE(
        settleUntil(clock, [&] { return runTask(controller.updateGroups(), 30000) && extraLoaded(); }));
    ASSERT_TRUE(runTask(controller.updateProviders(), 30000));

    QStringList tips;
    ProxiesPageServices services = test::quiet<ProxiesPageServices>();
    services.showDialog = [&tips](QString, QVariantMap properties) -> QCoro::Task<QVariant> {
        tips << properties.value("message").toString();
        co_return QVariant(true);
    };
    services.providers = &providers;
    services.controller = &controller;
    services.log = [](const QString &) {};
    // Messages and dialogs go into the same list, so the final check that it is empty covers both.
    services.showMessage = [&tips](const QString &m) { tips << m; };
    services.updateExternalProvider = [&core](QString name) {
        return core.controller->updateExternalProvider(std::move(name));
    };
    services.getExternalProvider = [&core](QString name) {
        return core.controller->getExternalProvider(std::move(name));
    };
    services.providersDir = [&core] { return core.paths.homeDirPath(); };
    // Declared before the models, so it is destroyed after them and stays installed for as long as
    // they live.
    const ProxiesServices::Override installed(services);

    // The page lists the subscription's groups, the provider's node in its group.
    ProxiesPageState page;
    page.setUp();
    ProxiesTabModel tabs;
    tabs.setUp();
    EXPECT_TRUE(page.isTab());
    EXPECT_TRUE(page.hasProviders());
    EXPECT_EQ(tabs.groupNames(), (QStringList{"Proxy", "Extra"}));
    EXPECT_EQ(tabs.currentGroupName(), "Proxy");
    ProxyGroupGridModel grid;
    grid.setGroupName(QStringLiteral("Proxy"));
    grid.attach();
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.data(grid.index(0), ProxyGroupGridModel::NameRole).toString(), "dead");
    EXPECT_EQ(grid.data(grid.index(1), ProxyGroupGridModel::NameRole).toString(), "live");
    EXPECT_TRUE(grid.data(grid.index(0), ProxyGroupGridModel::SelectedRole).toBool());
    ProxyGroupGridModel extra;
    extra.setGroupName(QStringLiteral("Extra"));
    extra.attach();
    ASSERT_EQ(extra.rowCount(), 1);
    EXPECT_EQ(extra.data(extra.index(0), ProxyGroupGridModel::NameRole).toString(), "extra");

    // The floating button's test: the live node's probe reaches the test
    // address through its tunnel; the dead one fails.
    const auto delayOf = [&](int row) { return grid.data(grid.index(row), ProxyGroupGridModel::DelayRole); };
    ASSERT_EQ(page.pressDelayTest(false), 2);
    // The wait ends as soon as the live node has a delay or the whole test is over, so a failed
    // probe shows up in the checks below without waiting out the 30 s.
    ASSERT_TRUE(settleUntil(clock, [&] { return !page.delayTesting() || delayOf(1).toLongLong() > 0; }));
    // A positive delay is a measured time and a negative one a failure, so a missing value or zero
    // means that the outcome is still open.
    ASSERT_TRUE(settleUntil(clock, [&] { return delayOf(0).isValid() && delayOf(0).toLongLong() != 0; }));
    EXPECT_GT(delayOf(1).toLongLong(), 0);
    EXPECT_LT(delayOf(0).toLongLong(), 0);
    EXPECT_GE(node.tunnels(), 1);
    EXPECT_GE(served.probes, 1);

    // A tap on the live node: stored, sent debounced, and the core's group follows.
    const auto coreNow = [&] { return core.groupNow(QStringLiteral("Proxy")); };
    // Asked of the core itself, not of the app's state, so the check after the tap shows that the
    // choice has arrived there.
    EXPECT_EQ(coreNow(), "dead");
    grid.tapNode(1);
    // The app's own record of the choice changes at once, without the clock; the core learns of it
    // after the debounce.
    EXPECT_EQ(providers.selectedMapProvider().state().value(QStringLiteral("Proxy")), "live");
    EXPECT_TRUE(settleUntil(clock, [&] { return coreNow() == QLatin1String("live"); }));
    EXPECT_TRUE(settleUntil(
        clock, [&] { return grid.data(grid.index(1), ProxyGroupGridModel::SelectedRole).toBool(); }));

    // The providers sheet lists the provider; updating all of them fetches it again.
    ProvidersModel sheet;
    sheet.setUp();
    ASSERT_EQ(sheet.proxyProviders().size(), 1);
    const QVariantMap row = sheet.proxyProviders()[0].toMap();
    EXPECT_EQ(row["name"].toString(), "pp");
    EXPECT_TRUE(row["isHttp"].toBool());
    // Only the end is compared, because the age of the last update stands before it. One node
    // gives the singular "entry".
    EXPECT_TRUE(row["detail"].toString().endsWith(QStringLiteral("1 entry")))
        << row["detail"].toString().toStdString();
    EXPECT_TRUE(sheet.ruleProviders().isEmpty());
    // The core has already fetched the provider by now, so the test compares with this count
    // instead of a fixed number.
    const int fetches = served.providerFetches;
    ASSERT_TRUE(runTask(sheet.runUpdateAll(), 30000));
    EXPECT_GT(served.providerFetches, fetches);
    EXPECT_TRUE(tips.isEmpty()) << tips.join('\n').toStdString();
    EXPECT_FALSE(sheet.proxyProviders()[0].toMap()["isUpdating"].toBool());

    // The models let go of the state while the container, the controller and the core still exist.
    sheet.dispose();
    grid.detach();
    extra.detach();
    tabs.dispose();
    page.dispose();
}
