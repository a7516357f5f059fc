// The real core's upstreams: https and tls resolvers and their certificates,
// a node named by its server's name, respect-rules and the node servers'
// own nameservers.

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
    // The environment variable has to be in place before this call. It is removed right after, so
    // that nothing started later in the test process picks up this certificate as its store.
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

// The https setup of the test above, but with SSL_CERT_FILE left unset, so nothing tells the core
// to trust the certificate made here.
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
    // The client must still get a reply, with an error code in place of an address. The resolver's
    // count of 0 below shows that no answer of its own was sent and then dropped.
    EXPECT_EQ(answer->rcode(), dns::rcodeServFail);
    EXPECT_EQ(doh.answered(), 0);
}

TEST_F(RealCore, ANodeNamedByItsServerNameIsReachedThroughTheCoresDns) {
    ASSERT_TRUE(havePrograms({"dnsmasq", "ss-server"}));
    ReferenceServer *node = Peers::instance().ss(QStringLiteral("aes-256-gcm"));
    ASSERT_TRUE(node);
    // A name only the core's upstream knows: the system's resolver has never heard of it.
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start({{"node.internal.test", "127.0.0.1"}}));
    // MATCH,node puts every connection on the node, and the request below goes to a literal
    // address, so the node's server is the one name left to look up.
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
    // A lower bound is enough: it proves that the upstream was asked, and a repeated lookup does
    // no harm.
    EXPECT_GE(upstream.queries("A", "node.internal.test"), 1);
}

TEST_F(RealCore, RespectRulesSendsANamesQuestionThroughItsNodeAndNodeServersUseTheirOwnNameservers) {
    ASSERT_TRUE(havePrograms({"dnsmasq", "ss-server"}));
    ReferenceServer *node = Peers::instance().ss(QStringLiteral("aes-256-gcm"));
    ASSERT_TRUE(node);
    Dnsmasq main, nodeNames;
    ASSERT_TRUE(main.start({{"test", "127.0.0.11"}}));
    ASSERT_TRUE(nodeNames.start({{"node.internal.test", "127.0.0.1"}}));
    const auto nodeAt = [&](quint16 port) {
        return json{{"name", "node"},
                    {"type", "ss"},
                    {"server", "node.internal.test"},
                    {"port", port},
                    {"cipher", "aes-256-gcm"},
                    {"password", "secret"}};
    };
    // Only the respect-rules flag and the node's port vary between cases. The three rules give a
    // name's question its three possible fates: refused, sent through the node, or asked directly.
    const auto config = [&](bool respect, quint16 nodePort) {
        return json{
            {"mode", "rule"},
            {"rules",
             {"DOMAIN-SUFFIX,blocked.test,REJECT", "DOMAIN-SUFFIX,proxied.test,node", "MATCH,DIRECT"}},
            {"proxies", {nodeAt(nodePort)}},
            {"dns",
             {{"enable", true},
              {"enhanced-mode", "normal"},
              {"respect-rules", respect},
              {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(main.port()).toStdString()}},
              {"proxy-server-nameserver",
               {QStringLiteral("127.0.0.1:%1").arg(nodeNames.port()).toStdString()}}}}};
    };
    // No two rows share a name, because main's counts add up over the whole loop. With
    // a.proxied.test and b.proxied.test under the same rule, each can still be checked for exactly
    // 1 or 0 queries.
    struct Case {
        const char *what;
        bool respect;
        bool nodeUp;
        const char *name;
        int rcode;
        bool answered; // 127.0.0.11 in the answer
    } cases[] = {
        {"through the node", true, true, "a.proxied.test", dns::rcodeNoError, true},
        {"a rejected name is not looked up", true, true, "a.blocked.test", dns::rcodeRefused, false},
        {"a direct name is asked directly", true, true, "a.direct.test", dns::rcodeNoError, true},
        {"a node that is down answers nothing", true, false, "b.proxied.test", dns::rcodeServFail, false},
        {"without respect-rules every name is asked directly", false, false, "c.blocked.test",
         dns::rcodeNoError, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each row, gone at the end of the iteration, keeps one case's
        // configuration and cached answers out of the next.
        CoreDriver driver;
        // A node that is down is the same node entry pointed at port 1 instead of the real
        // server's port.
        run(config(c.respect, c.nodeUp ? node->port() : quint16(1)), &driver);
        const auto answer = askListener(dnsPort, c.name, dns::typeA, false);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->rcode(), c.rcode);
        // The whole address list is compared, so a refused or failed reply with no addresses gives
        // false, which matches answered in those rows.
        EXPECT_EQ(answer->addresses() == std::vector<QHostAddress>{QHostAddress("127.0.0.11")}, c.answered);
        EXPECT_EQ(main.queries("A", c.name), c.answered ? 1 : 0);
    }
    // The node's server name came from proxy-server-nameserver only.
    EXPECT_GE(nodeNames.queries("A", "node.internal.test"), 1);
    EXPECT_EQ(main.queries("A", "node.internal.test"), 0);
}
