/*
 * Tests DNS at three levels: the message, pattern and address pool code called directly; the
 * resolver and its TCP listener in this process against dnsmasq on a hand-moved clock; and the
 * built core as a separate program, asked through its sockets. For the last, RealCore::run writes
 * a configuration, starts the core and leaves its two ports in fields that the asking helpers are
 * given. Which server was asked is judged by the peers' own counters. These are totals and earlier
 * questions fill caches, so the order of steps within a test matters. Some peers live in this
 * process, so waits must keep its event loop running.
 */
#include "core_driver.h"
#include "dns_peers.h"
#include "test_servers.h"

#include "dataplane/dns_message.h"
#include "dataplane/dns_resolver.h"
#include "dataplane/dns_server.h"
#include "runtime/manual_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <tuple>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;
namespace dns = corepeer::dns;

namespace {

QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

// Each unreadable case breaks one rule of the wire format, beside a plain question that must
// parse. The second half goes the other way: a query is built, parsed, answered and parsed again.
TEST(DnsMessage, NamesThatLoopRunOffOrBreakLimitsMakeTheMessageUnreadable) {
    // Header: id 1, flags 0, one question.
    const QByteArray header = hex("000100000001000000000000");
    // The first name reads 04 "site" 04 "test" 00, then type and class. c00c points to offset 12,
    // the byte right after the header, where it stands itself; c010 points to 16, ahead of it. 3f
    // announces 63 letters where two follow, and 41 has the top bits 01, which are neither a label
    // nor a pointer. The sixth case ends after the type.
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
    // Five labels of 63 letters are each allowed, but with their length bytes and the end they
    // take 5 * 64 + 1 = 321 bytes, so only the limit on the whole name can reject them. The entry
    // is found by its index: a case put in above it shifts that.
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
    // Parsing gives names in lower case and without the closing dot, the form that the other
    // comparisons here rely on.
    EXPECT_EQ(parsed->questions.front().name, "site.test");
    const auto answer = dns::Message::parse(
        dns::buildAnswer(*parsed, 0, {QHostAddress("10.1.2.3"), QHostAddress("::1")}, 42));
    ASSERT_TRUE(answer && answer->isResponse());
    EXPECT_EQ(answer->id, 7);
    // The question was for type A, so of the two addresses handed to buildAnswer the IPv6 one is
    // left out.
    EXPECT_EQ(answer->addresses(), std::vector<QHostAddress>{QHostAddress("10.1.2.3")});
    EXPECT_EQ(answer->minTtl(), 42u);
    // A name that cannot be written, with a label of 64 letters or an empty one, gives an empty
    // array and not a broken query.
    EXPECT_TRUE(dns::buildQuery(1, QString(64, QLatin1Char('a')) + ".test", dns::typeA).isEmpty());
    EXPECT_TRUE(dns::buildQuery(1, QStringLiteral("a..test"), dns::typeA).isEmpty());
}

// "+." matches the domain and names at any depth below it, a leading dot matches names below but
// not the domain, and "*" stands for exactly one label wherever it is. badexample.com shows that a
// suffix counts only from a label's start.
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

// Makes a manual clock the process's clock for as long as it lives, and takes the pointer out
// again before the clock is destroyed. The destructor does not bring back an earlier clock, so two
// of these must not overlap. Declare it before whatever reads the time.
struct ManualTime {
    ManualClock clock;
    ManualTime() { Clock::setInstance(&clock); }
    ~ManualTime() { Clock::setInstance(nullptr); }
};

// Fills every section of one message, encodes it without a limit and compares what is parsed back,
// then encodes the same message under smaller limits and last breaks the bytes by hand.
TEST(DnsMessage, RecordsKeepTheirNamesThroughAWriteAndAnAnswerFitsItsLimit) {
    dns::Message m;
    m.id = 9;
    m.flags = dns::flagResponse | dns::flagRecursionAvailable;
    // A record's owner holds the name as written on the wire, with its letter case, while name
    // holds the lower-case text. The two are set apart here so that the case can be checked after
    // the round trip.
    const QByteArray asked = dns::nameWire("C1.Lab");
    m.questions.push_back({"c1.lab", asked, dns::typeA, dns::classIn});
    m.answers = {dns::nameRecord(asked, dns::typeCname, "c2.lab", 300),
                 dns::nameRecord(dns::nameWire("c2.lab"), dns::typeCname, "a.lab", 300),
                 dns::addressRecord(dns::nameWire("a.lab"), QHostAddress("10.0.0.1"), 299)};
    dns::Record soa;
    soa.owner = dns::nameWire("lab");
    soa.name = "lab";
    soa.type = dns::typeSoa;
    soa.ttl = 60;
    // SOA data is two names followed by five 32-bit numbers, here 20 filler bytes. Parsing has to
    // give the names back in full even if the encoder shortened them, as a pointer means nothing
    // outside its message.
    soa.data = dns::nameWire("ns.lab") + dns::nameWire("admin.lab") + QByteArray(20, '\x01');
    m.authority = {soa};
    dns::Record srv;
    srv.owner = dns::nameWire("_sip._tcp.lab");
    srv.name = "_sip._tcp.lab";
    srv.type = dns::typeSrv;
    srv.ttl = 60;
    // Priority 0, weight 10 and port 0x13c4, which is 5060, stand before the target name.
    srv.data = QByteArray::fromHex("0000000a13c4") + dns::nameWire("a.lab");
    // 30 addresses and the SRV record make the 31 additional records that the limits below count.
    for (int i = 0; i < 30; ++i)
        m.additional.push_back(dns::addressRecord(dns::nameWire("a.lab"), QHostAddress("10.0.0.2"), 5));
    m.additional.push_back(srv);
    m.edns = dns::Edns{1232, 0, 0, true};

    // The size bound checked further down is 708: 12 for the header, 16 for each of 31 address
    // records (a 2-byte pointer, 10 fixed bytes, 4 of address) and 200 for the rest. With "a.lab"
    // written out, 7 bytes, each of those records would take 21.
    const QByteArray wire = dns::encode(m);
    const auto back = dns::Message::parse(wire);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->answers.size(), 3u);
    EXPECT_EQ(back->questions.front().owner, asked) << "the question's letter case stays";
    EXPECT_EQ(back->answers[0].owner, asked);
    EXPECT_EQ(dns::nameText(back->answers[0].data), "c2.lab");
    EXPECT_EQ(dns::nameText(back->answers[1].data), "a.lab");
    EXPECT_EQ(back->answers[2].ttl, 299u);
    EXPECT_EQ(back->authority.front().data, soa.data) << "SOA names written out whole again";
    EXPECT_EQ(back->additional.back().data, srv.data);
    ASSERT_TRUE(back->edns);
    EXPECT_TRUE(back->edns->dnssecOk);
    EXPECT_EQ(back->edns->udpSize, 1232);
    // Names are compressed: "a.lab" 31 times costs far less than 31 names.
    EXPECT_LT(wire.size(), 12 + 31 * 16 + 200);

    // Additional records are extras: at the plain UDP size they are dropped and the message does
    // not count as truncated. At 90 bytes the answers go as well, and then TC must be set so that
    // the client knows to ask again over TCP.
    struct Limit {
        int bytes;
        std::size_t answers, additional;
        bool truncated;
    } limits[] = {{65535, 3, 31, false}, {dns::plainUdpBytes, 3, 0, false}, {90, 0, 0, true}};
    for (const Limit &l : limits) {
        const QByteArray cut = dns::encode(m, l.bytes);
        const auto got = dns::Message::parse(cut);
        ASSERT_TRUE(got) << l.bytes;
        EXPECT_LE(cut.size(), l.bytes);
        EXPECT_EQ(got->answers.size(), l.answers) << l.bytes;
        EXPECT_EQ(got->additional.size(), l.additional) << l.bytes;
        EXPECT_EQ(got->truncated(), l.truncated) << l.bytes;
        EXPECT_TRUE(got->edns) << "OPT stays in a cut answer";
        EXPECT_EQ(got->questions.size(), 1u);
    }
    // A second OPT, or one outside the additional section, is unreadable.
    QByteArray twoOpt = wire;
    // An OPT record without options is 11 bytes (root name 1, type 2, class 2, TTL 4, length 2)
    // and stands last in the encoded message. Its copy is appended and the low byte of the
    // additional count, at offset 11, is raised to match: 32 becomes 33. So the second OPT is the
    // fault, not a wrong count.
    twoOpt.append(wire.right(11));
    twoOpt[11] = char(quint8(twoOpt[11]) + 1);
    EXPECT_FALSE(dns::Message::parse(twoOpt));
    EXPECT_FALSE(dns::Message::parse(wire + QByteArray(1, '\0'))) << "bytes past the records";
}

// Both directions are checked from one table. An IPv4 name has the four numbers reversed; an IPv6
// name has all 32 hex digits reversed, so fd00::1 begins with 1 and ends in d.f.
TEST(DnsMessage, ReverseNamesAndAddressHints) {
    struct Case {
        const char *address, *name;
    } cases[] = {{"10.0.0.1", "1.0.0.10.in-addr.arpa"},
                 {"198.18.3.4", "4.3.18.198.in-addr.arpa"},
                 {"fd00::1", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.d.f.ip6.arpa"}};
    for (const Case &c : cases) {
        EXPECT_EQ(dns::reverseName(QHostAddress(c.address)), c.name);
        EXPECT_EQ(dns::addressOfReverse(c.name), QHostAddress(c.address)) << c.name;
    }
    // Refused are too few numbers, a leading zero, a number over 255, a letter, an ordinary name,
    // and a reverse name with something after "arpa". Each would otherwise turn into an address
    // that the question did not mean.
    for (const char *name : {"1.0.10.in-addr.arpa", "01.0.0.10.in-addr.arpa", "256.0.0.10.in-addr.arpa",
                             "x.0.0.10.in-addr.arpa", "a.lab", "1.0.0.10.in-addr.arpa.lab"})
        EXPECT_FALSE(dns::addressOfReverse(name)) << name;
    // HTTPS data: priority 1, target ".", alpn h2, ipv4hint 10.0.0.1, ipv6hint fd00::1, port 443.
    const QByteArray https = QByteArray::fromHex("000100"
                                                 "00010003026832"
                                                 "000400040a000001"
                                                 "00060010fd000000000000000000000000000001"
                                                 "0003000201bb");
    // Parameters 4 and 6 are gone with their values, while priority, target, alpn and port keep
    // their order and bytes.
    EXPECT_EQ(dns::withoutAddressHints(https), QByteArray::fromHex("000100000100030268320003000201bb"));
    // 12 bytes hold priority and target (3), alpn (7) and the next parameter's key without its
    // length, so the list breaks off in the middle.
    const QByteArray cut = https.left(12);
    EXPECT_EQ(dns::withoutAddressHints(cut), cut) << "data that cannot be read stays as it is";
}

// The pool hands out the addresses of a range to names. When it is full, an address may change its
// name only if it has not been used for reuseAfterMs and no connection has it open; among those
// that qualify, the one used longest ago goes first.
TEST(FakeIpPool, AddressesGoBackOnlyByLastUseNeverRecentlyOrWhileAConnectionHoldsThem) {
    ManualTime time;
    time.clock.setNowUs(1'800'000'000'000'000);
    corepeer::FakeIpPool pool;
    // IPv6 ranges are refused, and so is a /31, whose two addresses leave none for names.
    EXPECT_FALSE(pool.configure("fd00::1/64"));
    EXPECT_FALSE(pool.configure("10.0.0.1/31"));
    ASSERT_TRUE(pool.configure("10.0.0.1/29")); // .1 the device, .2 to .6 for names, .7 broadcast
    EXPECT_EQ(pool.gateway(), QHostAddress("10.0.0.1"));
    QSet<quint32> open;
    // The callback reads the local set at the time it is called, so an address inserted later
    // counts as open from then on.
    pool.setOpenAddresses([&open] { return open; });
    // Five names fill the range in order: n0 gets .2 and n4 gets .6. The clock is not moved
    // meanwhile, so the order of use tested below has to come from the sequence of requests and
    // not from times, which are equal.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pool.addressFor(QStringLiteral("n%1.test").arg(i)),
                  QHostAddress(QStringLiteral("10.0.0.%1").arg(i + 2)));
    EXPECT_EQ(pool.addressFor("n1.test"), QHostAddress("10.0.0.3")); // a name keeps its address
    // Full, and every address handed out a moment ago: none is given again.
    EXPECT_TRUE(pool.addressFor("late.test").isNull());
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.2")), "n0.test");

    // Now all five are old enough to go. The touch below makes n0 recent again, and the open set
    // bars n2, which leaves n3, n4 and n1 in that order.
    time.clock.advance(std::chrono::milliseconds(corepeer::FakeIpPool::reuseAfterMs));
    // n0 was used by a connection, n2 is held by an open one: n3 is the one
    // used longest ago that may go (n1 was asked again above).
    pool.touch(QHostAddress("10.0.0.2"));
    open.insert(QHostAddress("10.0.0.4").toIPv4Address());
    EXPECT_EQ(pool.addressFor("late.test"), QHostAddress("10.0.0.5"));
    EXPECT_TRUE(pool.nameOf(QHostAddress("10.0.0.5")) == "late.test");
    // A name that lost its address is forgotten altogether; asked again, it would be a new name.
    EXPECT_FALSE(pool.holds("n3.test"));
    EXPECT_EQ(pool.addressFor("later.test"), QHostAddress("10.0.0.6"));  // n4
    EXPECT_EQ(pool.addressFor("latest.test"), QHostAddress("10.0.0.3")); // n1
    // Every address is now barred for one of two reasons: .3, .5 and .6 were handed out just now
    // and .2 was touched, while .4 is open. A name without an address gets a null one, not
    // somebody else's.
    EXPECT_TRUE(pool.addressFor("last.test").isNull()) << "n0 used a moment ago, n2 held";
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.4")), "n2.test");

    // Kept and read back: the same names, addresses and order of use.
    const QByteArray kept = pool.save();
    corepeer::FakeIpPool again;
    // The range is configured before restoring, because saved names are taken only into the range
    // they came from.
    ASSERT_TRUE(again.configure("10.0.0.1/29"));
    ASSERT_TRUE(again.restore(kept));
    for (const char *address : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"})
        EXPECT_EQ(again.nameOf(QHostAddress(address)), pool.nameOf(QHostAddress(address))) << address;
    // After another wait none is too recent. n0 was touched before the late names got their
    // addresses, so .2 goes first, which shows that the saved data carries the order of use.
    time.clock.advance(std::chrono::milliseconds(corepeer::FakeIpPool::reuseAfterMs));
    EXPECT_EQ(again.addressFor("next.test"), QHostAddress("10.0.0.2")) << "n0 was used longest ago";
    corepeer::FakeIpPool other;
    ASSERT_TRUE(other.configure("10.9.0.1/29"));
    EXPECT_FALSE(other.restore(kept)) << "another range starts anew";
    // Data that cannot be parsed is refused with false, like data from another range.
    EXPECT_FALSE(other.restore("{not json"));

    // A range bigger than the cap gives no more than the cap; flush forgets all.
    ASSERT_TRUE(pool.configure("10.0.0.1/8"));
    // A /8 has over 16 million addresses, so here the cap decides the capacity and not the range.
    // Configuring the new range has also emptied the pool of its earlier names.
    EXPECT_EQ(pool.capacity(), corepeer::FakeIpPool::maxNames);
    EXPECT_EQ(pool.size(), 0);
    pool.addressFor("x.test");
    pool.flush();
    EXPECT_EQ(pool.size(), 0);
    EXPECT_TRUE(pool.nameOf(QHostAddress("10.0.0.2")).isEmpty());
}

// The resolver in this process against two dnsmasq servers: "main" and
// "other" give different answers for the same names.
struct Resolver : ::testing::Test {
    // Declared first, so the clock is put in place before the servers and the resolver exist and
    // is taken away after them.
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
        // Log lines are collected in the fixture for the tests to search. The callback holds a
        // pointer to the fixture, and TearDown drops the resolver while the servers and the list
        // are still there.
        resolver = std::make_unique<corepeer::DnsResolver>(
            [this](kerravo::LogLevel, const QString &text) { logs << text; });
    }
    void TearDown() override { resolver.reset(); }
    template <typename Server> QString at(const Server &server, const char *scheme = "") const {
        return QLatin1String(scheme) + QStringLiteral("127.0.0.1:%1").arg(server.port());
    }
    std::vector<QHostAddress> lookUp(const char *name) {
        // runTask drives the event loop until the task ends. A look-up that gave no value comes
        // back as an empty list, the same as a name without addresses.
        auto got = runTask(resolver->lookUp(QString::fromLatin1(name)));
        return got.value_or(std::vector<QHostAddress>{});
    }
};

// One configuration is taken through its rules in turn, each name chosen to fall under a different
// rule. The counters of "main" show that it was not asked where the policy, the fallback or the
// hosts decide. The clock part then relies on site.test being in the cache from the first look-up.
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
    // "+." reaches two labels down, and with ipv6 off the host's second address, ::9, is left out.
    EXPECT_EQ(lookUp("a.b.wild.test"), std::vector<QHostAddress>{QHostAddress("10.9.9.8")});
    EXPECT_EQ(main.queries("A", "hosted.test"), 0);
    // Servers this core cannot ask are said once and skipped.
    EXPECT_EQ(logs.filter("dhcp servers are not carried").size(), 1) << logs.join('\n').toStdString();
    EXPECT_TRUE(logs.filter("geosite:cn").isEmpty()) << logs.join('\n').toStdString();

    // Cached for the answer's 60 s, asked again after them; known to other
    // threads for as long (answers from hosts never: they are read each time).
    EXPECT_EQ(lookUp("site.test"), std::vector<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    // 59 s after the answer the 60 s entry still serves; the 2 s added further down make it 61,
    // and the server has to be asked a second time.
    time.clock.advance(std::chrono::seconds(59));
    lookUp("site.test");
    EXPECT_EQ(main.queries("A", "site.test"), 1);
    // Letter case and a closing dot make no difference when looking into the cache.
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
    // The rest of the configuration stays as it was, so the differences below come from these two
    // switches and from the cache being emptied by apply.
    next["dns"]["use-hosts"] = false;
    next["dns"]["ipv6"] = true;
    resolver->apply(next, nullptr);
    EXPECT_FALSE(resolver->knownAddresses("site.test")) << "a new configuration may answer otherwise";
    // "main" knows no hosted.test, so nothing is found, but its two counters show that both types
    // were asked once the hosts were left out.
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
    // Port 0 lets the system choose, and the client asks the server for the number. The name asked
    // comes from hosts, so answers do not wait on dnsmasq.
    corepeer::DnsServer server(resolver.get(), [](kerravo::LogLevel, const QString &) {});
    ASSERT_TRUE(server.listen(QStringLiteral("127.0.0.1:0"), false));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(3000));
    const QByteArray query = dns::buildQuery(7, "kept.test", dns::typeA);
    // DNS over TCP puts a two-byte length before each message. The high byte is a fixed zero, as
    // this query is far shorter than 256 bytes.
    const QByteArray framed = QByteArray(1, '\0') + char(query.size()) + query;
    // Half the idle limit between questions means that the idle rule cannot be what closes the
    // connection.
    const int step = corepeer::DnsServer::tcpIdleMs / 2;
    int answers = 0, elapsed = 0;
    // The loop may run one step past the lifetime, which leaves room to see the connection closed;
    // a server that kept it open would give too many answers.
    for (; elapsed <= corepeer::DnsServer::tcpLifetimeMs + step; elapsed += step) {
        client.write(framed);
        // Waits for more than the two length bytes or for the close, whichever comes first, before
        // the clock is moved on.
        waitUntil(
            [&] { return client.bytesAvailable() > 2 || client.state() != QAbstractSocket::ConnectedState; },
            3000);
        if (client.state() != QAbstractSocket::ConnectedState)
            break;
        client.readAll();
        ++answers;
        time.clock.advance(std::chrono::milliseconds(step));
    }
    // The question at time 0 is answered too: were the lifetime ten steps long, those at 0 to 9
    // steps would get answers and the tenth step would find the connection closed.
    EXPECT_EQ(answers, corepeer::DnsServer::tcpLifetimeMs / step);
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 3000));
}

// Looks at whole records where the test above looked at addresses. The clock runs through the test
// in steps of 9, 2 and 290 s, and each step is chosen against a TTL counted from the first
// questions.
TEST_F(Resolver, EveryTypeGoesThroughHostsPolicyAndTheCacheKeepingTheRecordsAsGiven) {
    ServFailServer failing;
    ZoneServer zone;
    ASSERT_TRUE(zone.start(failing.port()));
    // Names under lab and reverse names go to the zone over TCP, everything else to "main". The
    // two counters together show which way a question went.
    const json config = {
        {"hosts", {{"hosted.test", "10.9.9.9"}, {"+.wild.test", "10.9.9.8"}}},
        {"dns",
         {{"enable", true},
          {"nameserver", {at(main).toStdString()}},
          {"nameserver-policy", {{"+.lab,+.in-addr.arpa", at(zone, "tcp://").toStdString()}}}}}};
    resolver->apply(config, nullptr);
    // No value is turned into an empty answer, so a failed question shows up as a wrong number of
    // records.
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
        // The name asked, its type, the word dnsmasq's log uses for that type, and the number of
        // answer records expected. nope.lab does not exist and stands for the negative answers.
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
        // The zone's count of 1 is the base for the later checks: it must stay while the entry
        // lives and go to 2 after that.
        EXPECT_EQ(zone.queries(a.logged, a.name), 1) << a.name;
        EXPECT_EQ(main.queries(a.logged, a.name), 0) << a.name;
    }
    time.clock.advance(std::chrono::seconds(9));
    // 9 s after it was stored, a record of 300 s is given out with 291, so a client does not keep
    // it longer than the server allowed.
    const auto cached = resolve("mx.lab", dns::typeMx);
    ASSERT_EQ(cached.answers.size(), 1u);
    EXPECT_EQ(cached.answers[0].ttl, 291u) << "the TTL runs down in the cache";
    // MX data begins with a two-byte preference; the name follows it.
    EXPECT_EQ(dns::nameText(cached.answers[0].data.mid(2)), "mail.lab");
    EXPECT_EQ(zone.queries("MX", "mx.lab"), 1);
    // 11 s in all: past the negative entry's life, while the 300 s records live on.
    time.clock.advance(std::chrono::seconds(2)); // past the negative answer's 10 s
    resolve("nope.lab", dns::typeTxt);
    EXPECT_EQ(zone.queries("TXT", "nope.lab"), 2);
    // 11 + 290 = 301 s, one past the TTL, so the MX question goes to the zone again.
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
    // The same name is now in both hosts lists, and the profile's address must win over 127.0.0.1.
    next["hosts"]["localhost"] = "10.9.9.1";
    resolver->apply(next, nullptr);
    EXPECT_EQ(lookUp("localhost"), std::vector<QHostAddress>{QHostAddress("10.9.9.1")});
    next = config;
    next["dns"]["use-system-hosts"] = false;
    resolver->apply(next, nullptr);
    // Neither hosts list has the name now, so the question goes out; the result does not matter,
    // only that "main" was asked.
    lookUp("localhost");
    EXPECT_EQ(main.queries("A", "localhost"), 1);
}

// ---- the real core

json text(const json &object) {
    // Wraps an object as a JSON string that contains its text, the form in which initClash and
    // setupConfig are given their data here.
    return json(object.dump());
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    // True only when all bytes were taken. The file is closed on return, so the core finds it
    // complete.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray body(const QByteArray &answer) {
    // The part after the blank line that ends the HTTP headers. Without one, indexOf gives -1 and
    // the text from index 3 is returned; for an answer of no bytes that is nothing again.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// One question to the core's listener, over UDP or TCP; the parsed answer.
std::optional<dns::Message> askListener(quint16 port, const QString &name, quint16 type, bool tcp) {
    // The fixed id lets a caller check that the answer carries it back. No value means no answer
    // in time, no connection or an answer that cannot be parsed.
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
    // The length goes first, high byte before low: a query of 300 bytes would be sent after 01 2c.
    QByteArray framed;
    framed.append(char(query.size() >> 8));
    framed.append(char(query.size() & 0xff));
    socket.write(framed + query);
    QByteArray got;
    waitUntil(
        [&] {
            // The condition does the reading itself: each round waits up to 20 ms and adds what
            // came. Between rounds waitUntil can serve the peers in this process, which the core
            // may need for this very answer. It ends when the announced length and its two bytes
            // are there.
            socket.waitForReadyRead(20);
            got += socket.readAll();
            return got.size() >= 2 && got.size() >= 2 + ((quint8(got[0]) << 8) | quint8(got[1]));
        },
        8000);
    if (got.size() < 2)
        return std::nullopt;
    return dns::Message::parse(got.mid(2));
}

// Runs the built core in a home of its own, with an origin server to reach through it. The core is
// declared after the directory, so it is destroyed before its home is deleted. Both ports are 0
// until run() has read them from the core's log.
struct RealCore : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    CoreDriver core;
    quint16 mixedPort = 0, dnsPort = 0;

    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }
    // Searches the events of the fixture's own driver; for a core started through another driver,
    // that driver's events have to be searched.
    int logsWith(const QString &text) const {
        int n = 0;
        for (const auto &[type, data] : core.events)
            if (type == QLatin1String("log") &&
                QString::fromStdString(data.value("Payload", "")).contains(text))
                ++n;
        return n;
    }
    // Starts the core with `config` (mixed port and DNS port chosen by the
    // system), through `driver` (the fixture's own by default), in the same home.
    void run(json config, CoreDriver *driver = nullptr) {
        CoreDriver &c = driver ? *driver : core;
        // Sends to the chosen driver. The outer limit is a second longer than the call's own, so
        // the call has time to report its timeout itself.
        const auto callOn = [&c](const char *method, json data) -> std::optional<json> {
            auto answer = runTask(c.call(method, std::move(data), 10000), 11000);
            return answer ? *answer : std::nullopt;
        };
        ASSERT_TRUE(c.start(binDir() + "/KerravoCore"));
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        // The home must exist before the core is told of it, and the core must know it before it
        // is asked to load the configuration from there.
        ASSERT_EQ(callOn("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        // Port 0 lets the system choose free ports, so tests do not collide. They are learned from
        // log lines, which is why the level is set to info whatever the test asked for.
        config["mixed-port"] = 0;
        config["log-level"] = "info";
        if (!config["dns"].contains("listen"))
            config["dns"]["listen"] = "0.0.0.0:0"; // LAN access is off: 127.0.0.1 it is
        ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
        // Logging starts before the listeners do; the lines that name the ports would otherwise be
        // missed and the waits below would run out.
        callOn("startLog", nullptr);
        ASSERT_EQ(callOn("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})),
                  json(""));
        ASSERT_EQ(callOn("startListener", nullptr), json(true));
        // The condition stores the port as it looks for it, and 0 means the line has not come yet.
        ASSERT_TRUE(waitUntil([&] { return (mixedPort = c.portFromLog("mixed port listening at ")) != 0; }));
        ASSERT_TRUE(waitUntil([&] { return (dnsPort = c.portFromLog("dns listening at ")) != 0; }));
    }
};

TEST_F(RealCore, FakeIpListenerOverUdpAndTcpRoutesFakeAddressesByTheirNamesAndDropsJunk) {
    ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start(
        {{"site.test", "127.0.0.1"}, {"real.test", "127.0.0.1"}, {"blocked.test", "127.0.0.1"}}));
    // The order of the rules matters: blocked.test must be rejected before the suffix rule lets
    // all of "test" through. The last rule rejects bare addresses, so a connection to a fake
    // address succeeds only if it was turned back into its name.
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
    // The first address belongs to the core's own device and must not be given to a name.
    EXPECT_NE(fakeAddress, QHostAddress("198.18.0.1"));
    EXPECT_EQ(upstream.queries("A", "site.test"), 0) << "a fake answer asks nobody";
    // The name holds one address, whichever transport asks for it.
    const auto overTcp = askListener(dnsPort, "site.test", dns::typeA, true);
    ASSERT_TRUE(overTcp);
    EXPECT_EQ(overTcp->addresses(), std::vector<QHostAddress>{fakeAddress});
    const auto v6 = askListener(dnsPort, "site.test", dns::typeAaaa, false);
    ASSERT_TRUE(v6);
    // Success without records tells the client that the name exists but has no IPv6 address;
    // NXDOMAIN would deny the name for A as well.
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
    // The first question to the upstream for this name: it was needed for the direct connection,
    // not for the client's answer.
    EXPECT_EQ(upstream.queries("A", "site.test"), 1);
    const auto blocked = askListener(dnsPort, "blocked.test", dns::typeA, false);
    ASSERT_TRUE(blocked && !blocked->addresses().empty());
    // Even a rejected name gets a fake address, because the rules are applied when the client
    // connects. The origin's list of paths then shows that nothing arrived.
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
    // The length is given because the data begins with a zero byte, where a C string would end.
    // Nine bytes are less than a DNS header.
    junk.writeDatagram(QByteArray("\x00\x01garbage", 9), QHostAddress::LocalHost, dnsPort);
    junk.writeDatagram(QByteArray(5000, 'x'), QHostAddress::LocalHost, dnsPort);
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped a malformed query from 127.0.0.1:") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logsWith("dns: dropped an oversized query (5000 bytes)") == 1; }));
    // Both kinds of bad datagram share one running count.
    EXPECT_EQ(logsWith("(2 dropped so far)"), 1);
    const auto after = askListener(dnsPort, "site.test", dns::typeA, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->addresses(), std::vector<QHostAddress>{fakeAddress});
}

TEST_F(RealCore, NormalModeAsksHttpsAndTlsResolversCheckingTheirCertificates) {
    QTemporaryDir certDir;
    const Certificate cert = makeCertificate(certDir.path());
    ASSERT_FALSE(cert.cert.isEmpty()) << "openssl could not make a certificate";
    // Both resolvers live in this process and answer while the waits below run the event loop.
    // They give the same address, so the counters tell which of them was asked.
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
    // The core took the variable over when it was started. It is removed here so that cores
    // started by later tests do not trust this certificate.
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
    // page.dot.test is a new name, so it cannot come from the cache. The counter includes
    // questions of every type, so exactly one more was sent for the connection.
    EXPECT_EQ(dot.answered(), 2);
}

// The same setup as above, but without telling the core to trust the certificate. The client must
// get SERVFAIL, and the resolver must not even have seen the question.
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
    // The node is shared through Peers; the test uses the pointer and does not delete it.
    ReferenceServer *node = Peers::instance().ss(QStringLiteral("aes-256-gcm"));
    ASSERT_TRUE(node);
    // A name only the core's upstream knows: the system's resolver has never heard of it.
    Dnsmasq upstream;
    ASSERT_TRUE(upstream.start({{"node.internal.test", "127.0.0.1"}}));
    // Every connection goes through the node, and the node's server is given by name. The page can
    // be fetched only if the core looks that name up with its own nameserver.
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
    // At least one, as the number of look-ups the core makes for its node is not what is tested.
    EXPECT_GE(upstream.queries("A", "node.internal.test"), 1);
}

namespace {

// The reference resolvers and the core, each forwarding to the same zone.
struct Differential : RealCore {
    // Declared in the order of dependence: the zone is started with the failing server's port, and
    // both forwarders with the zone's. Destruction runs the other way, so no server loses its
    // upstream first.
    ServFailServer failing;
    ZoneServer zone;
    UnboundForwarder unbound;
    DnsmasqForwarder dnsmasq;

    void SetUp() override {
        ASSERT_TRUE(havePrograms({"dnsmasq", "unbound", "dig"}));
        // The script is run by this fixed path, so it is checked here and not searched for.
        ASSERT_TRUE(QFileInfo::exists("/usr/bin/python3"));
        ASSERT_TRUE(zone.start(failing.port()));
        ASSERT_TRUE(unbound.start(zone.port()));
        ASSERT_TRUE(dnsmasq.start(zone.port()));
    }
    // The mode is the one setting the tests vary. System hosts are off so that this machine's
    // entries cannot make the core answer differently from the two reference resolvers, and ipv6
    // is on so that AAAA records are compared too.
    json dnsConfig(const char *mode) const {
        return {{"enable", true},
                {"enhanced-mode", mode},
                {"ipv6", true},
                {"use-system-hosts", false},
                {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(zone.port()).toStdString()}}};
    }
};

// Runs the differential script against the core's listener; its output on failure.
QString differences(quint16 core, quint16 unbound, quint16 dnsmasq) {
    QProcess script;
    // Errors the script prints are put together with its normal output, so a failure message shows
    // both.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("/usr/bin/python3",
                 {kerravo::test::sourceDir() + QStringLiteral("/tests/dns/dns_differential.py"),
                  QString::number(core), QString::number(unbound), QString::number(dnsmasq)});
    // The event loop runs meanwhile: the SERVFAIL server lives in it.
    if (!waitUntil([&] { return script.state() == QProcess::NotRunning; }, 240000)) {
        // Reached after 240 s; the message takes the place of the script's output, so the caller
        // reports a failure.
        script.kill();
        return QStringLiteral("the script did not end");
    }
    const QString output = QString::fromUtf8(script.readAll());
    // Exit code 0 gives a null string, which the caller reads as "no differences".
    return script.exitCode() == 0 ? QString() : output;
}

} // namespace

TEST_F(Differential, TheCoreAnswersAsUnboundAndDnsmasqDoRecordByRecord) {
    run({{"mode", "direct"}, {"dns", dnsConfig("normal")}});
    // Every type is cached by its TTL: asked twice, over UDP and TCP, the
    // zone hears of each question once.
    for (const auto &[name, type, logged] :
         {std::tuple{"small.lab", dns::typeTxt, "TXT"}, std::tuple{"mx.lab", dns::typeMx, "MX"},
          std::tuple{"_sip._tcp.lab", dns::typeSrv, "SRV"},
          std::tuple{"1.0.0.10.in-addr.arpa", dns::typePtr, "PTR"}, std::tuple{"c1.lab", dns::typeA, "A"}}) {
        // First over UDP, which fills the cache, then over TCP, which must be served from it: the
        // same number of records, a TTL that has not grown, and a single line in the zone's log.
        const auto first = askListener(dnsPort, name, type, false);
        const auto second = askListener(dnsPort, name, type, true);
        ASSERT_TRUE(first && second && !second->answers.empty()) << name;
        EXPECT_EQ(second->answers.size(), first->answers.size()) << name;
        EXPECT_LE(second->answers.front().ttl, first->answers.front().ttl) << name;
        EXPECT_EQ(zone.queries(logged, name), 1) << name;
    }
    // The script comes last because the questions it causes also reach the zone and would change
    // the counts above.
    const QString diff = differences(dnsPort, unbound.port(), dnsmasq.port());
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

// Three cores run one after the other in the same home. The first gives a.lab an address, the
// second must still know it, and the third, told not to keep names, must have forgotten it. In
// between, answers of other types are searched for the real addresses.
TEST_F(Differential, FakeIpNamesOutliveARestartAndNoRecordTellsTheRealAddress) {
    // Held by a pointer so that this core can be ended in the middle of the test.
    auto first = std::make_unique<CoreDriver>();
    run({{"mode", "direct"}, {"dns", dnsConfig("fake-ip")}}, first.get());
    const auto asked = askListener(dnsPort, "a.lab", dns::typeA, false);
    ASSERT_TRUE(asked && asked->addresses().size() == 1);
    const QHostAddress fake = asked->addresses().front();
    // The pool answers the fake address's PTR; the upstream is never asked.
    const auto ptr = askListener(dnsPort, dns::reverseName(fake), dns::typePtr, false);
    ASSERT_TRUE(ptr && ptr->answers.size() == 1);
    EXPECT_EQ(dns::nameText(ptr->answers[0].data), "a.lab");
    EXPECT_EQ(zone.queries("PTR", dns::reverseName(fake)), 0);
    const auto unheld = askListener(dnsPort, "200.200.18.198.in-addr.arpa", dns::typePtr, false);
    ASSERT_TRUE(unheld);
    // An address of the fake range without a name is denied by the core itself, since no upstream
    // could know it.
    EXPECT_EQ(unheld->rcode(), dns::rcodeNxDomain);
    // HTTPS: the record comes, without the real address in its hints or beside it.
    const auto https = askListener(dnsPort, "svc.lab", dns::typeHttps, false);
    ASSERT_TRUE(https && https->answers.size() == 1) << (https ? https->answers.size() : 0);
    EXPECT_EQ(https->answers[0].data, QByteArray::fromHex("00010000010003026832"));
    EXPECT_FALSE(https->answers[0].data.contains(QByteArray::fromHex("0a000001")));
    EXPECT_TRUE(https->addresses().empty());
    EXPECT_EQ(zone.queries("HTTPS", "svc.lab"), 1);
    // Nor the addresses the server gives beside an MX's or SRV's target.
    for (const auto &[name, type] :
         {std::pair{"mx.lab", dns::typeMx}, std::pair{"_sip._tcp.lab", dns::typeSrv}}) {
        const auto got = askListener(dnsPort, name, type, false);
        ASSERT_TRUE(got && got->answers.size() == 1) << name;
        EXPECT_EQ(got->answers[0].type, type) << name;
        // All three sections are searched, because a real address in any of them would let a
        // client go round its fake one.
        for (const auto *section : {&got->answers, &got->authority, &got->additional})
            for (const dns::Record &r : *section)
                EXPECT_TRUE(r.type != dns::typeA && r.type != dns::typeAaaa)
                    << name << ": " << r.name.toStdString();
    }

    // The names are kept in the home; a new core gives the old name its
    // address again, and a new name another.
    const QString kept = work.filePath("home/fake-ip.json");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(kept); }, 5000));
    // The file tells which names were asked, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(kept).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    {
        // Two cores must not use the same home at once, and the names are read when a core starts.
        first.reset(); // the first core ends before the second starts
        CoreDriver again;
        dnsPort = 0;
        run({{"mode", "direct"}, {"dns", dnsConfig("fake-ip")}}, &again);
        // The new name is asked first on purpose: had the names not been read back, it would get
        // the first free address, which is the one a.lab holds.
        const auto other = askListener(dnsPort, "zzz.lab", dns::typeA, false);
        ASSERT_TRUE(other && other->addresses().size() == 1);
        EXPECT_NE(other->addresses().front(), fake);
        const auto same = askListener(dnsPort, "a.lab", dns::typeA, true);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->addresses(), std::vector<QHostAddress>{fake});
    }
    // With store-fake-ip off a new core starts anew and leaves no copy behind.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(kept); }, 5000));
    // The core from the block above has ended with its scope, leaving the file that this one must
    // remove.
    CoreDriver unkept;
    json config{{"mode", "direct"}, {"dns", dnsConfig("fake-ip")}, {"profile", {{"store-fake-ip", false}}}};
    run(config, &unkept);
    EXPECT_FALSE(QFileInfo::exists(kept));
    const auto anew = askListener(dnsPort, "zzz.lab", dns::typeA, false);
    ASSERT_TRUE(anew && anew->addresses().size() == 1);
    // zzz.lab gets the address that was a.lab's, so nothing was read back.
    EXPECT_EQ(anew->addresses().front(), fake) << "the first address of the range again";
}

// Works without nameservers, since the fake addresses are given by the core itself.
TEST_F(RealCore, TcpClientsAreCappedPerSourceAndIdleOnesClosed) {
    run({{"mode", "direct"},
         {"dns", {{"enable", true}, {"enhanced-mode", "fake-ip"}, {"nameserver", json::array()}}}});
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Opens exactly as many connections as one source may have; all come from 127.0.0.1.
    for (int i = 0; i < corepeer::DnsServer::maxTcpPerSource; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, dnsPort);
        ASSERT_TRUE(held.back()->waitForConnected(3000));
    }
    // One more from the same source is closed at once; the held ones still answer.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, dnsPort);
    // The result is not checked: the system may report the connection as made before the core
    // closes it. What counts is that it ends unconnected.
    extra.waitForConnected(3000);
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 3000));
    const QByteArray query = dns::buildQuery(7, "x.test", dns::typeA);
    QByteArray framed;
    framed.append(char(0));
    framed.append(char(query.size()));
    held.front()->write(framed + query);
    // More than the two length bytes have to arrive, so an answer has at least begun.
    EXPECT_TRUE(waitUntil([&] { return held.front()->bytesAvailable() > 2; }, 5000));
    // Silent ones are closed after the idle limit.
    EXPECT_TRUE(waitUntil([&] { return held.back()->state() == QAbstractSocket::UnconnectedState; },
                          corepeer::DnsServer::tcpIdleMs + 3000));
    // Closing the rest gives their places back, and a new connection is answered.
    held.clear();
    EXPECT_TRUE(askListener(dnsPort, "y.test", dns::typeA, true));
}

// With respect-rules on, a question takes the route that the rules give its name: through the
// node, directly, or not at all. The node's own server name must go to separate nameservers, since
// asking for it through the node would need the node first.
TEST_F(RealCore, RespectRulesSendsANamesQuestionThroughItsNodeAndNodeServersUseTheirOwnNameservers) {
    ASSERT_TRUE(havePrograms({"dnsmasq", "ss-server"}));
    ReferenceServer *node = Peers::instance().ss(QStringLiteral("aes-256-gcm"));
    ASSERT_TRUE(node);
    Dnsmasq main, nodeNames;
    // The single entry "test" answers every name below it with 127.0.0.11. It would answer the
    // node's server name too, with the wrong address, so the node works only if the other server
    // was asked for it.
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
    // Built anew for each case from the switch and the node's port; rules and nameservers stay the
    // same.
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
    struct Case {
        // Each case uses a name of its own, because the counts of "main" go on across the cases.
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
        // A new core for each case starts with an empty cache and ends before the next one starts.
        CoreDriver driver;
        // Port 1 stands for a node that is down; the core must then fail the question and not ask
        // directly instead.
        run(config(c.respect, c.nodeUp ? node->port() : quint16(1)), &driver);
        const auto answer = askListener(dnsPort, c.name, dns::typeA, false);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->rcode(), c.rcode);
        EXPECT_EQ(answer->addresses() == std::vector<QHostAddress>{QHostAddress("127.0.0.11")}, c.answered);
        // An answered question reached "main" exactly once, by whichever route; a refused or
        // failed one did not reach it.
        EXPECT_EQ(main.queries("A", c.name), c.answered ? 1 : 0);
    }
    // The node's server name came from proxy-server-nameserver only.
    EXPECT_GE(nodeNames.queries("A", "node.internal.test"), 1);
    EXPECT_EQ(main.queries("A", "node.internal.test"), 0);
}

TEST_F(RealCore, NewNamesFromOneClientAreRateLimitedAndNoneTakesAnotherNamesAddress) {
    run({{"mode", "direct"},
         {"dns", {{"enable", true}, {"enhanced-mode", "fake-ip"}, {"nameserver", json::array()}}}});
    const auto victim = askListener(dnsPort, "bank.test", dns::typeA, false);
    ASSERT_TRUE(victim && victim->addresses().size() == 1);
    // Many new names at once from one client: a burst gets addresses, the
    // rest is refused; the victim's address stays its own.
    QUdpSocket socket;
    // All questions leave from one socket, so the core sees one client and the answers come back
    // to one place.
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    const int sent = 600;
    int given = 0, refused = 0;
    // In steps the sockets' buffers hold, each answered before the next.
    for (int i = 0; i < sent;) {
        // The inner loop moves the outer counter on by 50, so 600 questions go out in 12 steps.
        for (const int end = i + 50; i < end; ++i)
            socket.writeDatagram(
                dns::buildQuery(quint16(i), QStringLiteral("n%1.flood.test").arg(i), dns::typeA),
                QHostAddress::LocalHost, dnsPort);
        // The condition empties the socket and counts, and is met once every question sent so far
        // has been answered one way or the other. Answers with neither a refusal nor an address
        // are not counted, so the sum below would fall short.
        waitUntil(
            [&] {
                while (socket.hasPendingDatagrams()) {
                    QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
                    socket.readDatagram(datagram.data(), datagram.size());
                    const auto answer = dns::Message::parse(datagram);
                    if (answer && answer->rcode() == dns::rcodeRefused)
                        ++refused;
                    else if (answer && !answer->addresses().empty())
                        ++given;
                }
                return given + refused >= i;
            },
            5000);
    }
    EXPECT_EQ(given + refused, sent);
    // One less than the burst, as bank.test was a new name from the same client.
    EXPECT_GE(given, int(corepeer::DnsResolver::newNamesBurst) - 1);
    // Some allowance returns while the test runs, so the upper bound is loose: fewer than 400 of
    // 600.
    EXPECT_LT(given, sent / 2 + 100);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(logsWith("asks for new names faster than fake addresses are given"), 1);
    const auto again = askListener(dnsPort, "bank.test", dns::typeA, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->addresses(), victim->addresses()) << "a name already held is never refused";
}

// Runs in a network namespace of its own (the test starts itself again
// there), where this machine also has a LAN address, 10.77.0.1.
TEST_F(RealCore, TowardTheLanOnlyWithLanAccessEachSourceRateLimitedAndAnswersCut) {
    // The test has two halves in one body. Without the variable it starts this program again in a
    // new namespace and judges that run's output; with it, the real checks below run.
    const QString lanAddress = QStringLiteral("10.77.0.1");
    if (qEnvironmentVariableIsEmpty("KERRAVO_DNS_LAN_NAMESPACE")) {
        ASSERT_TRUE(havePrograms({"unshare", "ip", "dnsmasq"}));
        QProcess inner;
        inner.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KERRAVO_DNS_LAN_NAMESPACE", "1");
        inner.setProcessEnvironment(env);
        // The new namespace begins with its loopback down and no other link. A veth pair with both
        // ends up gives a working LAN interface. The program's path is passed after the script and
        // becomes $0, and exec makes its exit code that of the whole command.
        inner.start("unshare", {"--net", "--", "sh", "-c",
                                "ip link set lo up && ip link add kvlan0 type veth peer name kvlan1 && "
                                "ip addr add 10.77.0.1/24 dev kvlan0 && ip link set kvlan0 up && "
                                "ip link set kvlan1 up && "
                                "exec \"$0\" --gtest_filter=RealCore.TowardTheLan*",
                                QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(waitUntil([&] { return inner.state() == QProcess::NotRunning; }, 120000));
        const QString output = QString::fromUtf8(inner.readAll());
        EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
        // A filter that matches no test also ends with exit code 0, so the output must say that
        // one test passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    ServFailServer failing;
    ZoneServer zone;
    ASSERT_TRUE(zone.start(failing.port()));
    // Both configurations ask to listen on all addresses; allow-lan alone decides whether that is
    // granted.
    const auto config = [&](bool allowLan) {
        return json{{"mode", "direct"},
                    {"allow-lan", allowLan},
                    {"dns",
                     {{"enable", true},
                      {"enhanced-mode", "normal"},
                      {"listen", "0.0.0.0:0"},
                      {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(zone.port()).toStdString()}}}}};
    };
    // One datagram from the LAN address; the answer, if any comes.
    const auto fromLan = [&](const QByteArray &query, int waitMs = 3000) -> std::optional<QByteArray> {
        // Binding to the LAN address makes it the source, so the core sees a LAN client although
        // the datagram does not leave the machine. No value also stands for a bind that failed.
        QUdpSocket socket;
        if (!socket.bind(QHostAddress(lanAddress), 0))
            return std::nullopt;
        socket.writeDatagram(query, QHostAddress(lanAddress), dnsPort);
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, waitMs))
            return std::nullopt;
        QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
        socket.readDatagram(datagram.data(), datagram.size());
        return datagram;
    };
    {
        CoreDriver closed;
        run(config(false), &closed);
        // The address is part of the text searched for, so this checks where the core listens as
        // well as the port.
        EXPECT_EQ(closed.portFromLog("dns listening at 127.0.0.1:"), dnsPort);
        EXPECT_FALSE(fromLan(dns::buildQuery(1, "a.lab", dns::typeA), 1500)) << "no LAN access: no answer";
    }
    CoreDriver open;
    run(config(true), &open);
    ASSERT_EQ(open.portFromLog("dns listening at 0.0.0.0:"), dnsPort);
    const auto a = fromLan(dns::buildQuery(2, "a.lab", dns::typeA));
    ASSERT_TRUE(a);
    EXPECT_EQ(dns::Message::parse(*a)->addresses(), std::vector<QHostAddress>{QHostAddress("10.0.0.1")});
    // No amplification: answers cut to 512 bytes (or the EDNS size, at most
    // 1232) with TC, and ANY answered with one small record.
    struct Cut {
        // big.lab's strings take 753 bytes: too many for 512, but they fit in 1232 once the query
        // carries EDNS. huge.lab's 5020 bytes fit in neither.
        const char *name;
        quint16 type;
        bool edns;
        int limit;
        bool truncated;
    } cuts[] = {{"big.lab", dns::typeTxt, false, 512, true},
                {"huge.lab", dns::typeTxt, true, 1232, true},
                {"big.lab", dns::typeTxt, true, 1232, false},
                {"a.lab", dns::typeAny, false, 100, false}};
    for (const Cut &c : cuts) {
        const auto got = fromLan(dns::buildQuery(3, c.name, c.type, c.edns));
        ASSERT_TRUE(got) << c.name;
        EXPECT_LE(got->size(), c.limit) << c.name;
        const auto parsed = dns::Message::parse(*got);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->truncated(), c.truncated) << c.name;
    }
    // A source sending fast gets a burst answered, then is dropped; this
    // machine's own clients are not held to it.
    QUdpSocket flood;
    ASSERT_TRUE(flood.bind(QHostAddress(lanAddress), 0));
    const int sent = 1000;
    const QByteArray query = dns::buildQuery(4, "a.lab", dns::typeA);
    int answered = 0;
    // Counts the answers that have arrived and returns false, so waitUntil runs for its whole time
    // and goes on collecting. Reading into no buffer discards each datagram, as the number alone
    // matters.
    const auto drain = [&] {
        while (flood.hasPendingDatagrams()) {
            flood.readDatagram(nullptr, 0);
            ++answered;
        }
        return false;
    };
    // 20 rounds of 50, with 20 ms between them to take answers in, so that the socket's own buffer
    // does not overflow and hide what was answered.
    for (int i = 0; i < sent; i += 50) {
        for (int j = 0; j < 50; ++j)
            flood.writeDatagram(query, QHostAddress(lanAddress), dnsPort);
        waitUntil(drain, 20);
    }
    waitUntil(drain, 1500);
    // The lower bound is half the burst, since UDP may lose some; the upper one, 500 of 1000,
    // shows that the limit took hold.
    EXPECT_GE(answered, int(corepeer::DnsServer::queriesBurst) / 2);
    EXPECT_LT(answered, sent / 2);
    EXPECT_TRUE(waitUntil([&] {
        // Searched by hand because this core was started through a local driver, whose events
        // logsWith does not see.
        for (const auto &[type, data] : open.events)
            if (QString::fromStdString(data.value("Payload", "")).contains("sends more queries than it may"))
                return true;
        return false;
    }));
    EXPECT_TRUE(askListener(dnsPort, "a.lab", dns::typeA, false)) << "loopback is answered meanwhile";
}
