// The DNS wire format (names, records, limits), name patterns and the
// fake-ip pool.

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

QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

// Each unreadable case breaks one rule of the wire format, and parse must answer with an empty
// optional instead of reading on. The second half checks the way back: a built query and answer
// are parsed again, and names that cannot be encoded give no query.
TEST(DnsMessage, NamesThatLoopRunOffOrBreakLimitsMakeTheMessageUnreadable) {
    // Header: id 1, flags 0, one question.
    const QByteArray header = hex("000100000001000000000000");
    // The header is 12 bytes long, so the question's name starts at offset 12. The pointer c00c
    // therefore leads to itself, and c010 to offset 16, further on in the message, where only
    // earlier offsets are allowed. The byte 41 has 01 as its top two bits, which is neither a
    // label length (00) nor a pointer (11).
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
    // Five labels of 63 letters with their length bytes make 320 bytes. Each label is within its
    // own limit of 63, so only the limit of 255 for the whole name can refuse it.
    QByteArray longName;
    for (int i = 0; i < 5; ++i)
        longName += char(63) + QByteArray(63, 'a');
    // Index 7 is the placeholder row of the table. A row added above it must move this index too.
    cases[7].bytes = header + longName + hex("00") + hex("00010001");
    for (const Case &c : cases)
        EXPECT_EQ(dns::Message::parse(c.bytes).has_value(), c.readable) << c.what;
    // An answer whose record points back at the question's name.
    const QByteArray query = dns::buildQuery(7, QStringLiteral("Site.Test."), dns::typeA);
    const auto parsed = dns::Message::parse(query);
    ASSERT_TRUE(parsed);
    // The parsed name is in lower case and without the final dot, so names can be compared as
    // plain strings.
    EXPECT_EQ(parsed->questions.front().name, "site.test");
    const auto answer = dns::Message::parse(
        dns::buildAnswer(*parsed, 0, {QHostAddress("10.1.2.3"), QHostAddress("::1")}, 42));
    ASSERT_TRUE(answer && answer->isResponse());
    EXPECT_EQ(answer->id, 7);
    // The question was for A, so ::1 is left out of the answer.
    EXPECT_EQ(answer->addresses(), std::vector<QHostAddress>{QHostAddress("10.1.2.3")});
    EXPECT_EQ(answer->minTtl(), 42u);
    // A label holds at most 63 letters, and an empty label would end the name early. Both give an
    // empty query.
    EXPECT_TRUE(dns::buildQuery(1, QString(64, QLatin1Char('a')) + ".test", dns::typeA).isEmpty());
    EXPECT_TRUE(dns::buildQuery(1, QStringLiteral("a..test"), dns::typeA).isEmpty());
}

TEST(DnsPattern, PlusDotStarAndPlainPatterns) {
    // A plain pattern hits only the name itself, "+." the name and everything below it, a leading
    // dot only what is below, and "*" exactly one label. Matches stop at label borders, so
    // badexample.com is no hit for +.example.com. Letter case and a final dot do not count.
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

TEST(DnsMessage, RecordsKeepTheirNamesThroughAWriteAndAnAnswerFitsItsLimit) {
    dns::Message m;
    m.id = 9;
    m.flags = dns::flagResponse | dns::flagRecursionAvailable;
    // The wire form keeps the capitals while the question's name is in lower case. The checks
    // below compare against this form, since a client may expect its own spelling back.
    const QByteArray asked = dns::nameWire("C1.Lab");
    m.questions.push_back({"c1.lab", asked, dns::typeA, dns::classIn});
    // A CNAME chain: c1.lab leads to c2.lab, that to a.lab, and only the last record holds an
    // address.
    m.answers = {dns::nameRecord(asked, dns::typeCname, "c2.lab", 300),
                 dns::nameRecord(dns::nameWire("c2.lab"), dns::typeCname, "a.lab", 300),
                 dns::addressRecord(dns::nameWire("a.lab"), QHostAddress("10.0.0.1"), 299)};
    dns::Record soa;
    soa.owner = dns::nameWire("lab");
    soa.name = "lab";
    soa.type = dns::typeSoa;
    soa.ttl = 60;
    // SOA data is two names and five 32-bit numbers, hence the 20 bytes.
    soa.data = dns::nameWire("ns.lab") + dns::nameWire("admin.lab") + QByteArray(20, '\x01');
    m.authority = {soa};
    dns::Record srv;
    srv.owner = dns::nameWire("_sip._tcp.lab");
    srv.name = "_sip._tcp.lab";
    srv.type = dns::typeSrv;
    srv.ttl = 60;
    // SRV data starts with priority 0, weight 10 and port 5060, two bytes each, followed by the
    // target.
    srv.data = QByteArray::fromHex("0000000a13c4") + dns::nameWire("a.lab");
    for (int i = 0; i < 30; ++i)
        m.additional.push_back(dns::addressRecord(dns::nameWire("a.lab"), QHostAddress("10.0.0.2"), 5));
    m.additional.push_back(srv);
    m.edns = dns::Edns{1232, 0, 0, true};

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

    // Records are given up in order of worth. At the plain UDP size the additional section goes as
    // a whole, 0 of 31, and TC stays clear because the answer is complete. At 90 bytes the answers
    // go too, and TC tells the client to ask again over TCP.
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
    // The OPT record is written last and carries no options, so it is exactly the final 11 bytes.
    twoOpt.append(wire.right(11));
    // Byte 11 is the low byte of the additional count, raised here from 32 to 33. Without this the
    // copy would be refused as bytes past the records, and the rule against a second OPT would go
    // untested.
    twoOpt[11] = char(quint8(twoOpt[11]) + 1);
    EXPECT_FALSE(dns::Message::parse(twoOpt));
    EXPECT_FALSE(dns::Message::parse(wire + QByteArray(1, '\0'))) << "bytes past the records";
}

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
    // One fault each: too few numbers, a leading zero, a number over 255, a letter, a name outside
    // the reverse zones, and a reverse name with more behind it.
    for (const char *name : {"1.0.10.in-addr.arpa", "01.0.0.10.in-addr.arpa", "256.0.0.10.in-addr.arpa",
                             "x.0.0.10.in-addr.arpa", "a.lab", "1.0.0.10.in-addr.arpa.lab"})
        EXPECT_FALSE(dns::addressOfReverse(name)) << name;
    // HTTPS data: priority 1, target ".", alpn h2, ipv4hint 10.0.0.1, ipv6hint fd00::1, port 443.
    const QByteArray https = QByteArray::fromHex("000100"
                                                 "00010003026832"
                                                 "000400040a000001"
                                                 "00060010fd000000000000000000000000000001"
                                                 "0003000201bb");
    // Both hints are gone with their keys and lengths; alpn and port stay in their order.
    EXPECT_EQ(dns::withoutAddressHints(https), QByteArray::fromHex("000100000100030268320003000201bb"));
    // Twelve bytes end after the key of the third parameter's predecessor: 3 for priority and
    // target, 7 for alpn, then a key without its length.
    const QByteArray cut = https.left(12);
    EXPECT_EQ(dns::withoutAddressHints(cut), cut) << "data that cannot be read stays as it is";
}

TEST(FakeIpPool, AddressesGoBackOnlyByLastUseNeverRecentlyOrWhileAConnectionHoldsThem) {
    // Declared first so that it is destroyed last, and the pool never outlives the clock it runs
    // on.
    ManualTime time;
    time.clock.setNowUs(1'800'000'000'000'000);
    corepeer::FakeIpPool pool;
    EXPECT_FALSE(pool.configure("fd00::1/64"));
    EXPECT_FALSE(pool.configure("10.0.0.1/31"));
    ASSERT_TRUE(pool.configure("10.0.0.1/29")); // .1 the device, .2 to .6 for names, .7 broadcast
    EXPECT_EQ(pool.gateway(), QHostAddress("10.0.0.1"));
    QSet<quint32> open;
    // The pool gets a function, not a copy of the set, so an address added to the set later counts
    // without another call.
    pool.setOpenAddresses([&open] { return open; });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pool.addressFor(QStringLiteral("n%1.test").arg(i)),
                  QHostAddress(QStringLiteral("10.0.0.%1").arg(i + 2)));
    // This also counts as a use, which puts n1 behind n4 in the order and decides who gives way
    // below.
    EXPECT_EQ(pool.addressFor("n1.test"), QHostAddress("10.0.0.3")); // a name keeps its address
    // Full, and every address handed out a moment ago: none is given again.
    EXPECT_TRUE(pool.addressFor("late.test").isNull());
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.2")), "n0.test");

    // Exactly the waiting time: from here on age no longer protects any of the five addresses.
    time.clock.advance(std::chrono::milliseconds(corepeer::FakeIpPool::reuseAfterMs));
    // n0 was used by a connection, n2 is held by an open one: n3 is the one
    // used longest ago that may go (n1 was asked again above).
    pool.touch(QHostAddress("10.0.0.2"));
    open.insert(QHostAddress("10.0.0.4").toIPv4Address());
    EXPECT_EQ(pool.addressFor("late.test"), QHostAddress("10.0.0.5"));
    EXPECT_TRUE(pool.nameOf(QHostAddress("10.0.0.5")) == "late.test");
    EXPECT_FALSE(pool.holds("n3.test"));
    EXPECT_EQ(pool.addressFor("later.test"), QHostAddress("10.0.0.6"));  // n4
    EXPECT_EQ(pool.addressFor("latest.test"), QHostAddress("10.0.0.3")); // n1
    EXPECT_TRUE(pool.addressFor("last.test").isNull()) << "n0 used a moment ago, n2 held";
    EXPECT_EQ(pool.nameOf(QHostAddress("10.0.0.4")), "n2.test");

    // Kept and read back: the same names, addresses and order of use.
    const QByteArray kept = pool.save();
    corepeer::FakeIpPool again;
    ASSERT_TRUE(again.configure("10.0.0.1/29"));
    ASSERT_TRUE(again.restore(kept));
    for (const char *address : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"})
        EXPECT_EQ(again.nameOf(QHostAddress(address)), pool.nameOf(QHostAddress(address))) << address;
    time.clock.advance(std::chrono::milliseconds(corepeer::FakeIpPool::reuseAfterMs));
    // The new pool knows of no open connections, yet n2 does not go first: being held during the
    // searches above counted as a use later than n0's.
    EXPECT_EQ(again.addressFor("next.test"), QHostAddress("10.0.0.2")) << "n0 was used longest ago";
    corepeer::FakeIpPool other;
    ASSERT_TRUE(other.configure("10.9.0.1/29"));
    EXPECT_FALSE(other.restore(kept)) << "another range starts anew";
    EXPECT_FALSE(other.restore("{not json"));

    // A range bigger than the cap gives no more than the cap; flush forgets all.
    ASSERT_TRUE(pool.configure("10.0.0.1/8"));
    EXPECT_EQ(pool.capacity(), corepeer::FakeIpPool::maxNames);
    EXPECT_EQ(pool.size(), 0);
    pool.addressFor("x.test");
    pool.flush();
    EXPECT_EQ(pool.size(), 0);
    EXPECT_TRUE(pool.nameOf(QHostAddress("10.0.0.2")).isEmpty());
}

} // namespace
