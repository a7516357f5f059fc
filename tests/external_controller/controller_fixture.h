/*
 * Starts the core with a local origin server and two proxy nodes, and gives tests two ways to
 * reach it: direct calls through the driver and HTTP requests through curl. SetUp brings the
 * servers and the core up and turns on its log; a test then builds a configuration with
 * baseConfig, may alter it, and applies it with setUp. The listening ports are learned from log
 * events, so logging has to start before a configuration is applied. After that, rest and api use
 * the port found, and the link helpers ask the core directly for comparison.
 */
#pragma once

// The real core program with its controller, driven from outside: curl, raw
// sockets and a WebSocket client, with real proxy programs as nodes.

#include "core_peer.h"
#include "dataplane/core_driver.h"
#include "dataplane/data_plane.h"
#include "dataplane/test_servers.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace kerravo::test {
using json = nlohmann::json;

// The default token of bearer(), which rest() sends with each request. A test that needs another
// token or none has to call curl() itself.
inline constexpr char secret[] = "s3cret-for-tests";

// Wraps an object as a JSON string holding its serialized text: {"a":1} becomes "{\"a\":1}".
// initClash and setupConfig are given their arguments in this form.
inline json text(const json &object) {
    return json(object.dump());
}

inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A status of 0 means that no status line was found. data() parses without exceptions, so a body
// that is not JSON gives a discarded value instead of ending the test with a throw.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    json data() const { return json::parse(body.toStdString(), nullptr, false); }
};

// One curl run; the event loop goes on meanwhile (the test's own servers answer).
inline Reply curl(QStringList args, int limitMs = 15000) {
    QTemporaryDir dir;
    const QString headFile = dir.filePath("head");
    QProcess process;
    // Headers go to a file so that standard output holds the body alone. curl's limit is in whole
    // seconds, so 15000 becomes 15.
    args = QStringList{"-s", "-S", "-D", headFile, "--max-time", QString::number(limitMs / 1000)} + args;
    process.start(QStringLiteral("curl"), args);
    // Five seconds more than curl's own limit let curl give up first and exit by itself.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs + 5000);
    Reply reply;
    reply.body = process.readAllStandardOutput();
    QFile head(headFile);
    if (head.open(QIODevice::ReadOnly))
        reply.head = head.readAll();
    // The last status line counts (a 101 or 100 may come first).
    const qsizetype at = reply.head.lastIndexOf("HTTP/1.1 ");
    // The prefix is nine characters long, so "HTTP/1.1 404 Not Found" gives 404.
    if (at >= 0)
        reply.status = reply.head.mid(at + 9, 3).toInt();
    return reply;
}

inline QString bearer(const char *value = secret) {
    return QStringLiteral("Authorization: Bearer %1").arg(QLatin1String(value));
}

// One raw exchange: the bytes sent as they are, everything until the core closes.
inline QByteArray raw(quint16 port, const QByteArray &bytes, int limitMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    // The outer wait is one second longer than the read's limit, so the read ends by its own limit
    // first.
    return *runTask(readToEnd(&socket, limitMs), limitMs + 1000);
}

// Reads the first status line, unlike curl(), which takes the last. An empty answer, as raw()
// returns when it cannot connect, gives 0.
inline int statusOf(const QByteArray &answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The core is declared after the work directory, the origin and the nodes, so it is destroyed
// before them and never outlives what it uses.
struct Controller : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    ProxyNodes nodes;
    CoreDriver core;
    QString home;
    quint16 httpNodePort = 0;
    quint16 socksNodePort = 0;
    quint16 mixedPort = 0;
    quint16 apiPort = 0;

    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable("curl").isEmpty()) << "curl is not installed";
        const QString failed = nodes.start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        httpNodePort = nodes.httpPort;
        socksNodePort = nodes.socksPort;
        // The document is in place before any configuration names its URL, so the "extra" provider
        // of baseConfig has something to fetch.
        origin.setDocument("/provider.yaml",
                           "proxies:\n  - {name: extra-1, type: socks5, server: 127.0.0.1, port: " +
                               QByteArray::number(socksNodePort) + "}\n");
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
        home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        call("startLog");
    }

    // Empty both when the wait of 11 seconds runs out and when the driver itself yields no answer;
    // callers cannot tell the two apart.
    std::optional<json> call(const char *method, json data = nullptr) {
        auto answer = runTask(core.call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    }

    // Needs the node ports, so it works only after SetUp. The group name "Sel/ä b" has a slash, a
    // space and a non-ASCII letter, which must be percent-encoded in a request path. An empty
    // withSecret leaves the key out altogether.
    json baseConfig(const std::string &controller, const std::string &withSecret) {
        json config{
            {"mixed-port", 0},
            {"mode", "rule"},
            {"log-level", "info"},
            {"allow-lan", false},
            {"external-controller", controller},
            {"external-controller-cors", {{"allow-origins", {"http://dash.example"}}}},
            {"proxies",
             {{{"name", "http-node"}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", httpNodePort}},
              {{"name", "socks-node"},
               {"type", "socks5"},
               {"server", "127.0.0.1"},
               {"port", socksNodePort}}}},
            {"proxy-groups",
             {{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"http-node", "socks-node", "DIRECT"}}},
              {{"name", "Sel/ä b"}, {"type", "select"}, {"proxies", {"DIRECT", "http-node"}}},
              {{"name", "Extra"}, {"type", "select"}, {"use", {"extra"}}}}},
            {"proxy-providers",
             {{"extra",
               {{"type", "http"},
                {"url", QStringLiteral("http://127.0.0.1:%1/provider.yaml").arg(origin.port()).toStdString()},
                {"path", "providers/extra.yaml"}}}}},
            {"rules", {"DOMAIN,localhost,Proxy", "MATCH,DIRECT"}}};
        if (!withSecret.empty())
            config["secret"] = withSecret;
        return config;
    }

    // Sets the configuration up and opens the mixed port; the controller's
    // port, as its log line says (0 when none came).
    void setUp(const json &config) {
        // The call below does not carry the configuration, only the selected nodes and test URL,
        // so the file has to be written first. A failed ASSERT leaves this method but not the
        // test, which is why callers check apiPort.
        ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
        ASSERT_EQ(call("setupConfig", text({{"selected-map", {{"Proxy", "http-node"}}}, {"test-url", ""}})),
                  json(""));
        ASSERT_EQ(call("startListener"), json(true));
        ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
        // Read once without waiting, so the controller's line must have arrived by the time the
        // mixed port is known.
        apiPort = controllerPortFromLog();
    }

    // The last matching line wins, so after another setUp the newer port is returned. The text
    // after the final colon is the port.
    quint16 controllerPortFromLog() const {
        quint16 port = 0;
        for (const QString &line : logLines())
            if (line.startsWith(QLatin1String("external controller listening at 127.0.0.1:")))
                port = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
        return port;
    }

    QStringList logLines() const {
        QStringList lines;
        // The object check must come first, because value() throws on JSON that is not an object.
        for (const auto &[type, data] : core.events)
            if (type == QLatin1String("log") && data.is_object() && data.value("Payload", json()).is_string())
                lines.append(QString::fromStdString(data["Payload"].get<std::string>()));
        return lines;
    }

    QString api(const QString &path) const {
        // The path goes in last, so percent sequences in it, such as %20, are not taken for
        // placeholders.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(apiPort).arg(path);
    }

    Reply rest(const char *method, const QString &path, const QByteArray &body = {}) {
        QStringList args{"-X", method, "-H", bearer(), api(path)};
        if (!body.isEmpty())
            args +=
                QStringList{"-H", "Content-Type: application/json", "--data-binary", QString::fromUtf8(body)};
        return curl(args);
    }

    json linkProxies() { return call("getProxies").value_or(json()); }
    // getConnections answers with JSON as text, hence the second parse; it must have answered, as
    // the result is dereferenced unchecked.
    json linkConnections() { return json::parse(call("getConnections")->get<std::string>())["connections"]; }
};

// A WebSocket stream's text messages, kept as they come.
struct StreamClient {
    QWebSocket socket;
    QStringList messages;
    bool connected = false;
    // Handlers are connected before the socket opens, so no early message is lost. Opening only
    // begins here: connected turns true later, while the event loop runs.
    explicit StreamClient(const QString &url) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &m) { messages.append(m); });
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        socket.open(QUrl(url));
    }
};

} // namespace kerravo::test
