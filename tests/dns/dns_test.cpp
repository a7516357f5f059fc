#include "core_driver.h"
#include "dns_peers.h"
#include "test_servers.h"

#include "dataplane/dns_message.h"
#include "dataplane/dns_resolver.h"
#include "runtime/manual_clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;
namespace dns = corepeer::dns;

namespace {

QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

TEST(DnsMessage, NamesThatLoopRunOffOrBreakLimitsMakeTheMessageUnreadable) {
    // Header: id 1, flags 0, one question.
    const QByteArray header = hex("000100000001000000000000");
    struct Case {
        const char *what;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"a plain question", header + hex("0473697465047465737400") + hex("00010001"), true},
        {"a pointer to itself", header + hex("c00c") + hex("00010001"), false},
        {"a pointer forwards", header + hex("c010") + hex("00010001") + hex("00"), false},
        {"a label past the end", header + hex("3f6162"), false},
        {"reserved label bits", header + hex("4161") + hex("00010001"), false},
        {"no room for type and class", header + hex("0161") + hex("00") + hex("0001"), false},
        {"shorter than a header", hex("0001"), false},
        {"a name over 255 bytes", header + QByteArray(5, 0) /* placeholder replaced below */, false},
        {"bigger than the limit", header + QByteArray(dns::maxMessageBytes, 'a'), false},
    };
    QByteArray longName;
    for (int i = 0; i < 5; ++i)
        longName += char(63) + QByteArray(63, 'a');
    cases[7].bytes = header + longName + hex("00") + hex("00010001");
    for (const Case &c : cases)
        EXPECT_EQ(dns::Message::parse(c.bytes).has_value(), c.readable) << c.what;
    // An answer whose record points back at the question's name.
    const QByteArray query = dns::buildQuery(7, QStringLiteral("Site.Test."), dns::typeA);
    const auto parsed = dns::Message::parse(query);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->questions.front().name, "site.test");
    const auto answer = dns::Message::parse(
        dns::buildAnswer(*parsed, 0, {QHostAddress("10.1.2.3"), QHostAddress("::1")}, 42));
    ASSERT_TRUE(answer && answer->isResponse());
    EXPECT_EQ(answer->id, 7);
    EXPECT_EQ(answer->addresses(), std::vector<QHostAddress>{QHostAddress("10.1.2.3")});
    EXPECT_EQ(answer->minTtl(), 42u);
    EXPECT_TRUE(dns::buildQuery(1, QString(64, QLatin1Char('a')) + ".test", dns::typeA).isEmpty());
    EXPECT_TRUE(dns::buildQuery(1, QStringLiteral("a..test"), dns::typeA).isEmpty());
}

TEST(DnsPattern, PlusDotStarAndPlainPatterns) {
    struct Case {
        const char *pattern, *name;
        bool hit;
    } cases[] = {
        {"example.com", "example.com", true},       {"example.com", "www.example.com", false},
        {"+.example.com", "example.com", true},     {"+.example.com", "a.b.example.com", true},
        {"+.example.com", "badexample.com", false}, {".example.com", "example.com", false},
        {".example.com", "a.example.com", true},    {"*.lan", "router.lan", true},
        {"*.lan", "a.router.lan", false},           {"*.lan", "lan", false},
        {"www.*.com", "www.x.com", true},           {"Example.COM.", "example.com", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(corepeer::dnsPatternMatches(c.pattern, c.name), c.hit) << c.pattern << " / " << c.name;
}

TEST(FakeIpPool, KeepsTheFirstAddressAndGivesTheOldestAddressUpWhenFull) {
    corepeer::FakeIpPool pool;
    EXPECT_FALSE(pool.configure("fd00::1/64"));
    EXPECT_FALSE(pool.configure("10.0.0.1/31"));
    ASSERT_TRUE(pool.configure("10.0.0.1/29")); // .1 the device, .2 to .6 for names, .7 broadcast
    EXPECT_EQ(pool.gateway(), QHostAddress("10.0.0.1"));
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("n%1.test").arg(i);
        EXPECT_EQ(pool.addressFor(names.back()), QHostAddress(QStringLiteral("10.0.0.%1").arg(i + 2)));
    }
    EXPECT_EQ(pool.addressFor("n1.test"), QHostAddress("10.0.0.3")); // a name keeps its address
    EXPECT_EQ(pool.addressFor("late.test"), QHostAddress("10.0.0.2"));
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.2")), "late.test");
    EXPECT_EQ(pool.addressFor("n0.test"), QHostAddress("10.0.0.3")); // n0 lost its address, n1 now does
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.3")), "n0.test");
    EXPECT_TRUE(pool.nameOf(QHostAddress("10.0.1.3")).isEmpty());
    EXPECT_TRUE(pool.configure("10.0.0.1/29")); // the same range again keeps the names
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.2")), "late.test");
}

struct ManualTime {
    ManualClock clock;
    ManualTime() { Clock::setInstance(&clock); }
    ~ManualTime() { Clock::setInstance(nullptr); }
};

// The resolver in this process against two dnsmasq servers: "main" and
// "other" give different answers for the same names.
struct Resolver : ::testing::Test {
    ManualTime time;
    Dnsmasq main, other;
    QStringList logs;
    std::unique_ptr<corepeer::DnsResolver> resolver;

    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
        ASSERT_TRUE(main.start({{"site.test", "127.0.0.1"},
                                {"policy.test", "10.0.0.1"},
                                {"dirty.test", "10.66.0.1"},
                                {"listed.test", "10.0.0.1"},
                                {"www.cn.test", "10.0.0.1"},
                                {"blocked.test", "10.0.0.1"}},
                               60));
        ASSERT_TRUE(other.start({{"policy.test", "10.0.0.2"},
                                 {"dirty.test", "10.0.0.2"},
                                 {"listed.test", "10.0.0.2"},
                                 {"www.cn.test", "10.0.0.2"},
                                 {"blocked.test", "10.0.0.2"}},
                                60));
        resolver = std::make_unique<corepeer::DnsResolver>(
            [this](const QString &, const QString &text) { logs << text; });
    }
    void TearDown() override { resolver.reset(); }
    QString at(const Dnsmasq &server, const char *scheme = "") const {
        return QLatin1String(scheme) + QStringLiteral("127.0.0.1:%1").arg(server.port());
    }
    std::vector<QHostAddress> lookUp(const char *name) {
        auto got = runTask(resolver->lookUp(QString::fromLatin1(name)));
        return got.value_or(std::vector<QHostAddress>{});
    }
};

TEST_F(Resolver, AsksOverUdpAndTcpFollowsPolicyFallbackAndHostsAndCachesByTtl) {
    const json config = {
        {"hosts", {{"hosted.test", "10.9.9.9"}, {"+.wild.test", json::array({"10.9.9.8", "::9"})}}},
        {"dns",
         {{"enable", true},
          {"ipv6", false},
          {"nameserver", {at(main).toStdString(), "dhcp://en0", "quic://x.test:853"}},
          {"nameserver-policy", {{"+.policy.test,geosite:cn", at(other, "tcp://").toStdString()}}},
          {"fallback", {at(other, "tcp://").toStdString()}},
          {"fallback-filter",
           {{"geoip", false},
            {"ipcidr", {"10.66.0.0/16"}},
            {"domain", {"+.listed.test"}},
            {"geosite", {"gfw"}}}}}}};
    // The geosite lists as the data plane gives them.
    resolver->setGeoSite([](const QString &code, const QString &name) {
        return (code == QLatin1String("cn") && name.endsWith(QLatin1String(".cn.test"))) ||
               (code == QLatin1String("gfw") && name == QLatin1String("blocked.test"));
    });
    resolver->apply(config, nullptr);
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    EXPECT_EQ(main.queries("AAAA", "site.test"), 0) << "ipv6 is off";
    // The policy's server over TCP, not the main one.
    EXPECT_EQ(lookUp("policy.test"), std::vector<QHostAddress>{QHostAddress("10.0.0.2")});
    EXPECT_EQ(main.queries("A", "policy.test"), 0);
    // An answer in the filter's range is replaced by the fallback's; a listed
    // name goes to the fallback only.
    EXPECT_EQ(lookUp("dirty.test"), std::vector<QHostAddress>{QHostAddress("10.0.0.2")});
    EXPECT_EQ(lookUp("listed.test"), std::vector<QHostAddress>{QHostAddress("10.0.0.2")});
    EXPECT_EQ(main.queries("A", "listed.test"), 0);
    // "geosite:" policy keys and the filter's geosite lists, by the lists.
    EXPECT_EQ(lookUp("www.cn.test"), std::vector<QHostAddress>{QHostAddress("10.0.0.2")});
    EXPECT_EQ(main.queries("A", "www.cn.test"), 0);
    EXPECT_EQ(lookUp("blocked.test"), std::vector<QHostAddress>{QHostAddress("10.0.0.2")});
    EXPECT_EQ(main.queries("A", "blocked.test"), 0);
    // Hosts answer first, wildcards too, without asking anyone.
    EXPECT_EQ(lookUp("hosted.test"), std::vector<QHostAddress>{QHostAddress("10.9.9.9")});
    EXPECT_EQ(lookUp("a.b.wild.test"), std::vector<QHostAddress>{QHostAddress("10.9.9.8")});
    EXPECT_EQ(main.queries("A", "hosted.test"), 0);
    // Servers this core cannot ask are said once and skipped.
    EXPECT_EQ(logs.filter("dhcp servers are not carried").size(), 1) << logs.join('\n').toStdString();
    EXPECT_TRUE(logs.filter("geosite:cn").isEmpty()) << logs.join('\n').toStdString();

    // Cached for the answer's 60 s, asked again after them.
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    time.clock.advance(std::chrono::seconds(59));
    lookUp("site.test");
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    time.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 2);

    // use-hosts off: the servers are asked; ipv6 on: AAAA too.
    json next = config;
    next["dns"]["use-hosts"] = false;
    next["dns"]["ipv6"] = true;
    resolver->apply(next, nullptr);
    EXPECT_EQ(lookUp("hosted.test"), std::vector<QHostAddress>{});
    EXPECT_EQ(main.queries("A", "hosted.test"), 1);
    EXPECT_EQ(main.queries("AAAA", "hosted.test"), 1);
}

// ---- the real core

json text(const json &object) {
    return json(object.dump());
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// One question to the core's listener, over UDP or TCP; the parsed answer.
std::optional<dns::Message> askListener(quint16 port, const QString &name, quint16 type, bool tcp) {
    const QByteArray query = dns::buildQuery(0x4242, name, type);
    if (!tcp) {
        QUdpSocket socket;
        socket.writeDatagram(query, QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 8000))
            return std::nullopt;
        QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
        socket.readDatagram(datagram.data(), datagram.size());
        return dns::Message::parse(datagram);
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    QByteArray framed;
    framed.append(char(query.size() >> 8));
    framed.append(char(query.size() & 0xff));
    socket.write(framed + query);
    QByteArray got;
    waitUntil(
        [&] {
            socket.waitForReadyRead(20);
            got += socket.readAll();
            return got.size() >= 2 && got.size() >= 2 + ((quint8(got[0]) << 8) | quint8(got[1]));
        },
        8000);
    if (got.size() < 2)
        return std::nullopt;
    return dns::Message::parse(got.mid(2));
}

struct RealCore : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    CoreDriver core;
    quint16 mixedPort = 0, dnsPort = 0;

    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }
    int logsWith(const QString &text) const {
        int n = 0;
        for (const auto &[type, data] : core.events)
            if (type == QLatin1String("log") &&
                QString::fromStdString(data.value("Payload", "")).contains(text))
                ++n;
        return n;
    }
    // Starts the core with `config` (mixed port and DNS port chosen by the system).
    void run(json config) {
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        config["mixed-port"] = 0;
        config["log-level"] = "info";
        config["dns"]["listen"] = "0.0.0.0:0"; // LAN access is off: 127.0.0.1 it is
        ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
        call("startLog");
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
        ASSERT_EQ(call("startListener"), json(true));
        ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
        ASSERT_TRUE(
            waitUntil([&] { return (dnsPort = core.portFromLog("dns listening at 127.0.0.1:")) != 0; }));
    }
};

TEST_F(RealCore, FakeIpListenerOverUdpAndTcpRoutesFakeAddressesByTheirNamesAndDropsJunk) {
    ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start(
        {{"site.test", "127.0.0.1"}, {"real.test", "127.0.0.1"}, {"blocked.test", "127.0.0.1"}}));
    run({{"mode", "rule"},
         {"hosts", {{"hosted.test", "127.0.0.3"}}},
         {"rules", {"DOMAIN,blocked.test,REJECT", "DOMAIN-SUFFIX,test,DIRECT", "MATCH,REJECT"}},
         {"dns",
          {{"enable", true},
           {"enhanced-mode", "fake-ip"},
           {"fake-ip-range", "198.18.0.1/16"},
           {"fake-ip-filter", {"+.real.test"}},
           {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}}}});

    const auto fake = askListener(dnsPort, "site.test", dns::typeA, false);
    ASSERT_TRUE(fake && fake->isResponse());
    EXPECT_EQ(fake->id, 0x4242);
    ASSERT_EQ(fake->addresses().size(), 1u);
    const QHostAddress fakeAddress = fake->addresses().front();
    EXPECT_TRUE(fakeAddress.isInSubnet(QHostAddress("198.18.0.0"), 16))
        << fakeAddress.toString().toStdString();
    EXPECT_NE(fakeAddress, QHostAddress("198.18.0.1"));
    EXPECT_EQ(upstream.queries("A", "site.test"), 0) << "a fake answer asks nobody";
    const auto overTcp = askListener(dnsPort, "site.test", dns::typeA, true);
    ASSERT_TRUE(overTcp);
    EXPECT_EQ(overTcp->addresses(), std::vector<QHostAddress>{fakeAddress});
    const auto v6 = askListener(dnsPort, "site.test", dns::typeAaaa, false);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->rcode(), 0);
    EXPECT_TRUE(v6->addresses().empty());
    // Filtered names and hosts get their real addresses.
    const auto real = askListener(dnsPort, "www.real.test", dns::typeA, true);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    const auto hosted = askListener(dnsPort, "hosted.test", dns::typeA, false);
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.3")});

    // A client that connects to the fake address reaches the name: the DOMAIN
    // rules see it and the direct stream goes to its real address.
    const QByteArray page =
        *runTask(getViaTunnel(mixedPort, true, fakeAddress.toString(), origin.port(), "/through-fake"));
    EXPECT_EQ(body(page), "hello /through-fake");
    EXPECT_EQ(upstream.queries("A", "site.test"), 1);
    const auto blocked = askListener(dnsPort, "blocked.test", dns::typeA, false);
    ASSERT_TRUE(blocked && !blocked->addresses().empty());
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, blocked->addresses().front().toString(),
                                         origin.port(), "/blocked"))),
              "");
    EXPECT_FALSE(origin.paths().contains("/blocked"));
    // A fake address no name holds is refused, not dialled.
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, "198.18.200.200", origin.port(), "/nobody"))), "");
    EXPECT_TRUE(
        waitUntil([&] { return logsWith("198.18.200.200 is a fake address no name holds now") == 1; }));

    // Junk and oversized datagrams are dropped and counted; the listener goes on.
    QUdpSocket junk;
    junk.writeDatagram(QByteArray("\x00\x01garbage", 9), QHostAddress::LocalHost, dnsPort);
    junk.writeDatagram(QByteArray(5000, 'x'), QHostAddress::LocalHost, dnsPort);
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped a malformed query from 127.0.0.1:") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped an oversized query (5000 bytes)") == 1; }));
    EXPECT_EQ(logsWith("(2 dropped so far)"), 1);
    const auto after = askListener(dnsPort, "site.test", dns::typeA, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->addresses(), std::vector<QHostAddress>{fakeAddress});
}

TEST_F(RealCore, NormalModeAsksHttpsAndTlsResolversCheckingTheirCertificates) {
    QTemporaryDir certDir;
    const Certificate cert = makeCertificate(certDir.path());
    ASSERT_FALSE(cert.cert.isEmpty()) << "openssl could not make a certificate";
    TlsResolver doh(TlsResolver::Mode::Https, cert, QHostAddress("127.0.0.1"));
    TlsResolver dot(TlsResolver::Mode::Tls, cert, QHostAddress("127.0.0.1"));
    ASSERT_NE(doh.port(), 0);
    ASSERT_NE(dot.port(), 0);
    // The core trusts the test's certificate as the system's store.
    qputenv("SSL_CERT_FILE", cert.cert.toLocal8Bit());
    run({{"mode", "direct"},
         {"dns",
          {{"enable", true},
           {"enhanced-mode", "normal"},
           {"nameserver", {QStringLiteral("https://127.0.0.1:%1/dns-query").arg(doh.port()).toStdString()}},
           {"nameserver-policy",
            {{"+.dot.test", QStringLiteral("tls://127.0.0.1:%1").arg(dot.port()).toStdString()}}}}}});
    qunsetenv("SSL_CERT_FILE");

    const auto viaHttps = askListener(dnsPort, "doh.test", dns::typeA, false);
    ASSERT_TRUE(viaHttps);
    EXPECT_EQ(viaHttps->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(doh.answered(), 1);
    const auto viaTls = askListener(dnsPort, "www.dot.test", dns::typeA, true);
    ASSERT_TRUE(viaTls);
    EXPECT_EQ(viaTls->addresses(), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(dot.answered(), 1);
    // A direct stream to a name goes where the core's DNS says.
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, false, "page.dot.test", origin.port(), "/via-dot"))),
              "hello /via-dot");
    EXPECT_EQ(dot.answered(), 2);
}

TEST_F(RealCore, AResolverWhoseCertificateIsNotTrustedIsNotBelieved) {
    QTemporaryDir certDir;
    const Certificate cert = makeCertificate(certDir.path());
    ASSERT_FALSE(cert.cert.isEmpty());
    TlsResolver doh(TlsResolver::Mode::Https, cert, QHostAddress("127.0.0.1"));
    run({{"mode", "direct"},
         {"dns",
          {{"enable", true},
           {"enhanced-mode", "normal"},
           {"nameserver",
            {QStringLiteral("https://127.0.0.1:%1/dns-query").arg(doh.port()).toStdString()}}}}});
    const auto answer = askListener(dnsPort, "doh.test", dns::typeA, false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rcode(), dns::rcodeServFail);
    EXPECT_EQ(doh.answered(), 0);
}

} // namespace

TEST_F(RealCore, ANodeNamedByItsServerNameIsReachedThroughTheCoresDns) {
    ASSERT_TRUE(havePrograms({"dnsmasq", "ss-server"}));
    ReferenceServer *node = Peers::instance().ss(QStringLiteral("aes-256-gcm"));
    ASSERT_TRUE(node);
    // A name only the core's upstream knows: the system's resolver has never heard of it.
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start({{"node.internal.test", "127.0.0.1"}}));
    run({{"mode", "rule"},
         {"rules", {"MATCH,node"}},
         {"proxies",
          {{{"name", "node"},
            {"type", "ss"},
            {"server", "node.internal.test"},
            {"port", node->port()},
            {"cipher", "aes-256-gcm"},
            {"password", "secret"}}}},
         {"dns",
          {{"enable", true},
           {"enhanced-mode", "normal"},
           {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(upstream.port()).toStdString()}}}}});
    EXPECT_EQ(body(*runTask(getViaTunnel(mixedPort, true, "127.0.0.1", origin.port(), "/via-node"))),
              "hello /via-node");
    EXPECT_GE(upstream.queries("A", "node.internal.test"), 1);
}
