// The settings acting on the real core and the real panel: changes made
// through the settings page states are generated into the core's document by
// the real ConfigGenerator, which the real core accepts and acts on (the
// mixed port moves, the log level filters the core's lines, allow-LAN moves
// the bound address, the delay test fetches the set address, hosts change
// what the core resolves, the external controller answers with this
// install's secret; the DNS page's servers, default servers, policy,
// fallback and its country and geosite filters, mode, listener, hosts
// switches, respect-rules, IPv6 switch, override and status change what the
// core's DNS listener answers, its node-server names are asked of the proxy
// nameservers, and PreferH3 is said to have no effect); and the update
// check at start asks the panel.

#include "dns_peers.h"
#include "geoip_file.h"
#include "geosite_file.h"
#include "net_namespace.h"
#include "panel_services/panel_fixture.h"
#include "profiles/real_core.h"
#include "settings_world.h"

#include "core/core_event_manager.h"
#include "dataplane/dns_message.h"
#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/update_service.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/controller_secret.h"
#include "state/function_tag.h"
#include "state/profiles/config_generation.h"
#include "state/providers/watchers.h"
#include "ui/pages/settings/application_settings_page_state.h"
#include "ui/pages/settings/auto_update_check.h"
#include "ui/pages/settings/dns_settings_page_state.h"
#include "ui/pages/settings/general_settings_page_state.h"
#include "ui/pages/settings/ports_dialog_state.h"
#include "ui/pages/settings/settings_editor_page_state.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using nlohmann::json;
namespace dns = kerravo::corepeer::dns;

namespace {

const QString profileId = QStringLiteral("1765800000001");

// A plain HTTP origin on loopback that answers 204 and records the request lines.
struct Origin {
    QTcpServer server;
    QStringList requests;
    Origin() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray head = s->readAll();
                    requests << QString::fromLatin1(head.left(head.indexOf('\r')));
                    s->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

struct SettingsCore : ::testing::Test {
    QTemporaryDir root;
    AppPath paths{AppPath::Locations{root.path(), root.path(), root.path()}};
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    std::unique_ptr<ProfileStore> store;
    std::unique_ptr<ConfigGenerator> generator;
    std::unique_ptr<SettingsWorld> world;
    QStringList lines;
    QMap<QString, QString> secrets; // the secret store

    void SetUp() override {
        ControllerSecretAccess access;
        access.read = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            if (!secrets.contains(key))
                co_return std::nullopt;
            co_return secrets.value(key);
        };
        access.write = [this](QString key, QString value) -> QCoro::Task<bool> {
            secrets.insert(key, value);
            co_return true;
        };
        setControllerSecretAccess(access);
        CoreServiceOptions options = isolatedServiceOptions();
        options.corePath = PeerProcess::binPath(QStringLiteral("KerravoCore"));
        options.onEvent = [this](const CoreEvent &e) {
            if (e.type != CoreEventType::log)
                return;
            const json data =
                e.data.is_string() ? json::parse(e.data.get<std::string>(), nullptr, false) : e.data;
            if (data.is_object() && data.contains("Payload") && data["Payload"].is_string())
                lines << QString::fromStdString(data["Payload"].get<std::string>());
        };
        service = std::make_unique<CoreService>(options);
        CoreControllerOptions c;
        c.service = service.get();
        c.homeDir = [this] { return paths.homeDirPath(); };
        c.skipMissingGeoAssets = true;
        c.console = [](const QString &) {};
        controller = std::make_unique<CoreController>(c);
        ProfileStoreOptions s;
        s.paths = &paths;
        s.core = controller.get();
        s.console = [](const QString &) {};
        s.warn = [](const QString &) {};
        store = std::make_unique<ProfileStore>(s);
        ASSERT_EQ(runTask(service->preload(), 35000), std::optional<QString>(QString()));
        ASSERT_TRUE(runTask(controller->init(10), 20000).value_or(false));
        controller->startLog();

        QDir().mkpath(QFileInfo(*paths.profilePath(profileId)).absolutePath());
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(R"({"proxies": [], "rules": ["MATCH,DIRECT"]})");
        profile.close();

        Config config;
        Profile p;
        p.id = profileId;
        config.profiles = {p};
        config.currentProfileId = profileId;
        world = std::make_unique<SettingsWorld>(config);
        ConfigGeneratorOptions g;
        g.store = store.get();
        g.paths = &paths;
        generator = std::make_unique<ConfigGenerator>(g);
    }
    void TearDown() override {
        setControllerSecretAccess({});
        if (controller)
            runTask(controller->destroy(), 10000);
    }

    // What the application does after a change: generate, set up, listen.
    void apply() {
        const auto generated =
            runCatching(generator->genConfigFile(world->gs.config(), world->patch()), 20000);
        ASSERT_TRUE(generated.value) << generated.error.toStdString();
        SetupParams params;
        params.testUrl = world->providers->appSettingProvider().state().testUrl;
        ASSERT_EQ(runTask(controller->setupConfig(params), 20000), std::optional<QString>(QString()));
        ASSERT_TRUE(runTask(controller->startListener(), 20000).value_or(false));
    }
    bool sawLine(const QString &text, int limitMs = 5000) {
        return waitUntil([&] { return lines.contains(text); }, limitMs);
    }
    // A free port the ports dialog accepts, written with the mixed port's field.
    quint16 movePortTo(int attempt) {
        quint16 port = 0;
        for (int tries = 0; tries < 20 && port == 0; ++tries) {
            const quint16 candidate =
                quint16(20000 + (mixedPortCandidate(44, attempt * 20 + tries) - 20000) % 29000);
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, candidate))
                port = candidate;
        }
        PortsDialogState dialog;
        dialog.setUp();
        dialog.setText(0, QString::number(port));
        EXPECT_TRUE(dialog.submit()) << port;
        return port;
    }
};

// One question over UDP to the core's DNS listener on 127.0.0.1; the answer.
std::optional<dns::Message> askCore(quint16 port, const QString &name, quint16 type) {
    QUdpSocket socket;
    socket.writeDatagram(dns::buildQuery(0x2c2c, name, type), QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 8000))
        return std::nullopt;
    QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
    socket.readDatagram(datagram.data(), datagram.size());
    return dns::Message::parse(datagram);
}

void setList(const QString &field, const QStringList &items) {
    SettingsEditorPageState editor;
    editor.setField(field);
    editor.setUp();
    editor.changeItems(items);
}

} // namespace

TEST_F(SettingsCore, TheCoreActsOnTheSettings) {
    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");

    // The mixed port follows the ports dialog.
    const quint16 first = movePortTo(0);
    apply();
    ASSERT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(first)))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(accepts(first));
    const quint16 second = movePortTo(1);
    apply();
    ASSERT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(second)));
    EXPECT_TRUE(accepts(second));
    EXPECT_FALSE(accepts(first));

    // Allow-LAN moves the bound address off loopback (traffic stays on loopback).
    general.change("allowLan", true);
    apply();
    EXPECT_TRUE(sawLine(QStringLiteral("mixed port listening at *:%1").arg(second)))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(accepts(second));
    general.change("allowLan", false);

    // The log level filters the core's lines: at "error" the info line of a
    // moved port never comes, though the port listens.
    general.change("logLevel", "error");
    const quint16 quiet = movePortTo(2);
    apply();
    EXPECT_TRUE(waitUntil([&] { return accepts(quiet); }, 5000));
    EXPECT_FALSE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(quiet), 1500));
    general.change("logLevel", "info");
    const quint16 loud = movePortTo(3);
    apply();
    EXPECT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(loud)));

    // The delay test fetches the address set on the General page.
    Origin origin;
    general.change("testUrl", QStringLiteral("http://127.0.0.1:%1/settings-check").arg(origin.port()));
    apply();
    const Delay delay =
        runTask(controller->asyncTestDelay(world->providers->appSettingProvider().state().testUrl, "DIRECT"),
                20000)
            .value_or(Delay{});
    EXPECT_TRUE(waitUntil([&] { return !origin.requests.isEmpty(); }, 5000));
    ASSERT_FALSE(origin.requests.isEmpty());
    EXPECT_EQ(origin.requests.first(), "GET /settings-check HTTP/1.1");
    (void)delay;

    // A hosts entry changes what the core resolves.
    SettingsEditorPageState hosts;
    hosts.setField("hosts");
    hosts.setUp();
    hosts.changeEntries({QVariantMap{{"key", "settings-e2e.test"}, {"value", "127.0.0.1"}}});
    apply();
    origin.requests.clear();
    const auto [code, body] =
        curlThrough(loud, QStringLiteral("http://settings-e2e.test:%1/by-name").arg(origin.port()));
    EXPECT_EQ(code, 0) << body.toStdString();
    EXPECT_TRUE(origin.requests.contains("GET /by-name HTTP/1.1")) << origin.requests.join('|').toStdString();

    // The external controller answers on its port with this install's secret only.
    general.change("externalController", true);
    apply();
    const bool listening = waitUntil(
        [&] {
            return lines.contains(QStringLiteral("external controller listening at 127.0.0.1:9090")) ||
                   std::any_of(lines.begin(), lines.end(), [](const QString &l) {
                       return l.startsWith("external controller 127.0.0.1:9090 cannot listen");
                   });
        },
        5000);
    ASSERT_TRUE(listening) << lines.join('\n').toStdString();
    if (!lines.contains(QStringLiteral("external controller listening at 127.0.0.1:9090"))) {
        // The controller's port is fixed; another program on this machine holds it.
        GTEST_SKIP() << "127.0.0.1:9090 is taken";
    }
    const QString secret = secrets.value(QString::fromLatin1(controllerSecretKey));
    ASSERT_EQ(secret.size(), 64);
    QNetworkAccessManager net;
    const auto get = [&](const QByteArray &auth) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:9090/version")));
        if (!auth.isEmpty())
            request.setRawHeader("Authorization", auth);
        QNetworkReply *reply = net.get(request);
        waitUntil([&] { return reply->isFinished(); }, 5000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    };
    EXPECT_EQ(get("Bearer " + secret.toUtf8()), 200);
    EXPECT_EQ(get(QByteArray()), 401);
    EXPECT_EQ(get("Bearer wrong"), 401);
    // The secret reaches no log line.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

class SettingsUpdateCheck : public DialectTest {};

TEST_P(SettingsUpdateCheck, AtStartThePanelsNewerVersionIsOfferedOnlyWhileTheSettingIsOn) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    PlanService plans({s.auth.get(), s.prefs.get(), [] {}, &s.clock});
    SubscriptionService subscription({s.auth.get(), &plans, &s.clock});
    UpdateService updates({s.env(), &subscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
    SettingsWorld world;
    int asks = 0;
    QString asked;
    AutoUpdateCheck check;
    check.enabled = [&] { return world.providers->appSettingProvider().state().autoCheckUpdate; };
    check.checkForRelease = [&] { return updates.checkForRelease(); };
    check.ask = [&](QString title, QString message, QString) -> QCoro::Task<bool> {
        ++asks;
        asked = title + QLatin1Char('|') + message;
        co_return false;
    };
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(asked, "Discover the new version|v0.1.0 \n") << asked.toStdString();

    // Signed out, the check asks the panel for nothing: the panels give the
    // version only to a signed-in user's subscription token.
    {
        PanelSession out;
        ASSERT_TRUE(out.start(dialect(), demoState(), false));
        PlanService outPlans({out.auth.get(), out.prefs.get(), [] {}, &out.clock});
        SubscriptionService outSubscription({out.auth.get(), &outPlans, &out.clock});
        UpdateService signedOut({out.env(), &outSubscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
        AutoUpdateCheck beforeLogin = check;
        beforeLogin.checkForRelease = [&] { return signedOut.checkForRelease(); };
        LogCapture logs;
        runTask(runAutoUpdateCheck(beforeLogin), 20000);
        EXPECT_EQ(asks, 1);
        EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 未登录，跳过版本检测")));
        for (const QString &request : out.panel.requests())
            EXPECT_FALSE(request.contains(QStringLiteral("getSubscribe")) ||
                         request.contains(QStringLiteral("getVersion")))
                << request.toStdString();
    }

    ApplicationSettingsPageState page;
    page.setUp();
    page.change("autoCheckUpdate", false);
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SettingsUpdateCheck, ::testing::Values("xboard", "v2board", "xiao"));

// The DNS page's settings through the generated document into the core's
// listener: two dnsmasq servers on loopback answer every name under "test"
// with their own address (and names under "v6" with an IPv6 one), so each
// answer shows which server the core asked.
TEST_F(SettingsCore, TheCoresDnsFollowsTheDnsPage) {
    ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
    Dnsmasq main, other;
    // Names under "geo" get addresses of a country the test's database names.
    ASSERT_TRUE(main.start({{"test", "127.0.0.11"}, {"v6", "fd00::11"}, {"geo", "203.0.113.11"}}));
    ASSERT_TRUE(other.start({{"test", "127.0.0.22"}, {"v6", "fd00::22"}, {"geo", "203.0.113.22"}}));
    const QString mainServer = QStringLiteral("127.0.0.1:%1").arg(main.port());
    const QString otherServer = QStringLiteral("127.0.0.1:%1").arg(other.port());
    Dnsmasq boot; // knows where the nameserver "ns.boot" is
    ASSERT_TRUE(boot.start({{"boot", "127.0.0.1"}}));
    const QString bootServer = QStringLiteral("127.0.0.1:%1").arg(boot.port());

    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");
    movePortTo(10);
    DnsSettingsPageState page;
    page.setUp();
    page.change("overrideDns", true);
    page.change("dns.enable", true);
    page.change("dns.listen", "0.0.0.0:0");
    page.change("dns.enhancedMode", "normal");
    // Only the test's servers: none of the built-in outside ones is ever asked.
    setList("dns.nameserver", {mainServer});
    setList("dns.defaultNameserver", {});
    setList("dns.proxyServerNameserver", {});
    setList("dns.fallback", {});
    setList("dns.fallbackFilter.ipcidr", {});
    setList("dns.fallbackFilter.domain", {});
    SettingsEditorPageState policy;
    policy.setField("dns.nameserverPolicy");
    policy.setUp();
    policy.changeEntries({});

    struct Ask {
        QString name;
        quint16 type;
        // An address, "fake <subnet>" (an address in it), "none" (an empty
        // answer), "not <address>" (any answer without it) or "refused".
        QString want;
    };
    struct Case {
        const char *what;
        std::function<void()> change;
        QString boundAt; // the listener's address
        std::vector<Ask> asks;
    };
    const std::vector<Case> cases{
        {"the nameserver list", [] {}, "127.0.0.1", {{"one.test", dns::typeA, "127.0.0.11"}}},
        {"another nameserver list",
         [&] { setList("dns.nameserver", {otherServer}); },
         "127.0.0.1",
         {{"two.test", dns::typeA, "127.0.0.22"}}},
        {"a nameserver policy sends its names elsewhere",
         [&] {
             setList("dns.nameserver", {mainServer});
             policy.changeEntries({QVariantMap{{"key", "+.policy.test"}, {"value", otherServer}}});
         },
         "127.0.0.1",
         {{"www.policy.test", dns::typeA, "127.0.0.22"}, {"three.test", dns::typeA, "127.0.0.11"}}},
        {"the fallback servers answer the filter's domains",
         [&] {
             policy.changeEntries({});
             setList("dns.fallback", {otherServer});
             setList("dns.fallbackFilter.domain", {"+.abroad.test"});
         },
         "127.0.0.1",
         {{"x.abroad.test", dns::typeA, "127.0.0.22"}, {"four.test", dns::typeA, "127.0.0.11"}}},
        {"and answers in the filter's ranges",
         [&] {
             setList("dns.fallbackFilter.domain", {});
             setList("dns.fallbackFilter.ipcidr", {"127.0.0.11/32"});
         },
         "127.0.0.1",
         {{"five.test", dns::typeA, "127.0.0.22"}}},
        {"an answer from outside the trusted country comes from the fallback",
         [&] {
             setList("dns.fallbackFilter.ipcidr", {});
             page.change("dns.fallbackFilter.geoip", true);
             page.change("dns.fallbackFilter.geoipCode", "CN");
         },
         "127.0.0.1",
         {{"one.geo", dns::typeA, "203.0.113.22"}, {"trusted.test", dns::typeA, "127.0.0.11"}}},
        {"an answer from the trusted country is believed",
         [&] { page.change("dns.fallbackFilter.geoipCode", "ZZ"); },
         "127.0.0.1",
         {{"two.geo", dns::typeA, "203.0.113.11"}}},
        {"and every answer without the country filter",
         [&] {
             page.change("dns.fallbackFilter.geoipCode", "CN");
             page.change("dns.fallbackFilter.geoip", false);
         },
         "127.0.0.1",
         {{"three.geo", dns::typeA, "203.0.113.11"}}},
        {"the filter's geosite lists send their names to the fallback",
         [&] { setList("dns.fallbackFilter.geosite", {"abroad"}); },
         "127.0.0.1",
         {{"x.far.test", dns::typeA, "127.0.0.22"}, {"near.test", dns::typeA, "127.0.0.11"}}},
        {"fake-ip answers from its range, its filter's names really",
         [&] {
             setList("dns.fallbackFilter.geosite", {});
             setList("dns.fallback", {});
             setList("dns.fallbackFilter.ipcidr", {});
             page.change("dns.enhancedMode", "fakeIp");
             page.change("dns.fakeIpRange", "198.19.0.1/16");
             setList("dns.fakeIpFilter", {"+.real.test"});
         },
         "127.0.0.1",
         {{"six.test", dns::typeA, "fake 198.19.0.0/16"}, {"www.real.test", dns::typeA, "127.0.0.11"}}},
        {"normal mode answers really",
         [&] { page.change("dns.enhancedMode", "normal"); },
         "127.0.0.1",
         {{"seven.test", dns::typeA, "127.0.0.11"}}},
        {"IPv6 off gives no AAAA answer",
         [&] { page.change("dns.ipv6", false); },
         "127.0.0.1",
         {{"off.v6", dns::typeAaaa, "none"}}},
        {"IPv6 on asks for it",
         [&] { page.change("dns.ipv6", true); },
         "127.0.0.1",
         {{"on.v6", dns::typeAaaa, "fd00::11"}}},
        {"the General page's IPv6 off gives none either",
         [&] { general.change("ipv6", false); },
         "127.0.0.1",
         {{"off-general.v6", dns::typeAaaa, "none"}}},
        {"and on again asks",
         [&] { general.change("ipv6", true); },
         "127.0.0.1",
         {{"on-general.v6", dns::typeAaaa, "fd00::11"}}},
        {"allow-LAN binds the listener to its address",
         [&] { general.change("allowLan", true); },
         "0.0.0.0",
         {{"eight.test", dns::typeA, "127.0.0.11"}}},
        {"and without it to loopback only",
         [&] { general.change("allowLan", false); },
         "127.0.0.1",
         {{"nine.test", dns::typeA, "127.0.0.11"}}},
        {"hosts answer while use-hosts is on",
         [&] {
             SettingsEditorPageState hosts;
             hosts.setField("hosts");
             hosts.setUp();
             hosts.changeEntries({QVariantMap{{"key", "hosted.test"}, {"value", "127.0.0.33"}}});
         },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.33"}, {"localhost", dns::typeA, "127.0.0.1"}}},
        {"and the servers with it off",
         [&] { page.change("dns.useHosts", false); },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.11"}}},
        {"the system's hosts only while use-system-hosts is on",
         [&] {
             page.change("dns.useHosts", true);
             page.change("dns.useSystemHosts", false);
         },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.33"}, {"localhost", dns::typeA, "not 127.0.0.1"}}},
        {"respect-rules: a name the rules reject is not looked up",
         [&] {
             page.change("dns.useSystemHosts", true);
             page.change("dns.respectRules", true);
         },
         "127.0.0.1",
         {{"x.blocked.test", dns::typeA, "refused"}, {"ten.test", dns::typeA, "127.0.0.11"}}},
        {"and without it, it is",
         [&] { page.change("dns.respectRules", false); },
         "127.0.0.1",
         {{"y.blocked.test", dns::typeA, "127.0.0.11"}}},
        {"a nameserver named by its host is found through the default nameservers",
         [&] {
             setList("dns.defaultNameserver", {bootServer});
             setList("dns.nameserver", {QStringLiteral("tcp://ns.boot:%1").arg(main.port())});
         },
         "127.0.0.1",
         {{"eleven.test", dns::typeA, "127.0.0.11"}}},
    };
    // The country database and the geosite lists the fallback filter's cases name.
    ASSERT_TRUE(writeCountryDatabase(QDir(paths.homeDirPath()).filePath(QStringLiteral("GEOIP.metadb")),
                                     {{"203.0.113.0/24", "ZZ"}}))
        << "libmaxmind-db-writer-perl (scripts/setup-deps)";
    {
        QFile geo(QDir(paths.homeDirPath()).filePath(QStringLiteral("GEOSITE.dat")));
        ASSERT_TRUE(geo.open(QIODevice::WriteOnly));
        geo.write(geoSiteList({{QStringLiteral("abroad"), {{GeoSiteDomain::rootDomain, "far.test"}}}}));
    }
    // The rules a respect-rules case needs.
    {
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(R"({"proxies": [], "rules": ["DOMAIN-SUFFIX,blocked.test,REJECT", "MATCH,DIRECT"]})");
    }
    quint16 port = 0;
    QString boundAt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        lines.clear();
        apply();
        // The listener's own line names the address its sockets are bound to;
        // it moves (and says so) only when its address changes.
        if (c.boundAt != boundAt) {
            const QString bound = QStringLiteral("dns listening at %1:").arg(c.boundAt);
            port = 0;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const QString &line : lines)
                        if (line.startsWith(bound))
                            port = line.mid(bound.size()).toUShort();
                    return port != 0;
                },
                5000))
                << lines.join('\n').toStdString();
            boundAt = c.boundAt;
        }
        for (const Ask &ask : c.asks) {
            SCOPED_TRACE(ask.name.toStdString());
            const auto answer = askCore(port, ask.name, ask.type);
            ASSERT_TRUE(answer && answer->isResponse());
            const std::vector<QHostAddress> got = answer->addresses();
            if (ask.want == "refused") {
                EXPECT_EQ(answer->rcode(), dns::rcodeRefused);
                continue;
            }
            if (ask.want.startsWith("not ")) {
                EXPECT_EQ(std::count(got.begin(), got.end(), QHostAddress(ask.want.mid(4))), 0);
                continue;
            }
            EXPECT_EQ(answer->rcode(), dns::rcodeNoError);
            if (ask.want == "none") {
                EXPECT_TRUE(got.empty());
            } else if (ask.want.startsWith("fake ")) {
                ASSERT_EQ(got.size(), 1u);
                EXPECT_TRUE(got.front().isInSubnet(QHostAddress::parseSubnet(ask.want.mid(5))))
                    << got.front().toString().toStdString();
            } else {
                EXPECT_EQ(got, std::vector<QHostAddress>{QHostAddress(ask.want)});
            }
        }
    }
    // A fake answer asks nobody; with IPv6 off the AAAA question reached no server.
    EXPECT_EQ(main.queries("A", "six.test") + other.queries("A", "six.test"), 0);
    EXPECT_EQ(main.queries("AAAA", "off.v6") + main.queries("AAAA", "off-general.v6"), 0);
    EXPECT_EQ(boot.queries("A", "ns.boot"), 1);

    const auto writeProfile = [&](const json &document) {
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(QByteArray::fromStdString(document.dump()));
    };
    const auto nodeAt = [](const char *name, const char *server) {
        return json{{"name", name}, {"type", "socks5"}, {"server", server}, {"port", 1}};
    };
    json profile{{"proxies", {nodeAt("one", "one.node.boot"), nodeAt("two", "two.node.boot")}},
                 {"rules", {"MATCH,DIRECT"}}};
    writeProfile(profile);
    const auto dialNode = [&](const char *name) {
        runTask(controller->asyncTestDelay(QStringLiteral("http://127.0.0.1:1/"), QString::fromLatin1(name)),
                20000);
    };
    {
        SCOPED_TRACE("a node's server is looked up with the nameservers without proxy-server-nameserver");
        apply();
        dialNode("one");
        EXPECT_TRUE(waitUntil([&] { return main.queries("A", "one.node.boot") >= 1; }, 5000));
        EXPECT_EQ(boot.queries("A", "one.node.boot"), 0);
    }
    {
        SCOPED_TRACE("and with its servers only once it names some");
        setList("dns.proxyServerNameserver", {bootServer});
        apply();
        dialNode("two");
        EXPECT_TRUE(waitUntil([&] { return boot.queries("A", "two.node.boot") >= 1; }, 5000));
        EXPECT_EQ(main.queries("A", "two.node.boot"), 0);
    }
    {
        // (The tile says so too: settings_rules_test.)
        SCOPED_TRACE("PreferH3 is taken and said to have no effect by the core");
        page.change("dns.preferH3", true);
        lines.clear();
        apply();
        EXPECT_TRUE(sawLine(QStringLiteral(
            "dns: prefer-h3 has no effect in this core (https servers are asked over HTTP/1.1)")))
            << lines.join('\n').toStdString();
    }
    // The profile's own DNS stands while the override is off; the page's once it is on.
    profile["dns"] = {{"enable", true}, {"listen", "0.0.0.0:0"}, {"nameserver", {otherServer.toStdString()}}};
    writeProfile(profile);
    const auto answerOf = [&](const char *name) {
        const auto got = askCore(port, QString::fromLatin1(name), dns::typeA);
        return got && !got->addresses().empty() ? got->addresses().front().toString() : QString();
    };
    {
        SCOPED_TRACE("the override off");
        page.change("overrideDns", false);
        apply();
        EXPECT_EQ(answerOf("o1.test"), "127.0.0.22");
    }
    {
        SCOPED_TRACE("the override on");
        page.change("overrideDns", true);
        apply();
        EXPECT_EQ(answerOf("o2.test"), "127.0.0.11");
    }
    {
        SCOPED_TRACE("the DNS status off closes the listener");
        page.change("dns.enable", false);
        apply();
        EXPECT_TRUE(waitUntil([&] { return !accepts(port); }, 5000));
        EXPECT_FALSE(askCore(port, QStringLiteral("o3.test"), dns::typeA));
    }
}

namespace {

// The settings core in a network namespace of the test's own, so that it
// may take fixed ports and an address that never answers.
struct SettingsCoreInNamespace : SettingsCore {
    std::unique_ptr<NetNamespace> ns;
    void SetUp() override {
        if (const QString why = NetNamespace::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ns = std::make_unique<NetNamespace>(QStringLiteral("tiles"));
        const QString failed = ns->setUp();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        SettingsCore::SetUp();
    }
    void TearDown() override {
        SettingsCore::TearDown();
        controller.reset();
        service.reset();
        ns.reset();
    }
    void writeProfile(const json &document) {
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(QByteArray::fromStdString(document.dump()));
    }
    std::optional<QByteArray> curl(const QStringList &arguments) {
        return ns->run(QStringList{"curl", "-sS", "--noproxy", "", "-m", "4"} + arguments);
    }
};

// A server that takes connections and keeps them, saying nothing.
struct Holder {
    QTcpServer server;
    Holder() { server.listen(QHostAddress::LocalHost, 0); }
};

// An HTTP proxy node that takes its time over CONNECT and then answers the
// request itself: the set-up is slow, the round trip after it quick.
struct SlowNode {
    static constexpr int connectMs = 800;
    QTcpServer server;
    SlowNode() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto connected = std::make_shared<bool>(false);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, connected] {
                    const QByteArray bytes = s->readAll();
                    if (!*connected) {
                        *connected = true;
                        QTimer::singleShot(connectMs, s,
                                           [s] { s->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
                    } else if (bytes.contains("\r\n\r\n")) {
                        s->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

// A SOCKS5 tunnel through `proxyPort` to 127.0.0.1:`port`, open; null on failure.
std::unique_ptr<QTcpSocket> socksTunnel(quint16 proxyPort, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->write(QByteArray("\x05\x01\x00", 3));
    const auto take = [&](qint64 n) {
        while (socket->bytesAvailable() < n)
            if (!socket->waitForReadyRead(5000))
                return QByteArray();
        return socket->read(n);
    };
    if (take(2) != QByteArray("\x05\x00", 2))
        return nullptr;
    QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request += char(port >> 8);
    request += char(port & 0xff);
    socket->write(request);
    const QByteArray reply = take(10);
    return reply.size() == 10 && reply.at(1) == 0 ? std::move(socket) : nullptr;
}

// The keep-alive timers (seconds) ss shows on the core's sockets of a
// stream through `proxyPort` to `serverPort`: the client's leg, then the
// outbound one; -1 for a leg without one.
std::pair<double, double> keepAliveTimers(NetNamespace &ns, quint16 proxyPort, quint16 serverPort) {
    // The last hand-shake bytes may wait for their (delayed) ack a moment,
    // showing the retransmission timer until then.
    std::optional<QByteArray> output;
    waitUntil([&] {
        output = ns.run({"ss", "-tnoH", "state", "established"});
        return output && !output->contains("timer:(on");
    });
    // As ss writes it: "1min", "15sec", "8sec", "8.936ms" (8 s 936 ms), "936ms".
    static const QRegularExpression timer(
        QStringLiteral(R"(timer:\(keepalive,(?:(\d+)min)?(?:(\d+)sec)?(?:(\d+)\.)?(?:(\d+)ms)?)"));
    const auto of = [&](const QRegularExpression &leg) {
        for (const QByteArray &raw : output.value_or(QByteArray()).split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (!leg.match(line).hasMatch())
                continue;
            const QRegularExpressionMatch m = timer.match(line);
            return m.hasMatch() ? m.captured(1).toDouble() * 60 + m.captured(2).toDouble() +
                                      m.captured(3).toDouble() + m.captured(4).toDouble() / 1000
                                : -1.0;
        }
        return -2.0;
    };
    return {
        of(QRegularExpression(QStringLiteral(R"(127\.0\.0\.1:%1\s+127\.0\.0\.1:\d+)").arg(proxyPort))),
        of(QRegularExpression(QStringLiteral(R"(127\.0\.0\.1:\d+\s+127\.0\.0\.1:%1\b)").arg(serverPort)))};
}

} // namespace

// The ports dialog's five fields and the General page's keep-alive,
// TCP-concurrent, unified-delay and UA tiles, from the page states through
// the generated document to what the real core does with it.
TEST_F(SettingsCoreInNamespace, ThePortsAndOptionTilesActOnTheCore) {
    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");
    Origin origin;
    SlowNode slow;
    Holder holder;
    ASSERT_TRUE(ns->sinkAddress(QStringLiteral("10.79.0.9")).isEmpty());
    writeProfile({{"proxies",
                   {{{"name", "slow"},
                     {"type", "http"},
                     {"server", "127.0.0.1"},
                     {"port", slow.server.serverPort()}}}},
                  {"rules", {"MATCH,DIRECT"}}});

    // The ports dialog: every field opens its own port.
    PortsDialogState dialog;
    dialog.setUp();
    const QStringList ports{"7820", "7821", "7822", "7823", "7824"};
    for (int i = 0; i < ports.size(); ++i)
        dialog.setText(i, ports[i]);
    ASSERT_TRUE(dialog.submit());
    general.change("keepAliveInterval", "22");
    general.change("tcpConcurrent", true);
    general.change("unifiedDelay", true);
    // The UA tile's first offered agent (its first option is the default).
    const QString agent = settings::generalRows(settings::SettingsSnapshot{})[1].options.value(1);
    ASSERT_FALSE(agent.isEmpty());
    general.change("globalUa", agent);
    SettingsEditorPageState hosts;
    hosts.setField("hosts");
    hosts.setUp();
    hosts.changeEntries({QVariantMap{{"key", "multi.lab"}, {"value", "10.79.0.9,127.0.0.1"}}});
    apply();
    for (const char *line :
         {"mixed port listening at 127.0.0.1:7820", "http port listening at 127.0.0.1:7821",
          "socks port listening at 127.0.0.1:7822", "redir port listening at 127.0.0.1:7823",
          "tproxy port listening at 127.0.0.1:7824"})
        EXPECT_TRUE(sawLine(QString::fromLatin1(line))) << line << "\n" << lines.join('\n').toStdString();
    EXPECT_TRUE(
        curl({"-x", "http://127.0.0.1:7821", QStringLiteral("http://127.0.0.1:%1/port").arg(origin.port())}));
    EXPECT_TRUE(curl({"--socks5-hostname", "127.0.0.1:7822",
                      QStringLiteral("http://127.0.0.1:%1/socks").arg(origin.port())}));
    EXPECT_TRUE(origin.requests.contains("GET /port HTTP/1.1"));
    EXPECT_TRUE(origin.requests.contains("GET /socks HTTP/1.1"));

    // Keep-alive on both legs, after the interval the page set.
    {
        std::unique_ptr<QTcpSocket> tunnel = socksTunnel(7822, holder.server.serverPort());
        ASSERT_TRUE(tunnel);
        const auto [client, outbound] = keepAliveTimers(*ns, 7822, holder.server.serverPort());
        for (const double timer : {client, outbound}) {
            EXPECT_GT(timer, 12);
            EXPECT_LE(timer, 22);
        }
    }

    // TCP concurrent: the name's address that answers wins; off, the core
    // waits on the first.
    const QString raced = QStringLiteral("http://multi.lab:%1/raced").arg(origin.port());
    EXPECT_TRUE(curl({"--socks5-hostname", "127.0.0.1:7822", raced}));
    general.change("tcpConcurrent", false);
    apply();
    EXPECT_FALSE(curl({"--socks5-hostname", "127.0.0.1:7822", raced}));

    // Unified delay: only the round trip after the slow set-up counts.
    const QString testUrl = QStringLiteral("http://127.0.0.1:%1/delay").arg(origin.port());
    const auto delayOf = [&] {
        return runTask(controller->asyncTestDelay(testUrl, "slow"), 20000)
            .value_or(Delay{})
            .value.value_or(0);
    };
    EXPECT_LT(delayOf(), SlowNode::connectMs);
    general.change("unifiedDelay", false);
    apply();
    EXPECT_GE(delayOf(), SlowNode::connectMs);

    // The core's own downloads say the chosen agent.
    QTcpServer providerServer;
    ASSERT_TRUE(providerServer.listen(QHostAddress::LocalHost, 0));
    QByteArray providerRequest;
    QObject::connect(&providerServer, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = providerServer.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            providerRequest += s->readAll();
            if (providerRequest.contains("\r\n\r\n")) {
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nproxies: []\n");
                s->disconnectFromHost();
            }
        });
    });
    writeProfile(
        {{"proxies", json::array()},
         {"proxy-providers",
          {{"fetched",
            {{"type", "http"},
             {"url",
              QStringLiteral("http://127.0.0.1:%1/p.yaml").arg(providerServer.serverPort()).toStdString()},
             {"interval", 3600}}}}},
         {"rules", {"MATCH,DIRECT"}}});
    apply();
    ASSERT_TRUE(waitUntil([&] { return providerRequest.contains("\r\n\r\n"); }, 10000));
    EXPECT_TRUE(providerRequest.contains("User-Agent: " + agent.toUtf8() + "\r\n"))
        << providerRequest.toStdString();
}

namespace {

// The application's own reactions over the settings world: the core update
// and the set-up that the watchers start, run by the real AppController on
// the world's debouncer (whose manual clock a test moves on while it waits).
struct RunningApp {
    CoreEventManager events;
    std::unique_ptr<AppController> app;
    std::unique_ptr<SettingsWatcher> watchers;

    RunningApp(SettingsWorld &world, CoreController &core, ProfileStore &store, ConfigGenerator &generator) {
        AppControllerCollaborators c;
        c.core = &core;
        c.clock = &world.clock;
        c.debouncer = &world.debouncer;
        c.rootMounted = [] { return false; };
        connectControllerServices(c, AppControllerServices{world.providers.get(), &store, &generator, {}});
        app = std::make_unique<AppController>(std::move(c));
        WatcherSeams seams;
        seams.applyProfile = [] {};
        seams.updateClashConfigDebounce = [a = app.get()] { a->updateClashConfigDebounce(); };
        seams.setupClashConfigDebounce = [a = app.get()] { a->setupClashConfigDebounce(); };
        seams.startCheckDebounce = [] {};
        seams.setCoreLogs = [](bool) {};
        seams.savePreferencesDebounce = [] {};
        seams.eventManager = &events;
        seams.coreController = &core;
        seams.clock = &world.clock;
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
