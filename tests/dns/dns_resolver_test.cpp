// The resolver in this process against dnsmasq: transports, policy,
// fallback, hosts and the cache.

#include "dns_fixture.h"

#include "dataplane/dns_resolver.h"
#include "dataplane/dns_server.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <tuple>

using namespace kerravo;
using namespace kerravo::test;

namespace {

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
            [this](kerravo::LogLevel, const QString &text) { logs << text; });
    }
    void TearDown() override { resolver.reset(); }
    template <typename Server> QString at(const Server &server, const char *scheme = "") const {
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

    // Cached for the answer's 60 s, asked again after them; known to other
    // threads for as long (answers from hosts never: they are read each time).
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    time.clock.advance(std::chrono::seconds(59));
    lookUp("site.test");
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    EXPECT_EQ(resolver->knownAddresses("Site.Test."), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_FALSE(resolver->knownAddresses("hosted.test"));
    EXPECT_FALSE(resolver->knownAddresses("never.asked.test"));
    time.clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(resolver->knownAddresses("site.test"));
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 2);
    EXPECT_TRUE(resolver->knownAddresses("site.test"));

    // use-hosts off: the servers are asked; ipv6 on: AAAA too.
    json next = config;
    next["dns"]["use-hosts"] = false;
    next["dns"]["ipv6"] = true;
    resolver->apply(next, nullptr);
    EXPECT_FALSE(resolver->knownAddresses("site.test")) << "a new configuration may answer otherwise";
    EXPECT_EQ(lookUp("hosted.test"), std::vector<QHostAddress>{});
    EXPECT_EQ(main.queries("A", "hosted.test"), 1);
    EXPECT_EQ(main.queries("AAAA", "hosted.test"), 1);
}

// A TCP client that asks often enough never to be idle still has its
// connection for the whole lifetime at most (on the one clock).
TEST_F(Resolver, ATcpClientThatKeepsAskingIsClosedAtTheEndOfItsLifetime) {
    resolver->apply(json{{"hosts", {{"kept.test", "10.9.9.9"}}},
                         {"dns", {{"enable", true}, {"nameserver", {at(main).toStdString()}}}}},
                    nullptr);
    corepeer::DnsServer server(resolver.get(), [](kerravo::LogLevel, const QString &) {});
    ASSERT_TRUE(server.listen(QStringLiteral("127.0.0.1:0"), false));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(3000));
    const QByteArray query = dns::buildQuery(7, "kept.test", dns::typeA);
    const QByteArray framed = QByteArray(1, '\0') + char(query.size()) + query;
    const int step = corepeer::DnsServer::tcpIdleMs / 2;
    int answers = 0, elapsed = 0;
    for (; elapsed <= corepeer::DnsServer::tcpLifetimeMs + step; elapsed += step) {
        client.write(framed);
        waitUntil(
            [&] { return client.bytesAvailable() > 2 || client.state() != QAbstractSocket::ConnectedState; },
            3000);
        if (client.state() != QAbstractSocket::ConnectedState)
            break;
        client.readAll();
        ++answers;
        time.clock.advance(std::chrono::milliseconds(step));
    }
    EXPECT_EQ(answers, corepeer::DnsServer::tcpLifetimeMs / step);
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 3000));
}

TEST_F(Resolver, EveryTypeGoesThroughHostsPolicyAndTheCacheKeepingTheRecordsAsGiven) {
    ServFailServer failing;
    ZoneServer zone;
    ASSERT_TRUE(zone.start(failing.port()));
    const json config = {
        {"hosts", {{"hosted.test", "10.9.9.9"}, {"+.wild.test", "10.9.9.8"}}},
        {"dns",
         {{"enable", true},
          {"nameserver", {at(main).toStdString()}},
          {"nameserver-policy", {{"+.lab,+.in-addr.arpa", at(zone, "tcp://").toStdString()}}}}}};
    resolver->apply(config, nullptr);
    const auto resolve = [&](const char *name, quint16 type) {
        return runTask(resolver->resolve(QString::fromLatin1(name), type))
            .value_or(corepeer::DnsResolver::Answer{});
    };
    // A chain comes as the server gave it: both CNAMEs, then the address
    // under the last name; a look-up follows it.
    const auto chain = resolve("c1.lab", dns::typeA);
    ASSERT_EQ(chain.answers.size(), 3u);
    EXPECT_EQ(chain.answers[0].type, dns::typeCname);
    EXPECT_EQ(dns::nameText(chain.answers[0].data), "c2.lab");
    EXPECT_EQ(chain.answers[2].name, "a.lab");
    EXPECT_EQ(lookUp("c1.lab"), std::vector<QHostAddress>{QHostAddress("10.0.0.1")});
    // Other types follow the policy too, and are cached by their TTL (300 s).
    struct Ask {
        const char *name;
        quint16 type;
        const char *logged;
        std::size_t records;
    } asks[] = {{"small.lab", dns::typeTxt, "TXT", 1},
                {"mx.lab", dns::typeMx, "MX", 1},
                {"_sip._tcp.lab", dns::typeSrv, "SRV", 1},
                {"nope.lab", dns::typeTxt, "TXT", 0}};
    for (const Ask &a : asks) {
        const auto first = resolve(a.name, a.type);
        EXPECT_EQ(first.answers.size(), a.records) << a.name;
        EXPECT_EQ(zone.queries(a.logged, a.name), 1) << a.name;
        EXPECT_EQ(main.queries(a.logged, a.name), 0) << a.name;
    }
    time.clock.advance(std::chrono::seconds(9));
    const auto cached = resolve("mx.lab", dns::typeMx);
    ASSERT_EQ(cached.answers.size(), 1u);
    EXPECT_EQ(cached.answers[0].ttl, 291u) << "the TTL runs down in the cache";
    EXPECT_EQ(dns::nameText(cached.answers[0].data.mid(2)), "mail.lab");
    EXPECT_EQ(zone.queries("MX", "mx.lab"), 1);
    time.clock.advance(std::chrono::seconds(2)); // past the negative answer's 10 s
    resolve("nope.lab", dns::typeTxt);
    EXPECT_EQ(zone.queries("TXT", "nope.lab"), 2);
    time.clock.advance(std::chrono::seconds(290));
    resolve("mx.lab", dns::typeMx);
    EXPECT_EQ(zone.queries("MX", "mx.lab"), 2);

    // Hosts answer the reverse question of their whole names; the profile's
    // hosts come before the system's, which answer what the profile lacks.
    const auto ptr = resolve("9.9.9.10.in-addr.arpa", dns::typePtr);
    ASSERT_EQ(ptr.answers.size(), 1u);
    EXPECT_EQ(dns::nameText(ptr.answers[0].data), "hosted.test");
    EXPECT_TRUE(resolve("8.9.9.10.in-addr.arpa", dns::typePtr).answers.empty()) << "a pattern names no host";
    EXPECT_EQ(lookUp("localhost"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")}) << "from /etc/hosts";
    EXPECT_EQ(main.queries("A", "localhost"), 0);
    json next = config;
    next["hosts"]["localhost"] = "10.9.9.1";
    resolver->apply(next, nullptr);
    EXPECT_EQ(lookUp("localhost"), std::vector<QHostAddress>{QHostAddress("10.9.9.1")});
    next = config;
    next["dns"]["use-system-hosts"] = false;
    resolver->apply(next, nullptr);
    lookUp("localhost");
    EXPECT_EQ(main.queries("A", "localhost"), 1);
}

} // namespace
