// The settings acting on the real core and the real panel: changes made
// through the settings page states are generated into the core's document by
// the real ConfigGenerator, which the real core accepts and acts on (the
// mixed port moves, the log level filters the core's lines, allow-LAN moves
// the bound address, the delay test fetches the set address, hosts change
// what the core resolves, the external controller answers with this
// install's secret); and the update check at start asks the panel.

#include "panel_services/panel_fixture.h"
#include "profiles/real_core.h"
#include "settings_world.h"

#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/update_service.h"
#include "state/profiles/config_generation.h"
#include "ui/pages/settings/application_settings_page_state.h"
#include "ui/pages/settings/auto_update_check.h"
#include "ui/pages/settings/general_settings_page_state.h"
#include "ui/pages/settings/ports_dialog_state.h"
#include "ui/pages/settings/settings_editor_page_state.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using nlohmann::json;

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

    void SetUp() override {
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
    const QString secret = installControllerSecret(paths.homeDirPath());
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
    EXPECT_EQ(asked, "Discover new version|v0.1.0 \n") << asked.toStdString();

    ApplicationSettingsPageState page;
    page.setUp();
    page.change("autoCheckUpdate", false);
    runTask(runAutoUpdateCheck(check), 20000);
    EXPECT_EQ(asks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SettingsUpdateCheck, ::testing::Values("xboard", "v2board", "xiao"));
