#include "core_driver.h"
#include "models/external_provider.h"
#include "models/tracker_info.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {
// Record parameters travel as JSON texts inside "data".
json text(const json &object) {
    return json(object.dump());
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sanitized build holds freed memory back (its quarantine, the thread
// checker's shadow), so there a process's size tells nothing of what it keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sizeTells = false;
#else
constexpr bool sizeTells = true;
#endif
#else
constexpr bool sizeTells = true;
#endif

// A process's resident memory in KiB, now or at its largest (0 when it
// cannot be read).
qint64 statusKib(qint64 pid, const QByteArray &field) {
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
qint64 residentKib(qint64 pid) {
    return statusKib(pid, "VmRSS:");
}
qint64 peakResidentKib(qint64 pid) {
    return statusKib(pid, "VmHWM:");
}

// Four threads' worth of SOCKS5 streams to a long name through the mixed
// port, `each` a thread one after the other, each refused by the rules (a log
// line of a few hundred bytes): how many got an answer.
int refusedBurst(quint16 mixedPort, int each) {
    const std::string name = std::string(240, 'n') + ".test";
    std::string ask{'\x05', '\x01', '\x00', '\x05', '\x01', '\x00', '\x03', char(name.size())};
    ask += name + std::string{'\x00', '\x50'};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const timeval limit{5, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(mixedPort);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                char reply[64];
                if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
                    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size()) &&
                    ::recv(fd, reply, sizeof reply, 0) > 0)
                    ++answered;
                ::close(fd);
            }
        });
    for (std::thread &t : threads)
        t.join();
    return answered;
}

// The real core behind a test's end of the link, initialised in a home of its
// own, with its log started.
struct LinkedCore {
    QTemporaryDir work;
    CoreDriver core;

    QString home() const { return work.filePath("home"); }
    std::optional<json> call(const char *method, json data = nullptr) {
        auto answer = runTask(core.call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    }
    bool start() {
        return core.start(binDir() + "/KerravoCore") && QDir().mkpath(home()) &&
               call("initClash", text({{"home-dir", home().toStdString()}, {"version", 10}})) == json(true) &&
               call("startLog").has_value();
    }
    // The core's answer to `config` ("" when it took it).
    std::optional<json> setUp(const json &config) {
        if (!writeFile(home() + "/config.json", QByteArray::fromStdString(config.dump())))
            return std::nullopt;
        return call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}}));
    }
};

QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

json updateParams(const char *mode, quint16 port) {
    return {{"tun", {{"enable", false}}},
            {"mixed-port", port},
            {"allow-lan", false},
            {"find-process-mode", "off"},
            {"mode", mode},
            {"log-level", "info"},
            {"ipv6", false},
            {"tcp-concurrent", true},
            {"external-controller", ""},
            {"unified-delay", true}};
}

struct EndToEnd : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    ProxyNodes nodes;
    CoreDriver core;
    quint16 httpNodePort = 0;
    quint16 socksNodePort = 0;
    // The core's mixed port is configured as 0; its log line says where it listens.
    quint16 mixedPort = 0;

    void SetUp() override {
        const QString failed = nodes.start({"node-user", "node-pass"}, {"socks-user", "socks-pass"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        httpNodePort = nodes.httpPort;
        socksNodePort = nodes.socksPort;
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
    }

    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }

    // The newest "request" event for a path's host, waited for.
    json requestFor(const std::string &host, std::size_t after) {
        json found;
        waitUntil([&] {
            for (std::size_t i = after; i < core.events.size(); ++i)
                if (core.events[i].first == "request" && core.events[i].second["metadata"]["host"] == host)
                    found = core.events[i].second;
            return !found.is_null();
        });
        return found;
    }

    QString originUrl(const char *host, const char *path) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(origin.port()).arg(path);
    }
};
} // namespace

TEST_F(EndToEnd, TrafficThroughRealNodesByModeWithConnectionsTrafficAndProviders) {
    const QString home = work.filePath("home");
    origin.setDocument("/provider.yaml",
                       "proxies:\n  - {name: extra-1, type: socks5, server: 127.0.0.1, port: " +
                           QByteArray::number(socksNodePort) + "}\n");

    // Set-up as the client does it: init, check and read the subscription,
    // write the core configuration, set it up, open the port.
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    const QByteArray subscription =
        QStringLiteral(
            "proxies:\n"
            "  - {name: http-node, type: http, server: 127.0.0.1, port: %1, username: node-user, "
            "password: node-pass}\n"
            "  - {name: socks-node, type: socks5, server: 127.0.0.1, port: %2, username: socks-user, "
            "password: socks-pass}\n"
            "proxy-groups:\n"
            "  - {name: Proxy, type: select, proxies: [http-node, socks-node, DIRECT]}\n"
            "rules:\n"
            "  - DOMAIN,localhost,Proxy\n"
            "  - MATCH,DIRECT\n")
            .arg(httpNodePort)
            .arg(socksNodePort)
            .toUtf8();
    const QString profile = QDir(home).filePath("profiles/p.yaml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).path()));
    ASSERT_TRUE(writeFile(profile, subscription));
    ASSERT_EQ(call("validateConfig", json(subscription.toStdString())), json(""));
    // The core reads only inside its home folder, however the path is put.
    const QString outside = work.filePath("outside.yaml");
    ASSERT_TRUE(writeFile(outside, subscription));
    ASSERT_TRUE(QFile::link(outside, QDir(home).filePath("profiles/link.yaml")));
    for (const QString &path : {outside, QDir(home).filePath("../outside.yaml"),
                                QDir(home).filePath("profiles/link.yaml"), QStringLiteral("/etc/passwd")}) {
        const json refusal = QStringLiteral("%1 is outside the home folder").arg(path).toStdString();
        EXPECT_EQ(call("getConfig", json(path.toStdString())), refusal);
        EXPECT_EQ(call("deleteFile", json(path.toStdString())), refusal);
    }
    EXPECT_TRUE(QFile::exists(outside));
    auto config = call("getConfig", json(profile.toStdString()));
    ASSERT_TRUE(config && config->is_object()) << (config ? config->dump() : "no answer");
    (*config)["mixed-port"] = 0;
    (*config)["mode"] = "rule";
    (*config)["log-level"] = "info";
    (*config)["allow-lan"] = false;
    (*config)["proxy-providers"] = {{"extra",
                                     {{"type", "http"},
                                      {"url", originUrl("127.0.0.1", "/provider.yaml").toStdString()},
                                      {"path", "providers/extra.yaml"}}}};
    (*config)["proxy-groups"].push_back({{"name", "Extra"}, {"type", "select"}, {"use", {"extra"}}});
    ASSERT_TRUE(QDir().mkpath(home));
    call("startLog");
    ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config->dump())));
    ASSERT_EQ(call("setupConfig", text({{"selected-map", {{"Proxy", "http-node"}}}, {"test-url", ""}})),
              json(""));
    ASSERT_EQ(call("startListener"), json(true));
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));

    // Rule mode: the DOMAIN rule goes through the selected node, the rest directly.
    std::size_t mark = core.events.size();
    EXPECT_EQ(body(*runTask(getViaHttpProxy(mixedPort, originUrl("localhost", "/rule-http")))),
              "hello /rule-http");
    EXPECT_EQ(requestFor("localhost", mark)["chains"], json::array({"http-node", "Proxy"}));
    ASSERT_EQ(call("changeProxy", text({{"group-name", "Proxy"}, {"proxy-name", "socks-node"}})), json(""));
    mark = core.events.size();
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, "localhost", origin.port(), "/rule-socks"))),
              "hello /rule-socks");
    EXPECT_EQ(requestFor("localhost", mark)["chains"], json::array({"socks-node", "Proxy"}));
    EXPECT_EQ(body(*runTask(getViaHttpProxy(mixedPort, originUrl("127.0.0.1", "/rule-direct")))),
              "hello /rule-direct");

    // Global mode: everything through the global selection.
    ASSERT_EQ(call("updateConfig", text(updateParams("global", 0))), json(""));
    ASSERT_EQ(call("changeProxy", text({{"group-name", "GLOBAL"}, {"proxy-name", "http-node"}})), json(""));
    const std::size_t heldMark = core.events.size();
    std::unique_ptr<QTcpSocket> held(*runTask(openTunnel(mixedPort, false, "localhost", origin.port())));
    ASSERT_TRUE(held);
    held->write(getRequest("localhost", origin.port(), "/hold"));
    ASSERT_TRUE(waitUntil([&] { return held->bytesAvailable() >= 1000; }));

    // The open connection is listed, and the traffic figures move (with what
    // the client received, a moment after it was handed to it).
    json connections;
    EXPECT_TRUE(waitUntil([&] {
        const auto listed = call("getConnections");
        connections = listed && listed->is_string() ? json::parse(listed->get<std::string>())["connections"]
                                                    : json::array();
        return connections.size() == 1 && connections[0]["download"].get<qint64>() >= 1000;
    }));
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["chains"], json::array({"http-node", "GLOBAL"}));
    EXPECT_EQ(connections[0]["metadata"]["host"], "localhost");
    EXPECT_GE(connections[0]["download"].get<qint64>(), 1000);
    // The client's own reader takes the connection as it is.
    const auto tracker = kerravo::TrackerInfo::fromJson(connections[0]);
    ASSERT_TRUE(tracker) << tracker.error().toStdString();
    EXPECT_EQ(tracker->metadata.destinationPort, QString::number(origin.port()));
    EXPECT_EQ(tracker->chains, QStringList({"http-node", "GLOBAL"}));
    const auto total = json::parse(call("getTotalTraffic", json(true))->get<std::string>());
    EXPECT_GE(total["down"].get<qint64>(), 1000);
    EXPECT_TRUE(waitUntil([&] {
        const auto rate = call("getTraffic", json(false));
        return rate && json::parse(rate->get<std::string>())["down"].get<qint64>() > 0;
    }));

    ASSERT_EQ(call("closeConnections"), json(true));
    EXPECT_TRUE(waitUntil([&] { return held->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(json::parse(call("getConnections")->get<std::string>())["connections"].size(), 0u);
    // The closed connection reports its request; waited for here, it cannot
    // be taken for the next request to the same host.
    EXPECT_EQ(requestFor("localhost", heldMark)["chains"], json::array({"http-node", "GLOBAL"}));

    // Direct mode: even the DOMAIN rule's host goes directly.
    ASSERT_EQ(call("updateConfig", text(updateParams("direct", 0))), json(""));
    mark = core.events.size();
    EXPECT_EQ(body(*runTask(getViaHttpProxy(mixedPort, originUrl("localhost", "/direct")))), "hello /direct");
    EXPECT_EQ(requestFor("localhost", mark)["chains"], json::array({"DIRECT"}));
    EXPECT_TRUE(origin.paths().contains("/rule-http") && origin.paths().contains("/rule-socks") &&
                origin.paths().contains("/hold"));

    // The provider was downloaded; bad content is refused, good content taken.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &[type, data] : core.events)
            if (type == "loaded" && data == "extra")
                return true;
        return false;
    }));
    const QString providerFile = home + "/providers/extra.yaml";
    const QByteArray downloaded = readFile(providerFile);
    EXPECT_TRUE(downloaded.contains("extra-1"));
    EXPECT_EQ(json::parse(call("getExternalProvider", json("extra"))->get<std::string>())["count"], 1);
    const auto refused =
        call("sideLoadExternalProvider", text({{"providerName", "extra"}, {"data", "proxies: [ {"}}));
    ASSERT_TRUE(refused && refused->is_string());
    EXPECT_FALSE(refused->get<std::string>().empty());
    EXPECT_EQ(readFile(providerFile), downloaded);
    const std::string good = "proxies:\n  - {name: a, type: http, server: 127.0.0.1, port: 1}\n"
                             "  - {name: b, type: http, server: 127.0.0.1, port: 2}\n";
    EXPECT_EQ(call("sideLoadExternalProvider", text({{"providerName", "extra"}, {"data", good}})), json(""));
    EXPECT_EQ(readFile(providerFile), QByteArray::fromStdString(good));
    const json provider = json::parse(call("getExternalProvider", json("extra"))->get<std::string>());
    EXPECT_EQ(provider["count"], 2);
    const auto read = kerravo::ExternalProvider::fromJson(provider);
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->vehicleType, "HTTP");
    EXPECT_EQ(read->count, 2);
    // The group that uses the provider now has its proxies.
    const json proxies = json::parse(call("getProxies")->dump());
    EXPECT_EQ(proxies["Extra"]["all"], json::array({"a", "b"})) << proxies["Extra"].dump();

    ASSERT_EQ(call("stopListener"), json(true));
    EXPECT_FALSE(
        runTask(getViaHttpProxy(mixedPort, originUrl("127.0.0.1", "/after-stop")))->startsWith("HTTP/"));
}

TEST(CoreLink, HostileLinesEndTheLineOrTheLinkNotTheCore) {
    // Data nested a hundred thousand deep is dropped as a line; the core goes on.
    CoreDriver core;
    ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
    const QByteArray deep = R"({"method":"getIsInit","id":"deep","data":)" + QByteArray(100000, '[') +
                            QByteArray(100000, ']') + "}\n";
    core.sendRaw(deep);
    // Huge numbers and invalid UTF-8 are no actions either.
    core.sendRaw(R"({"method":"getIsInit","id":"n","data":1e999999})"
                 "\n");
    core.sendRaw("{\"method\":\"get\xff\xfeIsInit\",\"id\":\"u\"}\n");
    const auto answer = runTask(core.call("getIsInit"), 11000);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, json(false));

    // A line that never ends is cut off: the core drops the link and ends.
    const QByteArray chunk(1024 * 1024, 'a');
    for (int i = 0; i < 70; ++i)
        core.sendRaw(chunk);
    EXPECT_TRUE(waitUntil([&] { return !core.linkOpen(); }, 20000));
    EXPECT_TRUE(core.waitFinished(10000));
}

// A client that stops reading the link (its window busy, or the process
// stopped) while connections come by the thousand: the core keeps what the
// client has not read up to a bound and drops the flood of log and request
// events past it, instead of growing with every connection. Once the client
// reads again, the link answers and new events come.
TEST(CoreLink, AClientThatStopsReadingDoesNotMakeTheCoreGrow) {
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    CoreDriver &core = linked.core;
    const auto call = [&](const char *method) { return linked.call(method); };
    ASSERT_EQ(linked.setUp(
                  {{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,REJECT"}}}),
              json(""));
    ASSERT_EQ(call("startListener"), json(true));
    quint16 mixedPort = 0;
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
    core.setReceiveBuffer(64 * 1024);

    int answered = 0;
    const auto burst = [&](int each) { answered += refusedBurst(mixedPort, each); };
    // The threads run while this one does not read the link. The first
    // rounds fill what the system holds for the link and what the core keeps,
    // and let the core's own allocations settle (each relay loop's heap grows
    // to what its share of a round takes, later on a busy machine); from then
    // on a round adds nothing. (Keeping every event, each round would add its
    // 7 MB.)
    int rounds = 0, flat = 0;
    std::vector<qint64> sizes{residentKib(core.pid())};
    for (; rounds < (sizeTells ? 20 : 2) && flat < 2; ++rounds) {
        burst(4000);
        ::usleep(200 * 1000); // the round's last events made
        sizes.push_back(residentKib(core.pid()));
        flat = sizes.back() - sizes[sizes.size() - 2] < 1024 ? flat + 1 : 0;
    }
    if (sizeTells) {
        EXPECT_EQ(flat, 2) << "the core still grew after " << rounds
                           << " rounds of 16000 streams (KiB after each: " << ::testing::PrintToString(sizes)
                           << ")";
    }
    EXPECT_EQ(answered, rounds * 16000);

    // Reading again: the link answers, what was kept arrives (not all that
    // was made), and new events come again.
    ASSERT_TRUE(waitUntil([&] { return call("getIsInit").has_value(); }));
    const std::size_t kept = core.events.size();
    EXPECT_GT(kept, std::size_t(1000));
    EXPECT_LT(kept, std::size_t(rounds * 16000));
    burst(1);
    EXPECT_TRUE(waitUntil([&] { return core.events.size() >= kept + 4; }));
}

// Streams by the thousand leave the core's allocations larger; a while after
// they ended, the core has given what is free back to the system (without,
// it stays at its largest).
TEST(CoreLink, TheCoreGivesFreedMemoryBackAfterABurst) {
    if (!sizeTells)
        GTEST_SKIP() << "a sanitized build holds freed memory back";
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    ASSERT_EQ(linked.setUp(
                  {{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,REJECT"}}}),
              json(""));
    ASSERT_EQ(linked.call("startListener"), json(true));
    quint16 mixedPort = 0;
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = linked.core.mixedPortFromLog()) != 0; }));
    const qint64 before = residentKib(linked.core.pid());
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(refusedBurst(mixedPort, 4000), 16000);
    // Read now: the link's backlog goes too.
    ASSERT_TRUE(waitUntil([&] { return linked.call("getIsInit").has_value(); }));
    const qint64 peak = residentKib(linked.core.pid());
    ASSERT_GT(peak - before, 4 * 1024) << "the bursts did not make the core larger to begin with";
    // What stays is what the core keeps (its caches, the log lines it holds)
    // and what the allocator cannot give back in pieces.
    EXPECT_TRUE(
        waitUntil([&] { return residentKib(linked.core.pid()) - before < (peak - before) * 3 / 4; }, 25000))
        << "from " << before << " KiB to " << peak << " KiB, still " << residentKib(linked.core.pid())
        << " KiB";
}

// A client that reads slowly: its connection counts what it has received,
// not what the core has taken from the origin ahead of it.
TEST(CoreLink, AConnectionCountsWhatItsClientReceivedNotWhatTheCoreTookAhead) {
    OriginServer origin;
    origin.setDocument("/large", QByteArray(48 << 20, 'x'));
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    ASSERT_EQ(linked.setUp(
                  {{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}}),
              json(""));
    ASSERT_EQ(linked.call("startListener"), json(true));
    quint16 mixedPort = 0;
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = linked.core.mixedPortFromLog()) != 0; }));

    // The client reads 2 MiB through a small receive buffer, then stops.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mixedPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const QByteArray ask = "GET http://127.0.0.1:" + QByteArray::number(origin.port()) +
                           "/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
    std::atomic<qint64> received{0};
    std::atomic<bool> stopped{false};
    std::thread reader([&] {
        char buffer[16384];
        while (received < (2 << 20)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received += n;
        }
        stopped = true;
    });
    // The origin serves from this thread: its loop runs while the reader reads.
    ASSERT_TRUE(waitUntil([&] { return stopped.load(); }, 20000));
    reader.join();
    ASSERT_GE(received.load(), 2 << 20);
    const auto download = [&] {
        const json list = json::parse(linked.call("getConnections")->get<std::string>())["connections"];
        return list.size() == 1 ? list[0]["download"].get<qint64>() : -1;
    };
    // Counted: what the client read and what its own system holds for it,
    // also once every buffer on the way is full.
    qint64 last = 0;
    EXPECT_TRUE(waitUntil([&] { return (last = download()) >= received.load(); }, 5000))
        << last << " counted, " << received.load() << " received";
    waitUntil([] { return false; }, 1000);
    last = download();
    EXPECT_GE(last, received.load());
    EXPECT_LE(last, received.load() + 512 * 1024) << "received " << received.load();
    ::close(fd);
}

// A document that names only the HTTP port opens that port and no mixed
// port: a missing key is no port, so a taken default port is no failure.
TEST(CoreLink, ADocumentWithoutAMixedPortOpensNone) {
    OriginServer origin;
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    const quint16 httpPort = free.serverPort();
    free.close();
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    ASSERT_EQ(linked.setUp(
                  {{"port", httpPort}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}}),
              json(""));
    ASSERT_EQ(linked.call("startListener"), json(true));
    ASSERT_TRUE(
        waitUntil([&] { return linked.core.portFromLog("http port listening at 127.0.0.1:") == httpPort; }));
    const QString url = QStringLiteral("http://127.0.0.1:%1/through-http-port").arg(origin.port());
    EXPECT_EQ(body(*runTask(getViaHttpProxy(httpPort, url))), "hello /through-http-port");
    // A port number the document spoils opens none either, and says so.
    ASSERT_EQ(linked.call("updateConfig", text({{"mixed-port", "sideways"}})), json(""));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &[type, data] : linked.core.events)
            if (type == "log" &&
                QString::fromStdString(data.value("Payload", "")).contains("is not a port number"))
                return true;
        return false;
    }));
    for (const auto &[type, data] : linked.core.events)
        EXPECT_FALSE(QString::fromStdString(data.is_object() ? data.value("Payload", "") : "")
                         .contains("mixed port listening"))
            << data.dump();
}

// Rule providers that are refused (too large, said or unsaid; a document
// that expands without end) cost the core memory only while they are read:
// afterwards it is back near its size before.
TEST(CoreLink, RefusedProviderDownloadsGiveTheirMemoryBack) {
    if (!sizeTells)
        GTEST_SKIP() << "a sanitized build holds freed memory back";
    OriginServer origin;
    // Ten levels of ten anchors each: 10^10 nodes if expanded.
    QByteArray bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level < 10; ++level) {
        const QByteArray previous = "*a" + QByteArray::number(level - 1);
        bomb += "a" + QByteArray::number(level) + ": &a" + QByteArray::number(level) + " [" + previous;
        for (int i = 1; i < 10; ++i)
            bomb += ", " + previous;
        bomb += "]\n";
    }
    origin.setDocument("/bomb.yaml", "payload: [*a9]\n" + bomb);
    origin.setDocument("/deep.yaml", "payload: " + QByteArray(200000, '['));
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    json config{{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}};
    ASSERT_EQ(linked.setUp(config), json(""));
    ASSERT_EQ(linked.call("startListener"), json(true));
    ASSERT_TRUE(waitUntil([&] { return linked.core.mixedPortFromLog() != 0; }));
    const qint64 before = residentKib(linked.core.pid());

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(origin.port());
    const std::vector<std::pair<std::string, QString>> hostile{
        {"said-too-large", base + "/big/" + QString::number(100 << 20)},
        {"unsaid-too-large", base + "/unsized/" + QString::number(100 << 20)},
        {"bomb", base + "/bomb.yaml"},
        {"deep", base + "/deep.yaml"},
    };
    const auto refusals = [&] {
        int n = 0;
        for (const auto &[type, data] : linked.core.events) {
            const QString line = QString::fromStdString(data.is_object() ? data.value("Payload", "") : "");
            n += type == "log" && (line.contains("download failed") || line.contains("content rejected"));
        }
        return n;
    };
    for (int round = 1; round <= 2; ++round) {
        json providers = json::object();
        for (const auto &[name, url] : hostile)
            providers[name + std::to_string(round)] = {
                {"type", "http"},
                {"behavior", "classical"},
                {"url", url.toStdString()},
                {"path", "rules/" + name + std::to_string(round) + ".yaml"}};
        config["rule-providers"] = providers;
        ASSERT_EQ(linked.setUp(config), json(""));
        ASSERT_TRUE(waitUntil([&] { return refusals() == 4 * round; }, 60000)) << refusals();
    }
    const qint64 peak = peakResidentKib(linked.core.pid());
    EXPECT_GT(peak, 2 * before) << "the round did not make the core larger to begin with";
    EXPECT_TRUE(waitUntil([&] { return residentKib(linked.core.pid()) <= 2 * before; }, 5000))
        << "from " << before << " KiB (at most " << peak << " KiB) to " << residentKib(linked.core.pid())
        << " KiB";
}

// A node that names the core's own mixed port would send each stream back in,
// and the core would send it to the node again, without end: such a hop is
// refused whatever form of the address the document writes, and a stream the
// core opened to itself goes no further.
TEST(SelfPointingNode, AHopToTheCoresOwnPortIsRefusedAndNothingPilesUp) {
    OriginServer origin;
    LinkedCore linked;
    ASSERT_TRUE(linked.start());
    CoreDriver &core = linked.core;
    const auto call = [&](const char *method) { return linked.call(method); };
    auto setUp = [&](const json &config) { EXPECT_EQ(linked.setUp(config), json("")); };
    json config{{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}};
    setUp(config);
    ASSERT_EQ(call("startListener"), json(true));
    quint16 mixedPort = 0;
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));

    const QString url = QStringLiteral("http://127.0.0.1:%1/through-self").arg(origin.port());
    for (const char *server : {"127.0.0.1", "localhost", "0.0.0.0", "::ffff:127.0.0.1"}) {
        for (const char *type : {"http", "socks5"}) {
            SCOPED_TRACE(std::string(type) + " at " + server);
            config["proxies"] = {{{"name", "self"}, {"type", type}, {"server", server}, {"port", mixedPort}}};
            config["rules"] = {"MATCH,self"};
            setUp(config);
            const QByteArray answer = *runTask(getViaHttpProxy(mixedPort, url), 15000);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 502")) << answer.left(200).toStdString();
        }
    }
    EXPECT_FALSE(origin.paths().contains("/through-self"));

    // Directly to its own port, then a request inside: the inner stream comes
    // from the core itself and is refused.
    config["rules"] = {"MATCH,DIRECT"};
    setUp(config);
    std::unique_ptr<QTcpSocket> tunnel(*runTask(openTunnel(mixedPort, false, "127.0.0.1", mixedPort)));
    ASSERT_TRUE(tunnel);
    tunnel->write("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(runTask(readToEnd(tunnel.get()))->startsWith("HTTP/1.1 502"));
    EXPECT_FALSE(origin.paths().contains("/through-self"));

    // Nothing is left open, and the core still carries other traffic.
    tunnel.reset();
    EXPECT_TRUE(waitUntil([&] {
        const auto listed = call("getConnections");
        return listed && listed->is_string() &&
               json::parse(listed->get<std::string>())["connections"].empty();
    }));
    const QByteArray direct =
        *runTask(getViaHttpProxy(mixedPort, QStringLiteral("http://127.0.0.1:%1/after").arg(origin.port())));
    EXPECT_TRUE(direct.startsWith("HTTP/1.1 200")) << direct.left(200).toStdString();
}

// A core the system gives few threads (its limits on stack and address
// space): the relay loops it cannot start are left out, and every action is
// still answered, the mixed port carrying traffic on the loops there are.
TEST(CoreLink, ACoreThatGetsFewThreadsStillAnswersEveryActionAndCarriesTraffic) {
    if (!sizeTells)
        GTEST_SKIP() << "a sanitized build reserves more address space than the limit leaves";
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "one processor: the core asks for one relay loop, which the limit leaves room for";
    OriginServer origin;
    QTemporaryDir work;
    const QString wrapper = work.filePath("limited-core");
    // Each thread's stack is as large as the limit on the main one: one of
    // them fits into the address space left, whatever the processors.
    ASSERT_TRUE(writeFile(wrapper, "#!/bin/sh\nulimit -s 1048576\nulimit -v 1572864\nexec '" +
                                       (binDir() + "/KerravoCore").toUtf8() + "' \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    CoreDriver core;
    ASSERT_TRUE(core.start(wrapper));
    const QString home = work.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const auto call = [&](const char *method, json data = nullptr) -> std::optional<json> {
        auto answer = runTask(core.call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    };
    ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
    ASSERT_TRUE(call("startLog"));
    ASSERT_TRUE(
        writeFile(home + "/config.json",
                  QByteArray::fromStdString(json{
                      {"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}}
                                                .dump())));
    ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    ASSERT_EQ(call("startListener"), json(true));
    EXPECT_EQ(core.waitForLog("relay loops got no thread from the system"), 1);
    quint16 mixedPort = 0;
    ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(body(*runTask(getViaHttpProxy(
                      mixedPort, QStringLiteral("http://127.0.0.1:%1/few-%2").arg(origin.port()).arg(i)))),
                  QByteArray("hello /few-") + QByteArray::number(i));
    EXPECT_TRUE(call("getConnections").has_value());
}
