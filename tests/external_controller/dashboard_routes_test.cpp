// Every route the family's dashboards call, over HTTP (and WebSocket for the
// streams) against the real core: the public REST API's status codes and
// shapes, and what each call really changes in the core.

#include "controller_fixture.h"
#include "dataplane/dns_message.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

using namespace kerravo::test;
using json = nlohmann::json;
namespace dns = kerravo::corepeer::dns;

namespace {

// Accepts connections and never says a word: a test address that times out.
struct SilentServer {
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    SilentServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection())
                held.emplace_back(s);
        });
    }
};

// A port nothing listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// One A question to the core's DNS listener; the first address of the answer.
QString askListener(quint16 port, const QString &name) {
    QUdpSocket socket;
    socket.writeDatagram(dns::buildQuery(0x4242, name, dns::typeA), QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 5000))
        return {};
    QByteArray answer(int(socket.pendingDatagramSize()), Qt::Uninitialized);
    socket.readDatagram(answer.data(), answer.size());
    const auto message = dns::Message::parse(answer);
    return message && !message->addresses().empty() ? message->addresses().front().toString() : QString();
}

} // namespace

TEST_F(Controller, EveryDashboardEndpointAnswersAsThePublicApiAndChangesWhatItNames) {
    SilentServer silent;
    origin.setDocument("/rules.yaml", "payload:\n  - '+.blocked.test'\n");
    json config = baseConfig("127.0.0.1:0", secret);
    config["proxies"].push_back(
        {{"name", "dead"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", closedPort()}});
    config["proxy-groups"][0]["proxies"].push_back("dead");
    config["proxy-groups"].push_back({{"name", "Dead"}, {"type", "select"}, {"proxies", {"dead"}}});
    config["rule-providers"] = {
        {"blocked",
         {{"type", "http"},
          {"behavior", "domain"},
          {"url", QStringLiteral("http://127.0.0.1:%1/rules.yaml").arg(origin.port()).toStdString()},
          {"path", "rules/blocked.yaml"}}}};
    config["rules"] = {"RULE-SET,blocked,REJECT", "DOMAIN,localhost,Proxy", "MATCH,DIRECT"};
    config["hosts"] = {{"dash.test", "10.9.8.7"}};
    config["dns"] = {{"enable", true},
                     {"listen", "127.0.0.1:0"},
                     {"enhanced-mode", "fake-ip"},
                     {"fake-ip-range", "198.18.0.1/16"},
                     {"nameserver", json::array()}};
    setUp(config);
    ASSERT_NE(apiPort, 0) << logLines().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return rest("GET", "/providers/proxies/extra").data().value("proxies", json()).size() == 1 &&
               rest("GET", "/providers/rules").data()["providers"]["blocked"].value("ruleCount", 0) == 1;
    }));

    const QByteArray probe =
        QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.port()));
    const QByteArray never =
        QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/never").arg(silent.server.serverPort()));
    // A file of the core's home a dashboard may name, and one outside it.
    ASSERT_TRUE(writeFile(home + "/reload.yaml",
                          "mode: global\nmixed-port: 0\nproxies: []\nrules: ['MATCH,DIRECT']\n"));
    ASSERT_TRUE(writeFile(work.filePath("outside.yaml"), "mode: global\nrules: ['MATCH,REJECT']\n"));

    using Check = std::function<void(const json &)>;
    const Check none = [](const json &) {};
    struct Case {
        const char *method;
        QString path;
        QByteArray body;
        int status;
        Check check;
    };
    const QList<Case> cases{
        {"GET", "/version", {}, 200, [](const json &a) { EXPECT_TRUE(a["version"].is_string()); }},
        {"GET", "/configs", {}, 200, [](const json &a) { EXPECT_EQ(a["mode"], "rule"); }},
        {"GET",
         "/proxies/nothing-of-that-name",
         {},
         404,
         [](const json &a) {
             EXPECT_EQ(a, json({{"message", "Resource not found"}}));
         }},
        // Groups.
        {"GET",
         "/group",
         {},
         200,
         [](const json &a) {
             QStringList names;
             for (const json &g : a["proxies"])
                 names << QString::fromStdString(g.value("name", ""));
             EXPECT_TRUE(names.contains("Proxy") && names.contains("Extra") && names.contains("GLOBAL"))
                 << a.dump();
             EXPECT_FALSE(names.contains("http-node"));
         }},
        {"GET",
         "/group/Proxy",
         {},
         200,
         [](const json &a) {
             EXPECT_EQ(a["name"], "Proxy");
             EXPECT_EQ(a["now"], "http-node");
             EXPECT_EQ(a["all"].size(), 4u);
         }},
        {"GET", "/group/http-node", {}, 404, none},
        {"POST", "/group", {}, 405, none},
        {"GET",
         "/group/Proxy/delay?url=" + probe + "&timeout=5000",
         {},
         200,
         [](const json &a) {
             EXPECT_GT(a.value("http-node", 0), 0) << a.dump();
             EXPECT_FALSE(a.contains("dead"));
         }},
        // Delays: a dead node is an error, an address that never answers a timeout.
        {"GET",
         "/proxies/http-node/delay?url=" + probe + "&timeout=5000",
         {},
         200,
         [](const json &a) { EXPECT_GT(a.value("delay", 0), 0); }},
        {"GET",
         "/proxies/dead/delay?url=" + probe + "&timeout=5000",
         {},
         503,
         [](const json &a) { EXPECT_EQ(a["message"], "An error occurred in the delay test"); }},
        {"GET",
         "/proxies/DIRECT/delay?url=" + never + "&timeout=700",
         {},
         504,
         [](const json &a) {
             EXPECT_EQ(a, json({{"message", "Timeout"}}));
         }},
        // A group measured through the member it uses: a timeout stays one.
        {"GET",
         "/proxies/Dead/delay?url=" + probe + "&timeout=5000",
         {},
         503,
         [](const json &a) { EXPECT_EQ(a["message"], "An error occurred in the delay test"); }},
        {"GET",
         "/group/Dead/delay?url=" + probe + "&timeout=5000",
         {},
         504,
         [](const json &a) {
             EXPECT_EQ(a, json({{"message", "get delay: all proxies timeout"}}));
         }},
        // Proxy providers: the health check tests every proxy of the provider.
        {"GET", "/providers/proxies/extra/healthcheck", {}, 204, none},
        {"GET", "/proxies/extra-1", {}, 200, [](const json &a) { EXPECT_FALSE(a["history"].empty()); }},
        {"GET", "/providers/proxies/none/healthcheck", {}, 404, none},
        {"GET",
         "/providers/proxies/extra/extra-1/healthcheck?url=" + probe + "&timeout=5000",
         {},
         200,
         [](const json &a) { EXPECT_GT(a.value("delay", 0), 0); }},
        {"GET",
         "/providers/proxies/extra/http-node/healthcheck?url=" + probe + "&timeout=5000",
         {},
         404,
         none},
        {"GET", "/providers/proxies/extra/extra-1/healthcheck", {}, 400, none},
        // Rule providers.
        {"GET",
         "/providers/rules",
         {},
         200,
         [](const json &a) {
             const json &p = a["providers"]["blocked"];
             EXPECT_EQ(p["name"], "blocked");
             EXPECT_EQ(p["type"], "Rule");
             EXPECT_EQ(p["behavior"], "domain");
             EXPECT_EQ(p["format"], "yaml");
             EXPECT_EQ(p["vehicleType"], "HTTP");
             EXPECT_EQ(p["ruleCount"], 1);
             EXPECT_TRUE(p["updatedAt"].is_string());
         }},
        {"PUT", "/providers/rules/blocked", {}, 204, none},
        {"PUT", "/providers/rules/none", {}, 404, none},
        {"DELETE", "/providers/rules/blocked", {}, 405, none},
        // DNS: the real answer, never a fake address.
        {"GET",
         "/dns/query?name=dash.test&type=A",
         {},
         200,
         [](const json &a) {
             EXPECT_EQ(a["Status"], 0);
             EXPECT_EQ(a["Question"][0], json({{"Name", "dash.test."}, {"Qtype", 1}, {"Qclass", 1}}));
             ASSERT_EQ(a["Answer"].size(), 1u) << a.dump();
             EXPECT_EQ(a["Answer"][0]["data"], "10.9.8.7");
             EXPECT_EQ(a["Answer"][0]["type"], 1);
         }},
        {"GET", "/dns/query?name=dash.test&type=NOSUCHTYPE", {}, 400, none},
        {"GET", "/dns/query", {}, 400, none},
        {"POST", "/dns/query?name=dash.test", {}, 405, none},
        // State-changing routes take only their method, and no body a page may send unasked.
        {"GET", "/cache/fakeip/flush", {}, 405, none},
        {"GET", "/restart", {}, 405, none},
        // Reloads: a document of the home or given whole; a path elsewhere refused.
        {"PUT", "/configs", R"({"path":"/etc/passwd"})", 400, none},
        {"PUT", "/configs", R"({"path":"../outside.yaml"})", 400, none},
        {"PUT", "/configs", QByteArray(R"({"path":")") + work.filePath("outside.yaml").toUtf8() + "\"}", 400,
         none},
        {"PUT", "/configs", "not json", 400, none},
        {"PUT", "/configs", R"({"path":"reload.yaml"})", 204, none},
        {"GET", "/configs", {}, 200, [](const json &a) { EXPECT_EQ(a["mode"], "global"); }},
        // The payload neither moves the controller nor changes its secret.
        {"PUT", "/configs",
         R"({"payload":"mode: direct\nmixed-port: 0\nexternal-controller: 0.0.0.0:1\nsecret: theirs\nrules: ['MATCH,REJECT']\n"})",
         204, none},
        {"GET", "/configs", {}, 200, [](const json &a) { EXPECT_EQ(a["mode"], "direct"); }},
        {"GET",
         "/rules",
         {},
         200,
         [](const json &a) {
             EXPECT_EQ(a["rules"],
                       json::parse(R"([{"type":"MATCH","payload":"","proxy":"REJECT","size":-1}])"));
         }},
        // Back to the client's config.json.
        {"PUT", "/configs", R"({"path":"","payload":""})", 204, none},
        {"GET", "/configs", {}, 200, [](const json &a) { EXPECT_EQ(a["mode"], "rule"); }},
        {"GET", "/proxies/Proxy", {}, 200, [](const json &a) { EXPECT_EQ(a["now"], "http-node"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path.toStdString());
        const Reply reply = rest(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        if (reply.status == c.status)
            c.check(reply.data());
    }
    EXPECT_EQ(rest("GET", "/version").status, 200) << "the secret still holds after the payload";
    // The link hears of the tests made here as its Delay records: -1 and the
    // kind of failure.
    const auto heard = [&](const char *name, const char *failure) {
        for (const auto &[type, data] : core.events)
            if (type == "delay" && data.value("name", "") == name && data.value("value", 0) == -1 &&
                data.value("failure", "") == failure)
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return heard("dead", "error"); }));
    EXPECT_TRUE(waitUntil([&] { return heard("DIRECT", "timeout"); }));
    EXPECT_EQ(curl({"-H", "Authorization: Bearer theirs", api("/version")}).status, 401);

    // The fake-ip flush: names given out before are forgotten, the pool starts
    // again. (The reloads opened the DNS listener anew: its last port counts.)
    quint16 dnsPort = 0;
    for (const QString &line : logLines())
        if (line.startsWith(QLatin1String("dns listening at 127.0.0.1:")))
            dnsPort = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
    ASSERT_NE(dnsPort, 0);
    const QString first = askListener(dnsPort, QStringLiteral("one.example"));
    const QString second = askListener(dnsPort, QStringLiteral("two.example"));
    ASSERT_TRUE(first.startsWith("198.18.")) << first.toStdString();
    ASSERT_NE(first, second);
    EXPECT_EQ(askListener(dnsPort, QStringLiteral("one.example")), first);
    EXPECT_EQ(rest("POST", "/cache/fakeip/flush").status, 204);
    EXPECT_EQ(askListener(dnsPort, QStringLiteral("three.example")), first);

    // Restart: the configuration is read again, the link and the controller stay.
    const Reply restarted = rest("POST", "/restart");
    EXPECT_EQ(restarted.status, 200);
    EXPECT_EQ(restarted.data(), json({{"status", "ok"}}));
    EXPECT_TRUE(waitUntil([&] { return logLines().count("configuration reloaded") >= 4; }))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(call("getIsInit"), json(true));
    EXPECT_EQ(rest("GET", "/version").status, 200);

    // A request a page could send without asking first (a POST of a form or
    // a text) is refused; other methods, which a page must ask about, take a
    // JSON body however it is labelled, as scripts send it.
    struct Labelled {
        const char *what;
        QStringList args;
        int status;
    };
    const QList<Labelled> labelled{
        {"a text POST", {"-X", "POST", "-H", "Content-Type: text/plain", "-d", "{}", api("/restart")}, 415},
        {"a form POST", {"-X", "POST", "-d", "x=y", api("/cache/fakeip/flush")}, 415},
        {"a form that is no JSON", {"-X", "PATCH", "-d", "mode=global", api("/configs")}, 400},
        {"a multipart form", {"-X", "PUT", "-F", "name=DIRECT", api("/proxies/Proxy")}, 400},
        {"JSON labelled as a form", {"-X", "PATCH", "-d", R"({"mode":"direct"})", api("/configs")}, 204},
        {"JSON labelled as text",
         {"-X", "PATCH", "-H", "Content-Type: text/plain", "-d", R"({"mode":"rule"})", api("/configs")},
         204},
    };
    for (const Labelled &u : labelled)
        EXPECT_EQ(curl(QStringList{"-H", bearer()} + u.args).status, u.status) << u.what;
    EXPECT_EQ(rest("GET", "/configs").data()["mode"], "rule");

    // Every stream, as a WebSocket, each frame with the public API's keys.
    const std::vector<std::pair<const char *, std::vector<const char *>>> streams{
        {"/traffic", {"up", "down"}},
        {"/memory", {"inuse", "oslimit"}},
        {"/connections", {"downloadTotal", "uploadTotal", "connections", "memory"}},
        {"/logs?level=debug", {"type", "payload"}}};
    for (const auto &[stream, keys] : streams) {
        StreamClient client(QStringLiteral("ws://127.0.0.1:%1%2%3token=%4")
                                .arg(apiPort)
                                .arg(QLatin1String(stream))
                                .arg(QString(QLatin1String(stream)).contains('?') ? "&" : "?")
                                .arg(secret));
        if (QLatin1String(stream).startsWith(QLatin1String("/logs"))) {
            // Something to log: a request through the mixed port.
            ASSERT_TRUE(waitUntil([&] { return client.connected; }));
            runTask(
                getViaHttpProxy(mixedPort, QStringLiteral("http://127.0.0.1:%1/logged").arg(origin.port())));
        }
        EXPECT_TRUE(waitUntil([&] { return !client.messages.isEmpty(); }, 5000)) << stream;
        const json frame = json::parse(client.messages.value(0).toStdString(), nullptr, false);
        EXPECT_TRUE(frame.is_object()) << stream;
        for (const char *key : keys)
            EXPECT_TRUE(frame.contains(key)) << stream << " without \"" << key << "\": " << frame.dump();
        if (QLatin1String(stream) == QLatin1String("/connections")) {
            EXPECT_TRUE(frame["connections"].is_array()) << frame.dump();
        }
        if (QLatin1String(stream) == QLatin1String("/traffic")) {
            EXPECT_TRUE(frame["up"].is_number() && frame["down"].is_number()) << frame.dump();
        }
    }
}
