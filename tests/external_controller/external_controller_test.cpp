// The core's REST controller, driven from outside: curl and a WebSocket
// client against the real core program, with real proxy programs as nodes.

#include "controller_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo::test;
using json = nlohmann::json;

// The steps share one core and build on each other. The choice of socks-node made early decides
// the chain that the open connection shows later, and the switch to global mode stays on to the
// end. Moving a block can break the ones after it even though each looks self-contained.
TEST_F(Controller, DashboardRoutesSteerTheRunningCoreAndAgreeWithTheLink) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    // The provider's proxy list fills in after start, so the test waits for its single entry.
    // Without this the two proxy listings compared below could be taken on either side of the
    // load, and the later read of the provider's proxies[0] would have nothing to index.
    ASSERT_TRUE(waitUntil(
        [&] { return rest("GET", "/providers/proxies/extra").data().value("proxies", json()).size() == 1; }));

    const Reply version = rest("GET", "/version");
    EXPECT_EQ(version.status, 200);
    EXPECT_TRUE(version.data()["version"].is_string());

    // The proxies as REST reports them are the link's, to the byte.
    const Reply proxies = rest("GET", "/proxies");
    ASSERT_EQ(proxies.status, 200);
    EXPECT_EQ(proxies.data()["proxies"], linkProxies());
    EXPECT_EQ(proxies.data()["proxies"]["Proxy"]["now"], "http-node");

    // Names travel percent-encoded; a broken escape or text that is not UTF-8 is refused.
    const Reply named = rest("GET", "/proxies/Sel%2F%C3%A4%20b");
    // The name holds a slash of its own: %2F is "/", %C3%A4 is "ä" and %20 a space. The path has
    // to be split at its slashes before the parts are decoded; decoding first would give "Sel" and
    // "ä b" as two segments and miss the group.
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(named.data()["name"], "Sel/ä b");
    EXPECT_EQ(named.data()["all"], json({"DIRECT", "http-node"}));
    EXPECT_EQ(rest("GET", "/proxies/%zz").status, 400);
    // %C3 is a well-formed escape, but the byte it gives opens a two-byte UTF-8 sequence that
    // never continues. So this is a 400 for the text, while the next name is valid text that
    // matches nothing and gets 404.
    EXPECT_EQ(rest("GET", "/proxies/%C3").status, 400);
    EXPECT_EQ(rest("GET", "/proxies/nothing-of-that-name").status, 404);

    // Selecting a node: the link sees the choice, traffic takes it, the log stream says so.
    StreamClient logs(QStringLiteral("ws://127.0.0.1:%1/logs?level=info&token=%2").arg(apiPort).arg(secret));
    ASSERT_TRUE(waitUntil([&] { return logs.connected; }));
    EXPECT_EQ(rest("PUT", "/proxies/Proxy", R"({"name":"socks-node"})").status, 204);
    EXPECT_EQ(linkProxies()["Proxy"]["now"], "socks-node");
    // Neither refusal may disturb the choice made above: the request that follows must still be
    // logged as going through socks-node.
    EXPECT_EQ(rest("PUT", "/proxies/Proxy", R"({"name":"not-a-member"})").status, 400);
    EXPECT_EQ(rest("PUT", "/proxies/Proxy", "not json").status, 400);
    const QByteArray answer =
        *runTask(getViaTunnel(mixedPort, false, QStringLiteral("localhost"), origin.port(), "/via-socks"));
    EXPECT_TRUE(answer.endsWith("hello /via-socks")) << answer.toStdString();
    EXPECT_TRUE(waitUntil([&] {
        for (const QString &m : logs.messages) {
            const json line = json::parse(m.toStdString(), nullptr, false);
            if (line.value("type", "") == "info" &&
                QString::fromStdString(line.value("payload", "")).contains("using socks-node/Proxy"))
                return true;
        }
        return false;
    })) << logs.messages.join('\n').toStdString();

    // Delays: one node, a group's members; the link's history shows the test.
    const QString probe = QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.port());
    const Reply delay =
        rest("GET", "/proxies/http-node/delay?url=" + QUrl::toPercentEncoding(probe) + "&timeout=5000");
    ASSERT_EQ(delay.status, 200) << delay.body.toStdString();
    EXPECT_GT(delay.data()["delay"].get<int>(), 0);
    // Exactly one entry, because this is the first delay test of the node here. The group test
    // further down measures the same node again, so this count has to be checked before it.
    EXPECT_EQ(linkProxies()["http-node"]["history"].size(), 1u);
    // The link's event and the HTTP reply travel separately, so the event may come after the reply
    // and is waited for. A value above 0 is a measured delay and tells it from the record of a
    // failed test.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &[type, data] : core.events)
            if (type == "delay" && data.value("name", "") == "http-node" && data.value("value", 0) > 0)
                return true;
        return false;
    }));
    // The same request as before without its timeout: the parameter is required, and no default is
    // put in its place.
    EXPECT_EQ(rest("GET", "/proxies/http-node/delay?url=" + QUrl::toPercentEncoding(probe)).status, 400);
    const Reply group =
        rest("GET", "/group/Proxy/delay?url=" + QUrl::toPercentEncoding(probe) + "&timeout=5000");
    ASSERT_EQ(group.status, 200);
    // The reply maps each member's name to its delay. Reading with 0 as the fallback makes a
    // member left out of the reply fail the same check as one without a delay.
    for (const char *member : {"http-node", "socks-node", "DIRECT"})
        EXPECT_GT(group.data().value(member, 0), 0) << member << group.body.toStdString();
    EXPECT_EQ(
        rest("GET", "/group/http-node/delay?url=" + QUrl::toPercentEncoding(probe) + "&timeout=5000").status,
        404);

    // An open connection: REST and the link list the same one; closing it ends it.
    std::unique_ptr<QTcpSocket> held(
        *runTask(openTunnel(mixedPort, true, QStringLiteral("localhost"), origin.port())));
    ASSERT_TRUE(held);
    held->write(getRequest(QStringLiteral("localhost"), origin.port(), "/hold"));
    // The first 1000 bytes prove that the tunnel is up and carrying an answer, so the connection
    // is surely listed when the snapshot is taken, and it is still open when it is closed by id.
    ASSERT_TRUE(waitUntil([&] { return held->bytesAvailable() >= 1000; }));
    const Reply listed = rest("GET", "/connections");
    ASSERT_EQ(listed.status, 200);
    const json connections = listed.data()["connections"];
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["id"], linkConnections()[0]["id"]);
    // The chain runs from the node that carried the traffic outwards to the group that chose it.
    // The check for GLOBAL further down relies on this order when it looks at the last element.
    EXPECT_EQ(connections[0]["chains"], json({"socks-node", "Proxy"}));
    const QString id = QString::fromStdString(connections[0]["id"].get<std::string>());
    EXPECT_EQ(rest("DELETE", "/connections/" + id).status, 204);
    EXPECT_TRUE(waitUntil([&] { return held->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(linkConnections().empty());

    // Traffic and memory as chunked lines, traffic as WebSocket messages too.
    const Reply traffic = curl({"-N", "-H", bearer(), api("/traffic")}, 3000);
    const QList<QByteArray> lines = traffic.body.trimmed().split('\n');
    // Two lines at least, since a single one could also come from a route that answers once and
    // stops.
    ASSERT_GE(lines.size(), 2) << traffic.body.toStdString();
    for (const QByteArray &line : lines) {
        const json sample = json::parse(line.toStdString(), nullptr, false);
        EXPECT_TRUE(sample.contains("up") && sample.contains("down")) << line.toStdString();
    }
    const Reply memory = curl({"-N", "-H", bearer(), api("/memory")}, 2000);
    EXPECT_GT(json::parse(memory.body.split('\n').first().toStdString())["inuse"].get<qint64>(), 0);
    StreamClient trafficStream(QStringLiteral("ws://127.0.0.1:%1/traffic?token=%2").arg(apiPort).arg(secret));
    EXPECT_TRUE(waitUntil([&] { return trafficStream.messages.size() >= 2; }));
    EXPECT_TRUE(json::parse(trafficStream.messages.value(0).toStdString(), nullptr, false).contains("down"));

    // Settings: the mode changes what traffic takes; bad values are refused.
    EXPECT_EQ(rest("PATCH", "/configs", R"({"mode":"global"})").status, 204);
    EXPECT_EQ(rest("GET", "/configs").data()["mode"], "global");
    EXPECT_EQ(rest("GET", "/configs").data()["mixed-port"], mixedPort);
    // The three refused patches come while the mode is global, and the request sent below must
    // still go through GLOBAL, so a refusal that reset the mode would show there.
    EXPECT_EQ(rest("PATCH", "/configs", R"({"mode":"sideways"})").status, 400);
    EXPECT_EQ(rest("PATCH", "/configs", R"({"allow-lan":"yes"})").status, 400);
    EXPECT_EQ(rest("PATCH", "/configs", "{").status, 400);
    // The device's switch: read with the core's defaults, changed key by key.
    const json tun = rest("GET", "/configs").data()["tun"];
    // The fallback is the opposite of the expected value: if the key were missing, value() would
    // give true and the check would fail. The later checks of enable and auto-route work the same
    // way.
    EXPECT_EQ(tun.value("enable", true), false) << tun.dump();
    EXPECT_EQ(tun.value("stack", ""), "gvisor") << tun.dump();
    EXPECT_EQ(rest("PATCH", "/configs", R"({"tun":{"stack":"sideways"}})").status, 400);
    EXPECT_EQ(rest("PATCH", "/configs", R"({"tun":{"enable":"yes"}})").status, 400);
    EXPECT_EQ(rest("PATCH", "/configs", R"({"tun":{"stack":"system","device":"KvDash"}})").status, 204);
    EXPECT_EQ(rest("PATCH", "/configs", R"({"tun":{"auto-route":true}})").status, 204);
    const json changed = rest("GET", "/configs").data()["tun"];
    // Stack and device come from the first accepted patch and auto-route from the second, which
    // named nothing else. A patch that replaced the whole tun object would lose the first two.
    // Enable was sent only in a refused patch, so it is still false.
    EXPECT_EQ(changed.value("stack", ""), "system") << changed.dump();
    EXPECT_EQ(changed.value("device", ""), "KvDash") << changed.dump();
    EXPECT_EQ(changed.value("auto-route", false), true) << changed.dump();
    EXPECT_EQ(changed.value("enable", true), false) << changed.dump();
    // Requests made earlier are in the same event list. Searching from this index on means that
    // only traffic sent after the switch to global can satisfy the check.
    const std::size_t mark = core.events.size();
    runTask(getViaHttpProxy(mixedPort, QStringLiteral("http://127.0.0.1:%1/global").arg(origin.port())));
    EXPECT_TRUE(waitUntil([&] {
        for (std::size_t i = mark; i < core.events.size(); ++i)
            if (core.events[i].first == "request" && core.events[i].second["chains"].back() == "GLOBAL")
                return true;
        return false;
    }));

    const Reply rules = rest("GET", "/rules");
    // The mode is still global here, so the listing of the rules does not depend on whether
    // traffic is being matched against them.
    EXPECT_EQ(rules.data()["rules"][0],
              json({{"type", "DOMAIN"}, {"payload", "localhost"}, {"proxy", "Proxy"}, {"size", -1}}));

    // Providers: listed with their proxies, updated on request.
    const Reply providers = rest("GET", "/providers/proxies");
    EXPECT_EQ(providers.data()["providers"]["extra"]["proxies"][0]["name"], "extra-1");
    EXPECT_EQ(providers.data()["providers"]["extra"]["vehicleType"], "HTTP");
    EXPECT_EQ(rest("PUT", "/providers/proxies/extra").status, 204);
    EXPECT_EQ(rest("PUT", "/providers/proxies/none").status, 404);

    // Every connection at once.
    held.reset(*runTask(openTunnel(mixedPort, false, QStringLiteral("localhost"), origin.port())));
    ASSERT_TRUE(held);
    // This tunnel has carried no request yet, so closing everything must also reach connections
    // that are open but idle.
    EXPECT_EQ(rest("DELETE", "/connections").status, 204);
    EXPECT_TRUE(waitUntil([&] { return held->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(Controller, RefusesWithoutTheSecretAndForeignOrigins) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0);
    struct Case {
        const char *what;
        QStringList headers;
        int status;
    };
    // The table keeps two kinds of refusal apart. A missing or wrong secret gives 401; a foreign
    // Origin or Host gives 403 although the right secret is sent along, so knowing the secret does
    // not make up for a foreign page.
    const QList<Case> cases{
        {"no secret", {}, 401},
        {"wrong secret", {bearer("s3cret-for-test")}, 401},
        {"longer secret", {bearer("s3cret-for-tests-and-more")}, 401},
        {"not a bearer", {QStringLiteral("Authorization: Basic %1").arg(secret)}, 401},
        {"right secret", {bearer()}, 200},
        {"foreign origin", {bearer(), "Origin: http://evil.example"}, 403},
        {"allowed origin", {bearer(), "Origin: http://dash.example"}, 200},
        // A page whose name was made to resolve to loopback sends its own name.
        {"foreign host", {bearer(), "Host: evil.example"}, 403},
        {"foreign host with the port", {bearer(), QStringLiteral("Host: evil.example:%1").arg(apiPort)}, 403},
        {"foreign host ending in a loopback name", {bearer(), "Host: localhost.evil.example"}, 403},
        {"an address past loopback", {bearer(), "Host: 10.0.0.1"}, 403},
        {"localhost", {bearer(), QStringLiteral("Host: localhost:%1").arg(apiPort)}, 200},
        {"another loopback address", {bearer(), "Host: 127.0.0.2"}, 200},
        {"loopback of IPv6", {bearer(), QStringLiteral("Host: [::1]:%1").arg(apiPort)}, 200},
    };
    for (const Case &c : cases) {
        // Every header becomes its own -H pair. A Host given this way replaces the one curl would
        // send, so the request still reaches the loopback port while naming another host.
        QStringList args;
        for (const QString &h : c.headers)
            args += QStringList{"-H", h};
        const Reply reply = curl(args + QStringList{api("/proxies")});
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Only accepted requests that carried an Origin must have it named in the answer; the
        // other 200 cases send none, so nothing is asked of their headers.
        if (c.status == 200 && !c.headers.filter(QStringLiteral("Origin:")).isEmpty()) {
            EXPECT_TRUE(reply.head.contains("Access-Control-Allow-Origin: http://dash.example")) << c.what;
        }
    }
    // A query token counts only for a WebSocket.
    EXPECT_EQ(curl({api(QStringLiteral("/proxies?token=%1").arg(secret))}).status, 401);

    // A browser's preflight: answered for the allowed origin only, without the secret.
    const Reply preflight = curl({"-X", "OPTIONS", "-H", "Origin: http://dash.example", "-H",
                                  "Access-Control-Request-Method: PUT", api("/proxies/Proxy")});
    // Browsers leave the Authorization header out of a preflight. Demanding the secret here would
    // stop a dashboard's PUT before it was ever sent.
    EXPECT_EQ(preflight.status, 204);
    EXPECT_TRUE(preflight.head.contains("Access-Control-Allow-Methods:"));
    EXPECT_EQ(curl({"-X", "OPTIONS", "-H", "Origin: http://evil.example", api("/proxies/Proxy")}).status,
              403);

    // WebSockets: a wrong token is refused at the upgrade.
    StreamClient wrong(QStringLiteral("ws://127.0.0.1:%1/traffic?token=nope").arg(apiPort));
    StreamClient right(QStringLiteral("ws://127.0.0.1:%1/traffic?token=%2").arg(apiPort).arg(secret));
    // The accepted client serves as the clock. It was started after the refused one, so once it
    // has a message the other has had its chance to connect, and its silence means something.
    ASSERT_TRUE(waitUntil([&] { return !right.messages.isEmpty(); }));
    EXPECT_FALSE(wrong.connected);
    EXPECT_TRUE(wrong.messages.isEmpty());

    // The secret reaches no log line.
    for (const QString &line : logLines())
        EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
}

TEST_F(Controller, ListensOnlyWhereTheConfigurationSaysAndNeverWithoutASecret) {
    // Without a secret, on any address: refused with a log line, the core goes on.
    for (const char *address : {"0.0.0.0:0", ":0", "127.0.0.1:0"}) {
        setUp(baseConfig(address, ""));
        EXPECT_EQ(apiPort, 0) << address;
        EXPECT_GE(core.waitForLog(QStringLiteral("is not started: it needs a secret")), 1)
            << logLines().join('\n').toStdString();
        EXPECT_EQ(call("getIsInit"), json(true));
        call("updateConfig", text({{"external-controller", ""}}));
    }
    // Nothing configured: nothing listens.
    setUp(baseConfig("", ""));
    EXPECT_EQ(apiPort, 0);

    // The client's switch turns it on over the link, with the secret.
    ASSERT_EQ(call("updateConfig", text({{"external-controller", "127.0.0.1:0"}, {"secret", secret}})),
              json(""));
    // The condition both polls and stores: apiPort takes the port from the log on each try, and
    // the wait ends once it is no longer 0. setUp does not run again here, so nothing else would
    // bring apiPort up to date.
    ASSERT_TRUE(waitUntil([&] { return (apiPort = controllerPortFromLog()) != 0; }));
    EXPECT_EQ(curl({"-H", bearer(), api("/version")}).status, 200);
    EXPECT_EQ(curl({api("/version")}).status, 401);
    // A later update that drops the secret closes it rather than leaving it open.
    ASSERT_EQ(call("updateConfig", text({{"external-controller", "127.0.0.1:0"}, {"secret", ""}})), json(""));
    EXPECT_TRUE(waitUntil([&] { return logLines().contains("external controller closed"); }));
    // apiPort still holds the port of the closed listener, so this asks at the old place. Status 0
    // stands for no HTTP answer at all, as opposed to a refusal such as 401.
    EXPECT_EQ(curl({api("/version")}).status, 0);

    // A port another program still holds is tried again until it is free.
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, 0));
    const quint16 held = holder->serverPort();
    const QString where = QStringLiteral("127.0.0.1:%1").arg(held);
    // The update is answered with the empty string of success even though the port is taken; the
    // failure to listen shows only in the log.
    ASSERT_EQ(call("updateConfig", text({{"external-controller", where.toStdString()}, {"secret", secret}})),
              json(""));
    // The port may be released only after the first attempt has failed. Released sooner, that
    // attempt could succeed and the retry would never be tested.
    EXPECT_TRUE(waitUntil(
        [&] { return !logLines().filter("external controller " + where + " cannot listen").isEmpty(); }));
    holder.reset();
    // The log already tells of the listener opened earlier, so a port other than 0 would prove
    // nothing. The wait is for this very port.
    EXPECT_TRUE(waitUntil([&] { return controllerPortFromLog() == held; }, 8000))
        << logLines().join('\n').toStdString();
    apiPort = held;
    EXPECT_EQ(curl({"-H", bearer(), api("/version")}).status, 200);
    EXPECT_EQ(logLines().filter("cannot listen").size(), 1) << "the fault is said once";
}

TEST_F(Controller, HostileClientsCostOnlyTheirOwnConnection) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0);
    const QByteArray auth = QByteArray("Authorization: Bearer ") + secret + "\r\n";
    struct Case {
        const char *what;
        QByteArray request;
        int status;
    };
    // Several requests carry no secret and still get 431, 411 or 400 rather than 401: their form
    // is judged before the secret. The hundred short headers come to only 800 bytes, so it is
    // their number that is refused. The huge body is refused on its declared length, with a single
    // byte of it sent. The bad upgrade lacks the Sec-WebSocket-Key.
    const QList<Case> cases{
        {"huge header",
         "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
        {"many headers", "GET /version HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(100) + "\r\n", 431},
        {"huge body",
         "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: 2000000\r\n\r\n{", 413},
        {"chunked body", "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         411},
        {"bad length", "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"bad escape", "GET /proxies/%4 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 400},
        {"bad query", "GET /logs?level=%ZZ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 400},
        {"not http", "HELLO\r\n\r\n", 400},
        {"absolute target", "GET http://x/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"bad upgrade",
         "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
         400},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statusOf(raw(apiPort, c.request)), c.status) << c.what;
    // Requests sent ahead on one kept-alive connection are answered in order.
    const QByteArray twice = raw(apiPort, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                              "\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                              "Connection: close\r\n\r\n");
    EXPECT_EQ(statusOf(twice), 200);
    // The search starts at index 1 to pass over the status line at index 0 and find the second
    // answer's. The two requests have different results, 200 and 404, so answers in the wrong
    // order would be noticed.
    EXPECT_EQ(statusOf(twice.mid(twice.indexOf("HTTP/1.1 ", 1))), 404) << twice.toStdString();

    // A slow client that never finishes its request is cut off; meanwhile
    // others are served and traffic flows.
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), apiPort);
    ASSERT_TRUE(slow.waitForConnected(5000));
    // One header line but no blank line, so the request stays incomplete. The socket is left alone
    // until the other clients have been served.
    slow.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A stream client that never reads.
    QTcpSocket deaf;
    deaf.connectToHost(QStringLiteral("127.0.0.1"), apiPort);
    ASSERT_TRUE(deaf.waitForConnected(5000));
    deaf.write("GET /logs?level=debug HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
    EXPECT_EQ(rest("GET", "/version").status, 200);
    EXPECT_TRUE(
        runTask(getViaHttpProxy(mixedPort, QStringLiteral("http://127.0.0.1:%1/ok").arg(origin.port())))
            ->endsWith("hello /ok"));
    QByteArray cut;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Reading comes before the state check on every poll, so the 408 sent ahead of the
            // close is collected by the time the wait ends.
            cut += slow.readAll();
            return slow.state() == QAbstractSocket::UnconnectedState;
        },
        30000));
    EXPECT_EQ(statusOf(cut), 408);

    // Streams are bounded; the one past the bound is refused, others still served.
    std::vector<std::unique_ptr<StreamClient>> streams;
    // Sixteen clients ask while the unread log stream is still open, which makes seventeen for
    // sixteen places, so one of them must stay unconnected. The vector keeps the others open for
    // the check that follows.
    for (int i = 0; i < 16; ++i)
        streams.push_back(std::make_unique<StreamClient>(
            QStringLiteral("ws://127.0.0.1:%1/memory?token=%2").arg(apiPort).arg(secret)));
    EXPECT_TRUE(waitUntil([&] {
        int open = 0;
        for (const auto &s : streams)
            open += s->connected ? 1 : 0;
        return open == 15; // the deaf log stream holds the sixteenth place
    }));
    // A plain HTTP stream on another route is refused too: the bound counts all streams together,
    // whatever their route or transport. The ordinary request after it is not counted.
    const Reply refused = curl({"-N", "-H", bearer(), api("/traffic")}, 2000);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(rest("GET", "/version").status, 200);
}

// In the core's own process, so that a burst of log lines meets a client
// that reads nothing: the burst goes on, the client is dropped, others are served.
TEST(ControllerInProcess, AStreamClientThatDoesNotReadIsDroppedWhileTheLogGoesOn) {
    // Declared before the peer so that it is destroyed after it: the directory must exist for as
    // long as the core may use it.
    QTemporaryDir home;
    kerravo::corepeer::CorePeer peer;
    QStringList lines;
    QObject::connect(&peer, &kerravo::corepeer::CorePeer::event, [&](const QString &type, const json &data) {
        if (type == QLatin1String("log"))
            lines.append(QString::fromStdString(data.value("Payload", "")));
    });
    auto handle = [&](const char *method, json data) {
        return runTask(peer.handle(method, std::move(data)));
    };
    // The order matters. The home directory comes first, then the log events, because the
    // controller's port is learned only from a log line, and config.json must be written before
    // setupConfig, whose own arguments carry no ports or rules.
    ASSERT_TRUE(handle("initClash", text({{"home-dir", home.path().toStdString()}})));
    handle("startLog", nullptr);
    const json config{{"mixed-port", 0},
                      {"log-level", "info"},
                      {"external-controller", "127.0.0.1:0"},
                      {"secret", secret},
                      {"rules", {"MATCH,DIRECT"}}};
    ASSERT_TRUE(writeFile(home.filePath("config.json"), QByteArray::fromStdString(config.dump())));
    handle("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}}));
    quint16 port = 0;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("external controller listening at 127.0.0.1:")))
            port = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
    ASSERT_NE(port, 0) << lines.join('\n').toStdString();

    // A client with a tiny receive window asks for the debug log and reads
    // only the answer's head.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Set before connecting, because the window a TCP connection offers is settled from this
    // buffer during the handshake. The system may round the size up, which is why the burst below
    // is so much larger.
    const int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking call returns although the core shares the process: the kernel completes the
    // handshake for a listening socket before the program accepts it.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray request =
        QByteArray("GET /logs?level=debug HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") + secret +
        "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), 0), request.size());
    QByteArray head;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[256];
        // The read must not block, since the core needs this process's event loop to answer. With
        // nothing there yet recv gives -1, nothing is appended, and the next poll tries again.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            head.append(buffer, n);
        return head.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.toStdString();

    // A burst of lines far past what the client takes.
    const QString payload(1000, QLatin1Char('x'));
    // 3000 lines of 1000 characters are about 3 MB of payload, logged in one go while the client
    // reads nothing.
    for (int i = 0; i < 3000; ++i)
        peer.plane().log(kerravo::LogLevel::debug, payload);
    EXPECT_TRUE(waitUntil([&] {
        char buffer[65536];
        // What was already queued has to be read off before the end of the connection shows. A
        // result of 0 is an orderly close, and an error such as a reset counts as well; EAGAIN
        // only means that nothing is waiting on a connection that is still open.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }));
    ::close(fd);

    QTcpSocket other;
    other.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(other.waitForConnected(5000));
    // Connection: close makes the core end the connection after its answer, which is what lets the
    // read to the end finish.
    other.write(
        QByteArray(
            "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer ") +
        secret + "\r\n\r\n");
    EXPECT_EQ(statusOf(*runTask(readToEnd(&other))), 200);
}
