// The real core against what other local users and hostile documents or
// providers send it: a datagram straight to its tproxy port, downloads that
// never end, many large documents at once, many links of one name, a section
// of the wrong kind.

#include "core_driver.h"
#include "dataplane/http_fetcher.h"
#include "dataplane/provider_store.h"
#include "dataplane/tproxy_udp.h"
#include "provider_load.h"
#include "security_fixture.h"
#include "support/run_task.h"
#include "support/user_stage.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {

// The real core behind a test's end of the link, in a home of its own, its
// log started.
struct Core {
    QTemporaryDir work;
    CoreDriver driver;

    QString home() const { return work.filePath("home"); }
    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(driver.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }
    bool start() {
        return driver.start(binDir() + "/KerravoCore") && QDir().mkpath(home()) &&
               call("initClash", text({{"home-dir", home().toStdString()}, {"version", 10}})) == json(true) &&
               call("startLog").has_value();
    }
    std::optional<json> setUp(const json &config, int limitMs = 10000) {
        if (!writeFile(home() + "/config.json", QByteArray::fromStdString(config.dump())))
            return std::nullopt;
        return call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}}), limitMs);
    }
    // The log lines so far that contain `part`.
    int logged(const QString &part) const {
        int n = 0;
        for (const auto &[type, data] : driver.events)
            n += type == "log" && data.is_object() &&
                 QString::fromStdString(data.value("Payload", "")).contains(part);
        return n;
    }
    // Everything directly, the tproxy port open at `port`.
    bool openTproxy(quint16 port) {
        return setUp({{"mixed-port", 0},
                      {"tproxy-port", port},
                      {"mode", "rule"},
                      {"log-level", "info"},
                      {"rules", {"MATCH,DIRECT"}}}) == json("") &&
               call("startListener") == json(true) &&
               waitUntil([&] { return logged("tproxy port takes UDP") > 0; });
    }
    json connections() {
        const auto listed = call("getConnections");
        return listed && listed->is_string() ? json::parse(listed->get<std::string>())["connections"]
                                             : json();
    }
};

// The most a TCP socket's buffer may grow to on this host (the third field
// of the sysctl), 4 MiB when it cannot be read.
qint64 tcpBufferMost(const QString &name) {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return 4LL << 20;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields[2].toLongLong() : (4LL << 20);
}

quint16 freeUdpPort() {
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

// An http server whose every answer is a chunked body without end. It counts
// what each connection took and how many were open at once.
struct EndlessServer : QObject {
    QTcpServer server;
    int open = 0, mostOpen = 0, served = 0;
    std::vector<qint64> sent; // by connection, what the kernel took from us
    EndlessServer() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
    }
    void serve(QTcpSocket *socket) {
        const std::size_t index = sent.size();
        sent.push_back(0);
        ++served;
        mostOpen = std::max(mostOpen, ++open);
        const QByteArray chunk = "100000\r\n" + QByteArray(0x100000, 'x') + "\r\n";
        auto more = [socket, chunk] {
            while (socket->bytesToWrite() < 2 * chunk.size())
                socket->write(chunk);
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
            more();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, index, more](qint64 bytes) {
            sent[index] += bytes;
            more();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --open;
            socket->deleteLater();
        });
    }
};

} // namespace

// A datagram any local user sends straight to the tproxy port names the port
// itself as where it was going: carried on, it came back in from a new flow,
// for good. It is dropped, once said, and no flow opens.
TEST(CoreHardening, ADatagramToTheTproxyPortItselfIsDroppedNotCarriedBackIn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tproxy port needs the network administration right";
    Core core;
    ASSERT_TRUE(core.start());
    const quint16 port = freeUdpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(core.openTproxy(port)) << "the tproxy port did not open";

    const QString send = QStringLiteral("import socket\ns = socket.socket(2, 2)\n"
                                        "for address in ('127.0.0.1', '127.0.0.2'):\n"
                                        "    s.sendto(b'X' * 100, (address, %1))\n")
                             .arg(port);
    const QStringList asOther = otherUser().setpriv() << systemPython() << "-c" << send;
    ASSERT_EQ(QProcess::execute(asOther.first(), asOther.mid(1)), 0);
    ASSERT_TRUE(waitUntil([&] { return core.logged("tproxy port: datagrams to the core's own") > 0; }))
        << "the datagram was not dropped";
    EXPECT_EQ(core.logged("--> 127.0.0.1:" + QString::number(port)), 0) << "a flow to the port itself opened";
    EXPECT_EQ(core.connections(), json::array());
}

// Rule providers that never end their body: each is cut off at the size
// limit while it arrives, not read on past it, and only a few download at
// once however many the document names.
TEST(CoreHardening, EndlessProviderDownloadsStopAtTheLimitAFewAtATime) {
    EndlessServer endless;
    Core core;
    ASSERT_TRUE(core.start());
    json providers = json::object();
    const int count = 8;
    for (int i = 0; i < count; ++i)
        providers["endless" + std::to_string(i)] = {{"type", "http"},
                                                    {"behavior", "classical"},
                                                    {"url", QStringLiteral("http://127.0.0.1:%1/endless/%2")
                                                                .arg(endless.server.serverPort())
                                                                .arg(i)
                                                                .toStdString()},
                                                    {"path", "rules/endless" + std::to_string(i) + ".yaml"}};
    ASSERT_EQ(core.setUp({{"mixed-port", 0},
                          {"mode", "rule"},
                          {"log-level", "info"},
                          {"rules", {"MATCH,DIRECT"}},
                          {"rule-providers", providers}}),
              json(""));
    ASSERT_TRUE(waitUntil([&] { return core.logged("download failed") == count; }, 240000))
        << core.logged("download failed") << " refused of " << count;
    EXPECT_EQ(endless.served, count);
    EXPECT_LE(endless.mostOpen, kerravo::corepeer::HttpFetcher::maxAtOnce);
    // What the kernel's buffers (the core's receive side, which the host may
    // let grow far, and our send side) and the read-ahead hold beyond the limit.
    const qint64 slack =
        tcpBufferMost(QStringLiteral("tcp_rmem")) + tcpBufferMost(QStringLiteral("tcp_wmem")) + (8LL << 20);
    for (std::size_t i = 0; i < endless.sent.size(); ++i)
        EXPECT_LE(endless.sent[i], kerravo::corepeer::ProviderStore::maxDocumentBytes + slack)
            << "download " << i;
    EXPECT_EQ(core.logged("download larger than"), count);
}

// A sanitized build holds freed memory back (its quarantine), so there a
// process's size tells nothing of what it keeps.
#if defined(__SANITIZE_ADDRESS__)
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

// Rule providers of large documents, all at once, each read to its last line
// and refused there: they are parsed in turns under the budget, each at a few
// times its size, so the core's peak stays near the documents in hand plus
// what one budget's worth of parsing costs. Parsed all at once, as many
// budgets' worth as there are documents.
TEST(CoreHardening, LargeProviderDocumentsAreParsedInTurnsUnderABudget) {
    if (!sizeTells)
        GTEST_SKIP() << "a sanitized build's size tells nothing";
    using kerravo::corepeer::ProviderStore;
    const int count = 4;
    const QByteArray document =
        ruleDocument(ProviderStore::parseBudgetBytes * 3 / 4, QStringLiteral("domain"), false, true);
    const ProviderLoad load = loadRuleProviders(binDir() + "/KerravoCore", count, document,
                                                QStringLiteral("domain"), false, 240000);
    ASSERT_TRUE(load.finished) << load.loaded << " loaded and " << load.refused << " refused of " << count;
    EXPECT_EQ(load.refused, count);
    const qint64 mib = 1024 * 1024;
    const qint64 grownMib = (load.peakKib - load.beforeKib) / 1024;
    const qint64 boundMib = (count * document.size() + 5 * ProviderStore::parseBudgetBytes) / mib;
    EXPECT_LE(grownMib, boundMib) << "the core grew by " << grownMib << " MiB for " << count
                                  << " documents of " << document.size() / mib << " MiB";
}

// A share-link provider of many links of one name: each gets a name of its
// own in order, and the core answers its link meanwhile rather than search
// the names taken for every link.
TEST(CoreHardening, ManyShareLinksOfOneNameAreNamedInOnePass) {
    Core core;
    ASSERT_TRUE(core.start());
    const int count = 40000;
    QByteArray links;
    links.reserve(count * 24);
    for (int i = 0; i < count; ++i)
        links += "socks://1.2.3.4:1080#x\n";
    ASSERT_TRUE(writeFile(core.home() + "/providers/links.txt", links));
    json config{{"mixed-port", 0},
                {"mode", "rule"},
                {"log-level", "info"},
                {"rules", {"MATCH,DIRECT"}},
                {"proxy-providers", {{"links", {{"type", "file"}, {"path", "providers/links.txt"}}}}},
                {"proxy-groups", {{{"name", "Links"}, {"type", "select"}, {"use", {"links"}}}}}};
    ASSERT_EQ(core.setUp(config, 60000), json(""));
    json members;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto proxies = core.call("getProxies", nullptr, 60000);
            if (proxies && proxies->is_object() && proxies->contains("Links"))
                members = (*proxies)["Links"].value("all", json::array());
            return members.size() == std::size_t(count);
        },
        60000))
        << members.size();
    EXPECT_EQ(members[0], "x");
    EXPECT_EQ(members[1], "x 2");
    EXPECT_EQ(members[count - 1], "x " + std::to_string(count));
}

// A section that must be a mapping written as a text, a number or a list is
// refused by the check, over the link and when set up, and the core goes on;
// an empty one counts as absent, as before.
TEST(CoreHardening, ASectionOfTheWrongKindIsRefusedAndTheCoreGoesOn) {
    Core core;
    ASSERT_TRUE(core.start());
    for (const char *document :
         {"mixed-port: 1\ndns: x\n", "mixed-port: 1\ndns: 1\n", "mixed-port: 1\ndns: []\n",
          "mixed-port: 1\ntun: [x]\n", "dns: {fallback-filter: x}\n"}) {
        SCOPED_TRACE(document);
        const auto answer = core.call("validateConfig", json(document));
        ASSERT_TRUE(answer && answer->is_string());
        EXPECT_TRUE(QString::fromStdString(answer->get<std::string>()).contains("must be a mapping"))
            << answer->dump();
    }
    EXPECT_EQ(core.call("validateConfig", json("mixed-port: 1\ndns:\n")), json(""));

    const json base{{"mixed-port", 0}, {"mode", "rule"}, {"rules", {"MATCH,DIRECT"}}};
    for (const json &dns : {json("x"), json(1), json::array(), json::object({{"fallback-filter", "x"}})}) {
        SCOPED_TRACE(dns.dump());
        json config = base;
        config["dns"] = dns;
        const auto answer = core.setUp(config);
        ASSERT_TRUE(answer && answer->is_string()) << "the core did not answer";
        EXPECT_TRUE(QString::fromStdString(answer->get<std::string>()).contains("must be a mapping"));
    }
    json config = base;
    config["dns"] = nullptr;
    EXPECT_EQ(core.setUp(config), json(""));
    EXPECT_TRUE(core.driver.linkOpen());
    EXPECT_TRUE(core.call("getProxies").has_value());
}

// Run in a network namespace where what "nobody" sends to 10.77.0.1:9999 is
// diverted to the tproxy port (the test security_tests_tproxy_diverted): one
// client's datagrams from more sockets than its flows may number open no more
// flows than that, and say so.
TEST(DivertedTproxy, OneClientOpensNoMoreFlowsThanItsShare) {
    const quint16 port = quint16(qEnvironmentVariableIntValue("KERRAVO_DIVERTED_TPROXY_PORT"));
    if (port == 0)
        GTEST_SKIP() << "runs in the namespace of security_tests_tproxy_diverted";
    Core core;
    ASSERT_TRUE(core.start());
    ASSERT_TRUE(core.openTproxy(port)) << "the tproxy port did not open";
    // In batches the port's queue holds, each datagram from a socket of its own.
    const QString send = QStringLiteral("import socket, time\n"
                                        "held = []\n"
                                        "for batch in range(24):\n"
                                        "    for i in range(64):\n"
                                        "        s = socket.socket(2, 2)\n"
                                        "        s.sendto(b'X', ('10.77.0.1', 9999))\n"
                                        "        held.append(s)\n"
                                        "    time.sleep(0.05)\n");
    const QStringList asOther = otherUser().setpriv() << systemPython() << "-c" << send;
    ASSERT_EQ(QProcess::execute(asOther.first(), asOther.mid(1)), 0);
    ASSERT_TRUE(waitUntil([&] { return core.logged("too many flows open") > 0; }, 30000))
        << core.logged("[UDP]") << " flows opened";
    EXPECT_LE(core.connections().size(), std::size_t(kerravo::corepeer::TproxyUdp::maxFlowsPerClient));
    EXPECT_GT(core.connections().size(), 0u);
}
