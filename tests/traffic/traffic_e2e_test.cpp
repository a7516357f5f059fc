// The connections page against the real core program: a connection held
// open through the core's mixed port is listed with its chain, closed from
// the page, and the page keeps its last list once the core is gone.

#include "core/core_controller.h"
#include "core/core_event_listener.h"
#include "l10n/message_lookup.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/peer_process.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "ui/pages/traffic/connections_view_state.h"
#include "ui/pages/traffic/requests_view_state.h"
#include "ui/pages/traffic/traffic_rules.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kerravo;
using nlohmann::json;

namespace {

// Joins a real core process to the page's view state: the service runs the core, the controller
// makes calls through it, and the page reaches the controller through the installed services. Core
// events come back through onEvent. The process and the sockets run in real time, while the page's
// timers move only when a test advances the manual clock.
struct ConnectionsE2E : ::testing::Test {
    QTemporaryDir home;
    // The far end: takes connections and never answers, so they stay open.
    QTcpServer slow;
    // Sockets taken from a server are its children. This member is declared after the server, so
    // it is destroyed first; the other way round each socket would be deleted twice.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::unique_ptr<CoreService> service;
    // Works through a plain pointer to the service, so it is declared after it and destroyed
    // before it.
    std::unique_ptr<CoreController> controller;
    ManualClock pageClock;
    // Zero means not known yet; onEvent fills it in from the core's log, and startCore waits for
    // that.
    quint16 mixedPort = 0;

    void SetUp() override {
        MessageLookup().load(QStringLiteral("en"));
        ASSERT_TRUE(slow.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&slow, &QTcpServer::newConnection, [this] {
            // Takes everything that is pending, as more than one connection may be waiting when
            // the signal is handled.
            while (QTcpSocket *s = slow.nextPendingConnection())
                held.emplace_back(s);
        });
        // One manual clock for the page and the link, so the limits of calls to a
        // core that is gone pass when the test says.
        CoreServiceOptions options = test::isolatedServiceOptions(&pageClock);
        options.corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
        options.onEvent = [this](const CoreEvent &e) { onEvent(e); };
        service = std::make_unique<CoreService>(options);
        CoreControllerOptions c;
        c.service = service.get();
        c.homeDir = [this] { return home.path(); };
        c.console = [](const QString &) {};
        c.clock = &pageClock;
        controller = std::make_unique<CoreController>(c);
        TrafficServices s = test::quiet<TrafficServices>();
        s.clock = &pageClock;
        s.fetchConnections = [this] { return controller->fetchConnections(); };
        s.closeConnection = [this](const QString &id) { controller->closeConnection(id); };
        s.closeConnections = [this] { controller->closeConnections(); };
        // From here on a page uses these services, so a test creates its view state only after
        // SetUp.
        installed.emplace(s);
    }
    // The callbacks use the controller, so they are taken out while the fixture's members are
    // still alive.
    void TearDown() override { installed.reset(); }
    std::optional<PageServices<TrafficServices>::Override> installed;

    struct Requests : CoreEventListener {
        std::vector<TrackerInfo> seen;
        void onRequest(const TrackerInfo &tracker) override { seen.push_back(tracker); }
    } requests;

    void onEvent(const CoreEvent &e) {
        if (e.type == CoreEventType::request)
            deliverCoreEvent(requests, e);
        if (e.type != CoreEventType::log)
            return;
        // The payload may be an object or a string holding JSON. Parsing without exceptions turns
        // bad text into a discarded value, which the object check below drops.
        json data = e.data.is_string() ? json::parse(e.data.get<std::string>(), nullptr, false) : e.data;
        if (!data.is_object() || !data.contains("Payload") || !data["Payload"].is_string())
            return;
        const QString line = QString::fromStdString(data["Payload"].get<std::string>());
        // The system picks the port, so this line is where the test learns it: the text after the
        // last colon. A number that cannot be read gives 0, which still counts as unknown.
        if (line.startsWith(QLatin1String("mixed port listening at 127.0.0.1:")))
            mixedPort = quint16(line.section(QLatin1Char(':'), -1).toUInt());
    }

    // Returns a value, so it cannot use ASSERT, which needs a void function. A call without an
    // answer is reported under its method name and gives null, which the callers' own checks then
    // refuse.
    json call(ActionMethod method, json data = nullptr) {
        const auto answer = test::runTask(service->invokeAction(method, std::move(data)), 20000);
        EXPECT_TRUE(answer && *answer) << actionMethodName(method).toStdString();
        return answer && *answer ? (*answer)->data : json();
    }

    // The core started with a configuration that sends everything directly,
    // its mixed port on a port of the system's choosing.
    void startCore() {
        ASSERT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
        ASSERT_EQ(call(ActionMethod::initClash,
                       json({{"home-dir", home.path().toStdString()}, {"version", 10}}).dump()),
                  json(true));
        const QString profile = home.filePath(QStringLiteral("p.yaml"));
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mixed-port: 0\nmode: rule\nlog-level: info\nproxies: []\nrules:\n  - MATCH,DIRECT\n");
        // The core is another process and opens the file by its path, so the content has to be
        // flushed before the next call.
        file.close();
        json config = call(ActionMethod::getConfig, profile.toStdString());
        ASSERT_TRUE(config.is_object()) << config.dump();
        config["mixed-port"] = 0;
        QFile out(home.filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(config.dump()));
        out.close();
        // The log is turned on before the listener starts, because the port is known only from a
        // log line; turned on later, that line could be missed and the wait at the end would run
        // out.
        call(ActionMethod::startLog);
        ASSERT_EQ(call(ActionMethod::setupConfig,
                       json({{"selected-map", json::object()}, {"test-url", ""}}).dump()),
                  json(""));
        ASSERT_EQ(call(ActionMethod::startListener), json(true));
        ASSERT_TRUE(test::waitUntil([this] { return mixedPort != 0; }));
    }
};

} // namespace

TEST_F(ConnectionsE2E, ListsAConnectionThroughTheMixedPortClosesItAndKeepsTheListWhenTheCoreIsGone) {
    startCore();
    ConnectionsViewState page;
    page.setUp();
    // Advancing the manual clock has an effect only once the poll timer is armed, so the first
    // fetch has to be under way and the next poll waiting.
    ASSERT_TRUE(test::waitUntil([&] { return page.fetchesStarted() >= 1 && page.pollArmed(); }));
    EXPECT_EQ(page.shownCount(), 0);

    // A tunnel through the mixed port to the silent server, held open.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                     .arg(slow.serverPort())
                     .toUtf8());
    // A connection at the far end shows that the tunnel goes all the way through the core and not
    // just up to its port.
    ASSERT_TRUE(test::waitUntil([&] { return !held.empty(); }));

    // The page's poll lists it.
    ASSERT_TRUE(test::waitUntil([&] {
        // The condition runs again and again and drives the page itself: when a poll is armed it
        // is made due, and between polls the real answer from the core gets time to arrive.
        if (page.pollArmed())
            pageClock.advance(ConnectionsViewState::pollInterval);
        return page.shownCount() == 1;
    }));
    // A copy, since the row is gone from the list when its id is compared further down.
    const TrackerInfo listed = page.rows()->rows().first();
    EXPECT_EQ(listed.chains, QStringList{"DIRECT"});
    EXPECT_EQ(listed.metadata.destinationPort, QString::number(slow.serverPort()));
    EXPECT_TRUE(trackerAddressLine(listed).endsWith(QStringLiteral(":%1").arg(slow.serverPort())));

    // Closed from its row: the core ends it and the list empties.
    page.closeOne(listed.id);
    // The client sees its socket close, so the core really ended the connection and the page did
    // not merely drop the row.
    ASSERT_TRUE(test::waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(test::waitUntil([&] {
        if (page.pollArmed())
            pageClock.advance(ConnectionsViewState::pollInterval);
        return page.shownCount() == 0;
    }));
    // ...and is reported among the requests, as one that ended by itself is.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::any_of(requests.seen.begin(), requests.seen.end(),
                           [&](const TrackerInfo &r) { return r.id == listed.id; });
    }));

    // Another one, then the core goes away: the page keeps the list and polls on.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(second.waitForConnected(5000));
    second.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(slow.serverPort()).toUtf8());
    ASSERT_TRUE(test::waitUntil([&] {
        if (page.pollArmed())
            pageClock.advance(ConnectionsViewState::pollInterval);
        return page.shownCount() == 1;
    }));
    test::runTask(service->destroy(), 20000);
    const int before = page.fetchesStarted();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The clock moves on even when no poll is armed, unlike above: a call to the stopped
            // core ends only when its time limit passes on this same clock, and the next poll is
            // armed after that.
            pageClock.advance(ConnectionsViewState::pollInterval);
            // One more fetch could have been on its way already; two show that a failed one does
            // not stop the polling.
            return page.fetchesStarted() >= before + 2 && page.pollArmed();
        },
        30000));
    EXPECT_EQ(page.shownCount(), 1);
    page.dispose();
}

TEST_F(ConnectionsE2E, ARequestThroughTheMixedPortIsReportedWithTheBytesItMoved) {
    startCore();
    // The far end sends 2 MB and hangs up.
    constexpr qint64 size = 2 * 1024 * 1024;
    QTcpServer bulk;
    ASSERT_TRUE(bulk.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&bulk, &QTcpServer::newConnection, [&bulk] {
        while (QTcpSocket *s = bulk.nextPendingConnection()) {
            // Connected before the write so that no signal is missed. It hangs up only when the
            // whole buffer is sent, and the socket as context ends the connection with it.
            QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
                if (s->bytesToWrite() == 0)
                    s->disconnectFromHost();
            });
            s->write(QByteArray(size, 'x'));
        }
    });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(bulk.serverPort()).toUtf8());
    qint64 received = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Reads on each turn and before looking at the state, so the last bytes are counted
            // too. The core's reply to CONNECT is included, hence at least the size and not
            // exactly it.
            received += client.readAll().size();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        20000));
    EXPECT_GE(received, size);

    ASSERT_TRUE(test::waitUntil([&] { return !requests.seen.empty(); }));
    const TrackerInfo &request = requests.seen.back();
    EXPECT_EQ(request.metadata.destinationPort, QString::number(bulk.serverPort()));
    EXPECT_GE(request.download, size);
    EXPECT_EQ(trackerSourceLine(request), trafficText(request.upload) + QStringLiteral(" ↑ ") +
                                              trafficText(request.download) + QStringLiteral(" ↓"));
    // The expected text above is built from the request's own figures and would match even if they
    // were zero; this check would not.
    EXPECT_FALSE(trackerSourceLine(request).contains(QStringLiteral("0 B ↓")));
}
