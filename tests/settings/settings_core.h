/*
 * Starts a real core on a temporary folder, turns settings held by the test's world into its
 * configuration, and offers loopback peers and probes to see the effect. SetUp() brings the parts
 * up in dependency order, each later one holding a pointer to an earlier one. A test then changes
 * state in the world and calls apply(), which carries it through the generator and the controller
 * to the core. Log events come back the other way and gather in a list that sawLine() searches.
 * The Qt servers here answer through signals, so they need a running event loop.
 */
#pragma once

// The settings end to end: the real configuration generation, the real core
// and its link, and the settings world whose page states the tests drive;
// in a network namespace of the test's own where fixed ports are needed.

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

namespace kerravo::test {

using nlohmann::json;
namespace dns = corepeer::dns;

// SetUp() writes the profile file under this id and makes it the current profile, and
// writeProfile() replaces the same file; the id has to agree in all of these.
inline const QString profileId = QStringLiteral("1765800000001");

// A plain HTTP origin on loopback that answers 204 and records the request lines.
struct Origin {
    QTcpServer server;
    QStringList requests;
    Origin() {
        // Port 0 lets the system pick a free port, which port() then reports.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray head = s->readAll();
                    // Keeps the text before the first carriage return: "GET /x HTTP/1.1\r\nHost:
                    // a" is recorded as "GET /x HTTP/1.1".
                    requests << QString::fromLatin1(head.left(head.indexOf('\r')));
                    s->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    // Qt closes the socket only after the bytes still queued are written, so the
                    // answer goes out first.
                    s->disconnectFromHost();
                });
                // The server owns its sockets until it is destroyed; this frees each one as it
                // ends, deferred because the socket itself is emitting the signal.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

inline bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// The order of the members matters: the store points to the controller and the paths, the
// controller to the service. Destruction runs in reverse, so users go before what they use.
struct SettingsCore : ::testing::Test {
    QTemporaryDir root;
    AppPath paths{AppPath::Locations{root.path(), root.path(), root.path()}};
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    std::unique_ptr<ProfileStore> store;
    std::unique_ptr<ConfigGenerator> generator;
    std::unique_ptr<SettingsWorld> world;
    // Nothing in the fixture clears this list, so sawLine() is also satisfied by a line logged
    // before the change under test.
    QStringList lines;
    QMap<QString, QString> secrets; // the secret store

    void SetUp() override {
        ControllerSecretAccess access;
        access.read = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            // A key never written reads as no value, which differs from a stored empty one.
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
            // The data may be JSON or a string holding JSON. Parsing without exceptions turns bad
            // text into a discarded value, which is not an object and is dropped below.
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
        // The expected value is an optional holding an empty string, so a returned text and a
        // missing result both fail.
        ASSERT_EQ(runTask(service->preload(), 35000), std::optional<QString>(QString()));
        ASSERT_TRUE(runTask(controller->init(10), 20000).value_or(false));
        // Logging starts before the first apply(), so lines from that setup are caught too.
        controller->startLog();

        QDir().mkpath(QFileInfo(*paths.profilePath(profileId)).absolutePath());
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(R"({"proxies": [], "rules": ["MATCH,DIRECT"]})");
        // Closing flushes the profile to disk before anything reads it.
        profile.close();

        Config config;
        Profile p;
        p.id = profileId;
        config.profiles = {p};
        config.currentProfileId = profileId;
        world = std::make_unique<SettingsWorld>(config);
        ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
        g.store = store.get();
        g.paths = &paths;
        generator = std::make_unique<ConfigGenerator>(g);
    }
    void TearDown() override {
        // The callbacks capture this fixture, so they are taken out before it is destroyed.
        setControllerSecretAccess({});
        // GoogleTest calls TearDown() even when SetUp() failed or skipped, and the controller may
        // not exist then.
        if (controller)
            runTask(controller->destroy(), 10000);
    }

    // What the application does after a change: generate, set up, listen.
    void apply() {
        // A failed assertion leaves only apply(), not the calling test, which goes on unless it
        // checks for fatal failures itself.
        const auto generated =
            runCatching(generator->genConfigFile(world->gs.config(), world->patch()), 20000);
        ASSERT_TRUE(generated.value) << generated.error.toStdString();
        SetupParams params;
        params.testUrl = world->providers->appSettingProvider().state().testUrl;
        ASSERT_EQ(runTask(controller->setupConfig(params), 20000), std::optional<QString>(QString()));
        ASSERT_TRUE(runTask(controller->startListener(), 20000).value_or(false));
    }
    bool sawLine(const QString &text, int limitMs = 5000) {
        // Compares whole lines; a part of a logged line does not match.
        return waitUntil([&] { return lines.contains(text); }, limitMs);
    }
    // A free port the ports dialog accepts, written with the mixed port's field.
    quint16 movePortTo(int attempt) {
        quint16 port = 0;
        for (int tries = 0; tries < 20 && port == 0; ++tries) {
            // Each attempt has twenty indexes of its own: attempt 1 uses 20 to 39. The remainder
            // folds a high candidate back, so 50000 becomes 20000 + 30000 % 29000 = 21000.
            const quint16 candidate =
                quint16(20000 + (mixedPortCandidate(44, attempt * 20 + tries) - 20000) % 29000);
            // The probe closes at the end of each round, which leaves the port free for the core.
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
inline std::optional<dns::Message> askCore(quint16 port, const QString &name, quint16 type) {
    QUdpSocket socket;
    socket.writeDatagram(dns::buildQuery(0x2c2c, name, type), QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 8000))
        return std::nullopt;
    // Sized from the waiting datagram, since a shorter buffer would lose the rest of it.
    QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
    socket.readDatagram(datagram.data(), datagram.size());
    return dns::Message::parse(datagram);
}

inline void setList(const QString &field, const QStringList &items) {
    SettingsEditorPageState editor;
    editor.setField(field);
    editor.setUp();
    editor.changeItems(items);
}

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
        // Runs only once the namespace is up, so that the core is started inside it.
        SettingsCore::SetUp();
    }
    void TearDown() override {
        SettingsCore::TearDown();
        // Members of this class are destroyed before those of the base, so without these resets
        // the namespace would go while the controller and service still existed.
        controller.reset();
        service.reset();
        ns.reset();
    }
    void writeProfile(const json &document) {
        // Opening for writing truncates the old profile. The running core is told nothing here; a
        // test calls apply() afterwards.
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(QByteArray::fromStdString(document.dump()));
    }
    std::optional<QByteArray> curl(const QStringList &arguments) {
        // The empty --noproxy overrides a NO_PROXY from the environment, which could otherwise let
        // loopback requests bypass the proxy under test.
        return ns->run(QStringList{"curl", "-sS", "--noproxy", "", "-m", "4"} + arguments);
    }
};

// A server that takes connections and keeps them, saying nothing.
struct Holder {
    QTcpServer server;
    // Nothing takes the pending connections, so the accepted sockets stay open in the server until
    // it is destroyed.
    Holder() { server.listen(QHostAddress::LocalHost, 0); }
};

// A SOCKS5 tunnel through `proxyPort` to 127.0.0.1:`port`, open; null on failure.
inline std::unique_ptr<QTcpSocket> socksTunnel(quint16 proxyPort, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!socket->waitForConnected(5000))
        return nullptr;
    // Version 5, one method offered, no authentication. The length is given because the bytes
    // include a zero, which would end a plain C string.
    socket->write(QByteArray("\x05\x01\x00", 3));
    const auto take = [&](qint64 n) {
        // Reads exactly n bytes however they are split, leaving later ones in the socket. A
        // timeout or a closed connection gives an empty array, which fails the callers' checks.
        while (socket->bytesAvailable() < n)
            if (!socket->waitForReadyRead(5000))
                return QByteArray();
        return socket->read(n);
    };
    if (take(2) != QByteArray("\x05\x00", 2))
        return nullptr;
    QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes high byte first: 8080 is sent as 0x1f 0x90.
    request += char(port >> 8);
    request += char(port & 0xff);
    socket->write(request);
    // Ten bytes are four of header, four of IPv4 address and two of port; the second byte is zero
    // on success. The size is checked first because the array may be empty.
    const QByteArray reply = take(10);
    return reply.size() == 10 && reply.at(1) == 0 ? std::move(socket) : nullptr;
}

// The keep-alive timers (seconds) ss shows on the core's sockets of a
// stream through `proxyPort` to `serverPort`: the client's leg, then the
// outbound one; -1 for a leg without one.
inline std::pair<double, double> keepAliveTimers(NetNamespace &ns, quint16 proxyPort, quint16 serverPort) {
    // The last hand-shake bytes may wait for their (delayed) ack a moment,
    // showing the retransmission timer until then.
    std::optional<QByteArray> output;
    // The outcome is not checked: if the timer never settles, the last output is parsed as it is.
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
            // Groups that matched nothing count as 0: "1min" gives 60, and "8.936ms" gives 8 + 936
            // / 1000 = 8.936.
            return m.hasMatch() ? m.captured(1).toDouble() * 60 + m.captured(2).toDouble() +
                                      m.captured(3).toDouble() + m.captured(4).toDouble() / 1000
                                : -1.0;
        }
        // No socket matched the leg at all, kept apart from the -1 of a socket without the timer.
        return -2.0;
    };
    // ss prints the local address before the peer's, so these patterns pick the core's ends and
    // pass over the client's and the server's. The closing \b keeps port 8080 from matching 80801.
    return {
        of(QRegularExpression(QStringLiteral(R"(127\.0\.0\.1:%1\s+127\.0\.0\.1:\d+)").arg(proxyPort))),
        of(QRegularExpression(QStringLiteral(R"(127\.0\.0\.1:\d+\s+127\.0\.0\.1:%1\b)").arg(serverPort)))};
}

} // namespace kerravo::test
