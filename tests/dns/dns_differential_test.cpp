// The real core beside unbound and dnsmasq, record by record, and its fake-ip
// names across a restart.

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

// The reference resolvers and the core, each forwarding to the same zone.
struct Differential : RealCore {
    ServFailServer failing;
    ZoneServer zone;
    UnboundForwarder unbound;
    DnsmasqForwarder dnsmasq;

    void SetUp() override {
        ASSERT_TRUE(havePrograms({"dnsmasq", "unbound", "dig"}));
        ASSERT_TRUE(QFileInfo::exists("/usr/bin/python3"));
        ASSERT_TRUE(zone.start(failing.port()));
        ASSERT_TRUE(unbound.start(zone.port()));
        ASSERT_TRUE(dnsmasq.start(zone.port()));
    }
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
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("/usr/bin/python3",
                 {kerravo::test::sourceDir() + QStringLiteral("/tests/dns/dns_differential.py"),
                  QString::number(core), QString::number(unbound), QString::number(dnsmasq)});
    // The event loop runs meanwhile: the SERVFAIL server lives in it.
    if (!waitUntil([&] { return script.state() == QProcess::NotRunning; }, 240000)) {
        script.kill();
        return QStringLiteral("the script did not end");
    }
    const QString output = QString::fromUtf8(script.readAll());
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
        const auto first = askListener(dnsPort, name, type, false);
        const auto second = askListener(dnsPort, name, type, true);
        ASSERT_TRUE(first && second && !second->answers.empty()) << name;
        EXPECT_EQ(second->answers.size(), first->answers.size()) << name;
        EXPECT_LE(second->answers.front().ttl, first->answers.front().ttl) << name;
        EXPECT_EQ(zone.queries(logged, name), 1) << name;
    }
    const QString diff = differences(dnsPort, unbound.port(), dnsmasq.port());
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

TEST_F(Differential, FakeIpNamesOutliveARestartAndNoRecordTellsTheRealAddress) {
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
        for (const auto *section : {&got->answers, &got->authority, &got->additional})
            for (const dns::Record &r : *section)
                EXPECT_TRUE(r.type != dns::typeA && r.type != dns::typeAaaa)
                    << name << ": " << r.name.toStdString();
    }

    // The names are kept in the home; a new core gives the old name its
    // address again, and a new name another.
    const QString kept = work.filePath("home/fake-ip.json");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(kept); }, 5000));
    EXPECT_EQ(QFileInfo(kept).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    {
        first.reset(); // the first core ends before the second starts
        CoreDriver again;
        dnsPort = 0;
        run({{"mode", "direct"}, {"dns", dnsConfig("fake-ip")}}, &again);
        const auto other = askListener(dnsPort, "zzz.lab", dns::typeA, false);
        ASSERT_TRUE(other && other->addresses().size() == 1);
        EXPECT_NE(other->addresses().front(), fake);
        const auto same = askListener(dnsPort, "a.lab", dns::typeA, true);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->addresses(), std::vector<QHostAddress>{fake});
    }
    // With store-fake-ip off a new core starts anew and leaves no copy behind.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(kept); }, 5000));
    CoreDriver unkept;
    json config{{"mode", "direct"}, {"dns", dnsConfig("fake-ip")}, {"profile", {{"store-fake-ip", false}}}};
    run(config, &unkept);
    EXPECT_FALSE(QFileInfo::exists(kept));
    const auto anew = askListener(dnsPort, "zzz.lab", dns::typeA, false);
    ASSERT_TRUE(anew && anew->addresses().size() == 1);
    EXPECT_EQ(anew->addresses().front(), fake) << "the first address of the range again";
}
