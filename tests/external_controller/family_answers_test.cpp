// What the family's dashboards read beside the basic routes: whether a proxy
// is alive, the statuses a delay test expects, the size of a rule, the
// connections stream's interval, the structured log, the caches and the geo
// data, and what a closed connection still sends.

#include "controller_fixture.h"
#include "dns_peers.h"
#include "geosite_file.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utility>

using namespace kerravo::test;
using json = nlohmann::json;

// A delay test fails where the answer's status is not among those expected,
// through a node and directly; the proxy is then no longer alive, until a
// test succeeds again.
TEST_F(Controller, DelayTestsTakeTheExpectedStatusesAndProxiesSayWhetherTheyAreAlive) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    const QString probe =
        "?timeout=5000&url=" +
        QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.port()));
    const auto alive = [&](const char *name) {
        return rest("GET", "/proxies").data()["proxies"][name]["alive"];
    };
    EXPECT_EQ(alive("http-node"), json(true)) << "untested is alive";

    struct Case {
        const char *proxy;
        const char *expected; // the origin answers 200
        int status;
        bool aliveAfter;
    };
    const Case cases[] = {
        {"http-node", "204", 503, false},
        {"http-node", "200", 200, true},
        {"http-node", "200-299/302", 200, true},
        {"DIRECT", "204/400-599", 503, false},
        {"DIRECT", "", 200, true},
        {"http-node", "2OO", 400, true},
        {"http-node", "300-200", 400, true},
    };
    for (const Case &c : cases) {
        const Reply reply = rest("GET", QStringLiteral("/proxies/%1/delay").arg(c.proxy) + probe +
                                            "&expected=" + QUrl::toPercentEncoding(c.expected));
        EXPECT_EQ(reply.status, c.status) << c.proxy << " " << c.expected << " " << reply.body.toStdString();
        EXPECT_EQ(alive(c.proxy), json(c.aliveAfter)) << c.proxy << " " << c.expected;
    }
    // A group's test names only the members that answered as expected.
    EXPECT_EQ(rest("GET", "/group/Proxy/delay" + probe + "&expected=204").status, 504);
    const Reply group = rest("GET", "/group/Proxy/delay" + probe + "&expected=200");
    ASSERT_EQ(group.status, 200);
    EXPECT_EQ(group.data().size(), 3u) << group.body.toStdString();
}

// A group's delay test tests every proxy it holds, groups among them: a
// load-balance member through the member its strategy picks, as a
// connection would, beside the selector's and url-test's current ones.
TEST_F(Controller, AGroupsDelayTestMeasuresItsLoadBalanceMembersToo) {
    json config = baseConfig("127.0.0.1:0", secret);
    const json lb = {{"name", "LB"},
                     {"type", "load-balance"},
                     {"strategy", "round-robin"},
                     {"proxies", {"http-node", "socks-node"}},
                     {"url", "http://127.0.0.1:1/"},
                     {"interval", 3600}};
    const json hashed = {{"name", "LBh"},
                         {"type", "load-balance"},
                         {"strategy", "consistent-hashing"},
                         {"proxies", {"socks-node", "http-node"}},
                         {"url", "http://127.0.0.1:1/"},
                         {"interval", 3600}};
    const json outer = {
        {"name", "Outer"}, {"type", "select"}, {"proxies", {"LB", "LBh", "Proxy", "http-node"}}};
    config["proxy-groups"].push_back(lb);
    config["proxy-groups"].push_back(hashed);
    config["proxy-groups"].push_back(outer);
    setUp(config);
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    const QString probe =
        "?timeout=5000&url=" +
        QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.port()));
    const Reply group = rest("GET", "/group/Outer/delay" + probe);
    ASSERT_EQ(group.status, 200) << group.body.toStdString();
    for (const char *member : {"LB", "LBh", "Proxy", "http-node"})
        EXPECT_GT(group.data().value(member, 0), 0) << member << " " << group.body.toStdString();
    for (const char *balanced : {"LB", "LBh"}) {
        const Reply one = rest("GET", QStringLiteral("/proxies/%1/delay").arg(balanced) + probe);
        EXPECT_EQ(one.status, 200) << balanced << " " << one.body.toStdString();
        EXPECT_GT(one.data().value("delay", 0), 0) << balanced;
    }
}

// Rules say their size (a rule provider's count of rules); the DNS cache is
// flushed on request, so the next question goes to the server again; the geo
// data are downloaded from the configuration's addresses.
TEST_F(Controller, RulesSayTheirSizeAndTheDnsCacheAndGeoDataAreRenewedOnRequest) {
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start({{"cached.test", "10.1.2.3"}}, 600));
    origin.setDocument("/rules.yaml", "payload:\n  - '+.one.test'\n  - '+.two.test'\n");
    origin.setDocument("/geosite.dat", sampleGeoSite());
    json config = baseConfig("127.0.0.1:0", secret);
    config["rule-providers"] = {
        {"listed",
         {{"type", "http"},
          {"behavior", "domain"},
          {"url", QStringLiteral("http://127.0.0.1:%1/rules.yaml").arg(origin.port()).toStdString()},
          {"path", "rules/listed.yaml"}}}};
    config["rules"] = {"RULE-SET,listed,REJECT", "DOMAIN,localhost,Proxy", "MATCH,DIRECT"};
    config["dns"] = {{"enable", true},
                     {"listen", "127.0.0.1:0"},
                     {"enhanced-mode", "normal"},
                     {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}};
    config["geox-url"] = {
        {"geosite", QStringLiteral("http://127.0.0.1:%1/geosite.dat").arg(origin.port()).toStdString()}};
    setUp(config);
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();

    ASSERT_TRUE(waitUntil([&] {
        return rest("GET", "/providers/rules").data()["providers"]["listed"].value("ruleCount", 0) == 2;
    }));
    const json rules = rest("GET", "/rules").data()["rules"];
    ASSERT_EQ(rules.size(), 3u) << rules.dump();
    EXPECT_EQ(rules[0],
              json({{"type", "RULE-SET"}, {"payload", "listed"}, {"proxy", "REJECT"}, {"size", 2}}));
    EXPECT_EQ(rules[1]["size"], -1);
    EXPECT_EQ(rules[2]["size"], -1);

    const auto ask = [&] {
        return rest("GET", "/dns/query?name=cached.test&type=A").data()["Answer"][0]["data"];
    };
    EXPECT_EQ(ask(), "10.1.2.3");
    EXPECT_EQ(ask(), "10.1.2.3");
    EXPECT_EQ(upstream.queries("A", "cached.test"), 1) << "the second answer came from the cache";
    EXPECT_EQ(rest("GET", "/cache/dns/flush").status, 405);
    EXPECT_EQ(rest("POST", "/cache/dns/flush").status, 204);
    EXPECT_EQ(ask(), "10.1.2.3");
    EXPECT_EQ(upstream.queries("A", "cached.test"), 2);

    const qsizetype downloads = origin.paths().count(QStringLiteral("/geosite.dat"));
    EXPECT_EQ(rest("PUT", "/configs/geo").status, 405);
    EXPECT_EQ(rest("POST", "/configs/geo").status, 204);
    EXPECT_EQ(origin.paths().count(QStringLiteral("/geosite.dat")), downloads + 1);
    QFile geoSite(home + "/GEOSITE.dat");
    ASSERT_TRUE(geoSite.open(QIODevice::ReadOnly));
    EXPECT_EQ(geoSite.readAll(), sampleGeoSite());
}

// The connections stream comes as often as the dashboard asks; the log in the
// structured form beside the plain one.
TEST_F(Controller, StreamsComeAtTheAskedIntervalAndInTheAskedForm) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    const QString base = QStringLiteral("ws://127.0.0.1:%1").arg(apiPort);
    StreamClient often(base + "/connections?interval=50&token=" + secret);
    StreamClient plain(base + "/connections?token=" + secret);
    ASSERT_TRUE(waitUntil([&] { return plain.messages.size() >= 4; }, 20000));
    EXPECT_GE(often.messages.size(), 2 * plain.messages.size());
    EXPECT_TRUE(json::parse(often.messages.back().toStdString(), nullptr, false).contains("connections"));
    for (const char *interval : {"0", "-5", "soon"})
        EXPECT_EQ(curl({"-H", bearer(), "-H", "Upgrade: websocket", "-H", "Connection: Upgrade", "-H",
                        "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                        api(QStringLiteral("/connections?interval=%1").arg(QLatin1String(interval)))})
                      .status,
                  400)
            << interval;

    StreamClient structured(base + "/logs?level=info&format=structured&token=" + secret);
    StreamClient lines(base + "/logs?level=info&token=" + secret);
    ASSERT_TRUE(waitUntil([&] { return structured.connected && lines.connected; }));
    EXPECT_EQ(rest("POST", "/cache/fakeip/flush").status, 204);
    const auto said = [](const StreamClient &stream, const char *key) {
        for (const QString &m : stream.messages) {
            const json line = json::parse(m.toStdString(), nullptr, false);
            if (QString::fromStdString(line.value(key, "")).contains("fake-ip pool flushed"))
                return line;
        }
        return json();
    };
    ASSERT_TRUE(waitUntil(
        [&] { return !said(structured, "message").is_null() && !said(lines, "payload").is_null(); }));
    const json line = said(structured, "message");
    EXPECT_EQ(line.size(), 4u) << line.dump();
    EXPECT_EQ(line["level"], "info");
    EXPECT_EQ(line["fields"], json::array());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(line.value("time", "")))
                    .hasMatch())
        << line.dump();
    EXPECT_EQ(said(lines, "payload"), json({{"type", "info"}, {"payload", "fake-ip pool flushed"}}));
}

// A download whose reader has stopped reading: once its connection is closed,
// the reader gets no more of what the core had queued for it, only what its
// own system had already taken in.
TEST_F(Controller, AClosedConnectionSendsNothingMoreOfWhatWasQueued) {
    setUp(baseConfig("127.0.0.1:0", secret));
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    std::unique_ptr<QTcpSocket> reader(
        *runTask(openTunnel(mixedPort, true, QStringLiteral("127.0.0.1"), origin.port())));
    ASSERT_TRUE(reader);
    // What the reader's side holds while the test does not read: Qt's buffer
    // and a small one of the system's.
    constexpr int held = 16 * 1024;
    reader->setReadBufferSize(held);
    reader->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, held);
    reader->write(getRequest(QStringLiteral("127.0.0.1"), origin.port(), "/big/1000000000"));
    // The core counts what the reader's system took in; once that stops
    // growing, the rest waits in the core.
    const auto delivered = [&] {
        const json listed = rest("GET", "/connections").data()["connections"];
        return listed.size() == 1 ? listed[0].value("download", qint64(0)) : qint64(-1);
    };
    qint64 before = -1, now = -1;
    ASSERT_TRUE(
        waitUntil([&] { return (before = std::exchange(now, delivered())) == now && now > 0; }, 20000))
        << now;
    EXPECT_EQ(rest("DELETE", "/connections").status, 204);
    reader->setReadBufferSize(0);
    const QByteArray received = *runTask(readToEnd(reader.get(), 10000), 12000);
    EXPECT_EQ(reader->state(), QAbstractSocket::UnconnectedState);
    EXPECT_LT(received.size(), 512 * 1024)
        << "the reader got what was queued after the close (" << now << " bytes delivered before)";
}
