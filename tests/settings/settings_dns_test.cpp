// The DNS page through the generated document into the core's listener.

#include "settings_core.h"

using namespace kerravo;
using namespace kerravo::test;

// The DNS page's settings through the generated document into the core's
// listener: two dnsmasq servers on loopback answer every name under "test"
// with their own address (and names under "v6" with an IPv6 one), so each
// answer shows which server the core asked.
TEST_F(SettingsCore, TheCoresDnsFollowsTheDnsPage) {
    // A machine without dnsmasq fails the test here instead of skipping it, since every case below
    // reads its result from one of these servers.
    ASSERT_FALSE(QStandardPaths::findExecutable("dnsmasq").isEmpty()) << "dnsmasq is not installed";
    Dnsmasq main, other;
    // Names under "geo" get addresses of a country the test's database names.
    // It knows the nodes' servers too: one it cannot find is looked up with
    // the machine's resolver by the dial.
    ASSERT_TRUE(main.start(
        {{"test", "127.0.0.11"}, {"v6", "fd00::11"}, {"geo", "203.0.113.11"}, {"node.boot", "127.0.0.1"}}));
    ASSERT_TRUE(other.start({{"test", "127.0.0.22"}, {"v6", "fd00::22"}, {"geo", "203.0.113.22"}}));
    const QString mainServer = QStringLiteral("127.0.0.1:%1").arg(main.port());
    const QString otherServer = QStringLiteral("127.0.0.1:%1").arg(other.port());
    Dnsmasq boot; // knows where the nameserver "ns.boot" is
    ASSERT_TRUE(boot.start({{"boot", "127.0.0.1"}}));
    const QString bootServer = QStringLiteral("127.0.0.1:%1").arg(boot.port());

    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");
    // The returned port is not needed: the questions below go straight to the DNS listener and not
    // through the mixed port.
    movePortTo(10);
    DnsSettingsPageState page;
    page.setUp();
    page.change("overrideDns", true);
    page.change("dns.enable", true);
    page.change("dns.listen", "0.0.0.0:0");
    page.change("dns.enhancedMode", "normal");
    // Only the test's servers: none of the built-in outside ones is ever asked.
    setList("dns.nameserver", {mainServer});
    setList("dns.defaultNameserver", {});
    setList("dns.proxyServerNameserver", {});
    setList("dns.fallback", {});
    setList("dns.fallbackFilter.ipcidr", {});
    setList("dns.fallbackFilter.domain", {});
    // This editor lives as long as the test because two of the cases capture it by reference and
    // change the policy through it again.
    SettingsEditorPageState policy;
    policy.setField("dns.nameserverPolicy");
    policy.setUp();
    policy.changeEntries({});

    struct Ask {
        QString name;
        quint16 type;
        // An address, "fake <subnet>" (an address in it), "none" (an empty
        // answer), "not <address>" (any answer without it) or "refused".
        QString want;
    };
    // A case changes only what differs from the state the cases before it left, so their order
    // matters: moving or removing one changes what later ones run on.
    struct Case {
        const char *what;
        std::function<void()> change;
        QString boundAt; // the listener's address
        std::vector<Ask> asks;
    };
    // Apart from "hosted.test" and "localhost", a name is asked in one case only, so an answer
    // kept from an earlier case cannot pass for a new one. The query counts after the loop rely on
    // this too.
    const std::vector<Case> cases{
        {"the nameserver list", [] {}, "127.0.0.1", {{"one.test", dns::typeA, "127.0.0.11"}}},
        {"another nameserver list",
         [&] { setList("dns.nameserver", {otherServer}); },
         "127.0.0.1",
         {{"two.test", dns::typeA, "127.0.0.22"}}},
        {"a nameserver policy sends its names elsewhere",
         [&] {
             setList("dns.nameserver", {mainServer});
             policy.changeEntries({QVariantMap{{"key", "+.policy.test"}, {"value", otherServer}}});
         },
         "127.0.0.1",
         {{"www.policy.test", dns::typeA, "127.0.0.22"}, {"three.test", dns::typeA, "127.0.0.11"}}},
        {"the fallback servers answer the filter's domains",
         [&] {
             policy.changeEntries({});
             // The fallback set here stays in place through the country and geosite cases, until
             // the fake-ip case empties it.
             setList("dns.fallback", {otherServer});
             setList("dns.fallbackFilter.domain", {"+.abroad.test"});
         },
         "127.0.0.1",
         {{"x.abroad.test", dns::typeA, "127.0.0.22"}, {"four.test", dns::typeA, "127.0.0.11"}}},
        {"and answers in the filter's ranges",
         [&] {
             setList("dns.fallbackFilter.domain", {});
             setList("dns.fallbackFilter.ipcidr", {"127.0.0.11/32"});
         },
         "127.0.0.1",
         {{"five.test", dns::typeA, "127.0.0.22"}}},
        {"an answer from outside the trusted country comes from the fallback",
         [&] {
             setList("dns.fallbackFilter.ipcidr", {});
             page.change("dns.fallbackFilter.geoip", true);
             page.change("dns.fallbackFilter.geoipCode", "CN");
         },
         "127.0.0.1",
         {{"one.geo", dns::typeA, "203.0.113.22"}, {"trusted.test", dns::typeA, "127.0.0.11"}}},
        {"an answer from the trusted country is believed",
         [&] { page.change("dns.fallbackFilter.geoipCode", "ZZ"); },
         "127.0.0.1",
         {{"two.geo", dns::typeA, "203.0.113.11"}}},
        {"and every answer without the country filter",
         [&] {
             // The code goes back to "CN" so that the switch alone is tested: with "ZZ" left in
             // place the main server's answer would be believed even with the filter on.
             page.change("dns.fallbackFilter.geoipCode", "CN");
             page.change("dns.fallbackFilter.geoip", false);
         },
         "127.0.0.1",
         {{"three.geo", dns::typeA, "203.0.113.11"}}},
        {"the filter's geosite lists send their names to the fallback",
         [&] { setList("dns.fallbackFilter.geosite", {"abroad"}); },
         "127.0.0.1",
         {{"x.far.test", dns::typeA, "127.0.0.22"}, {"near.test", dns::typeA, "127.0.0.11"}}},
        {"fake-ip answers from its range, its filter's names really",
         [&] {
             // The fallback and its filters are cleared for all the cases that follow, so from
             // here on the other server is in none of the lists and must not be asked.
             setList("dns.fallbackFilter.geosite", {});
             setList("dns.fallback", {});
             setList("dns.fallbackFilter.ipcidr", {});
             page.change("dns.enhancedMode", "fakeIp");
             page.change("dns.fakeIpRange", "198.19.0.1/16");
             setList("dns.fakeIpFilter", {"+.real.test"});
         },
         "127.0.0.1",
         {{"six.test", dns::typeA, "fake 198.19.0.0/16"}, {"www.real.test", dns::typeA, "127.0.0.11"}}},
        {"normal mode answers really",
         [&] { page.change("dns.enhancedMode", "normal"); },
         "127.0.0.1",
         {{"seven.test", dns::typeA, "127.0.0.11"}}},
        {"IPv6 off gives no AAAA answer",
         [&] { page.change("dns.ipv6", false); },
         "127.0.0.1",
         {{"off.v6", dns::typeAaaa, "none"}}},
        {"IPv6 on asks for it",
         [&] { page.change("dns.ipv6", true); },
         "127.0.0.1",
         {{"on.v6", dns::typeAaaa, "fd00::11"}}},
        {"the General page's IPv6 off gives none either",
         [&] { general.change("ipv6", false); },
         "127.0.0.1",
         {{"off-general.v6", dns::typeAaaa, "none"}}},
        {"and on again asks",
         [&] { general.change("ipv6", true); },
         "127.0.0.1",
         {{"on-general.v6", dns::typeAaaa, "fd00::11"}}},
        {"allow-LAN binds the listener to its address",
         [&] { general.change("allowLan", true); },
         "0.0.0.0",
         {{"eight.test", dns::typeA, "127.0.0.11"}}},
        {"and without it to loopback only",
         [&] { general.change("allowLan", false); },
         "127.0.0.1",
         {{"nine.test", dns::typeA, "127.0.0.11"}}},
        {"hosts answer while use-hosts is on",
         [&] {
             // The editor is local, but the entry it writes stays in the settings: the next two
             // cases ask for "hosted.test" again without adding it.
             SettingsEditorPageState hosts;
             hosts.setField("hosts");
             hosts.setUp();
             hosts.changeEntries({QVariantMap{{"key", "hosted.test"}, {"value", "127.0.0.33"}}});
         },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.33"}, {"localhost", dns::typeA, "127.0.0.1"}}},
        {"and the servers with it off",
         [&] { page.change("dns.useHosts", false); },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.11"}}},
        {"the system's hosts only while use-system-hosts is on",
         [&] {
             page.change("dns.useHosts", true);
             page.change("dns.useSystemHosts", false);
         },
         "127.0.0.1",
         {{"hosted.test", dns::typeA, "127.0.0.33"}, {"localhost", dns::typeA, "not 127.0.0.1"}}},
        {"respect-rules: a name the rules reject is not looked up",
         [&] {
             // The main server would answer "x.blocked.test" like any name under "test", so a
             // refusal can only come from the REJECT rule in the profile written below.
             page.change("dns.useSystemHosts", true);
             page.change("dns.respectRules", true);
         },
         "127.0.0.1",
         {{"x.blocked.test", dns::typeA, "refused"}, {"ten.test", dns::typeA, "127.0.0.11"}}},
        {"and without it, it is",
         [&] { page.change("dns.respectRules", false); },
         "127.0.0.1",
         {{"y.blocked.test", dns::typeA, "127.0.0.11"}}},
        {"a nameserver named by its host is found through the default nameservers",
         [&] {
             // The main server has no entry for "ns.boot", only for "node.boot", so the name has
             // to be found through the boot server. Both lists stay set after the loop, and the
             // later blocks reach the main server by this route.
             setList("dns.defaultNameserver", {bootServer});
             setList("dns.nameserver", {QStringLiteral("tcp://ns.boot:%1").arg(main.port())});
         },
         "127.0.0.1",
         {{"eleven.test", dns::typeA, "127.0.0.11"}}},
    };
    // The country database and the geosite lists the fallback filter's cases name.
    ASSERT_TRUE(writeCountryDatabase(QDir(paths.homeDirPath()).filePath(QStringLiteral("GEOIP.metadb")),
                                     {{"203.0.113.0/24", "ZZ"}}))
        << "libmaxmind-db-writer-perl (scripts/setup-deps)";
    {
        // Both data files are in the home directory before the loop's first apply(). The
        // root-domain entry covers names below "far.test", which sends "x.far.test" to the
        // fallback and leaves "near.test" alone.
        QFile geo(QDir(paths.homeDirPath()).filePath(QStringLiteral("GEOSITE.dat")));
        ASSERT_TRUE(geo.open(QIODevice::WriteOnly));
        geo.write(geoSiteList({{QStringLiteral("abroad"), {{GeoSiteDomain::rootDomain, "far.test"}}}}));
    }
    // The rules a respect-rules case needs.
    {
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Rules are matched from the top, so the REJECT has to stand before the catch-all MATCH.
        // They are present in every case but bear on DNS only while respect-rules is on, as
        // "y.blocked.test" shows.
        profile.write(R"({"proxies": [], "rules": ["DOMAIN-SUFFIX,blocked.test,REJECT", "MATCH,DIRECT"]})");
    }
    // These two outlive a single case: while the expected address stays the same, the port found
    // earlier is used again.
    quint16 port = 0;
    QString boundAt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        lines.clear();
        apply();
        // The listener's own line names the address its sockets are bound to;
        // it moves (and says so) only when its address changes.
        if (c.boundAt != boundAt) {
            const QString bound = QStringLiteral("dns listening at %1:").arg(c.boundAt);
            // Zero means "not seen yet"; keeping the old port would end the wait at once.
            port = 0;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const QString &line : lines)
                        if (line.startsWith(bound))
                            port = line.mid(bound.size()).toUShort();
                    return port != 0;
                },
                5000))
                << lines.join('\n').toStdString();
            boundAt = c.boundAt;
        }
        for (const Ask &ask : c.asks) {
            SCOPED_TRACE(ask.name.toStdString());
            const auto answer = askCore(port, ask.name, ask.type);
            ASSERT_TRUE(answer && answer->isResponse());
            const std::vector<QHostAddress> got = answer->addresses();
            if (ask.want == "refused") {
                // A refusal must still arrive as a response, as asserted above; a core that stays
                // silent does not pass for one that refuses.
                EXPECT_EQ(answer->rcode(), dns::rcodeRefused);
                continue;
            }
            if (ask.want.startsWith("not ")) {
                // The response code is left unchecked here, so an empty answer or a name error
                // passes as well as some other address.
                EXPECT_EQ(std::count(got.begin(), got.end(), QHostAddress(ask.want.mid(4))), 0);
                continue;
            }
            // The remaining forms need a successful answer, so "none" means no error with no
            // addresses, which a name error would not satisfy.
            EXPECT_EQ(answer->rcode(), dns::rcodeNoError);
            if (ask.want == "none") {
                EXPECT_TRUE(got.empty());
            } else if (ask.want.startsWith("fake ")) {
                ASSERT_EQ(got.size(), 1u);
                EXPECT_TRUE(got.front().isInSubnet(QHostAddress::parseSubnet(ask.want.mid(5))))
                    << got.front().toString().toStdString();
            } else {
                // The whole list is compared, so a second address beside the right one also fails.
                EXPECT_EQ(got, std::vector<QHostAddress>{QHostAddress(ask.want)});
            }
        }
    }
    // A fake answer asks nobody; with IPv6 off the AAAA question reached no server.
    EXPECT_EQ(main.queries("A", "six.test") + other.queries("A", "six.test"), 0);
    // Only the main server is counted, because the other one was in no list when these names were
    // asked.
    EXPECT_EQ(main.queries("AAAA", "off.v6") + main.queries("AAAA", "off-general.v6"), 0);
    // One lookup is enough for the nameserver's own host. The count is taken before the blocks
    // below apply the settings again, as that may look the name up anew.
    EXPECT_EQ(boot.queries("A", "ns.boot"), 1);

    // Replaces the whole profile, including the blocked.test rule; the core sees it only after the
    // next apply().
    const auto writeProfile = [&](const json &document) {
        QFile profile(*paths.profilePath(profileId));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(QByteArray::fromStdString(document.dump()));
    };
    // Nothing needs to listen on port 1, because the blocks below watch only which server is asked
    // for the node's host name.
    const auto nodeAt = [](const char *name, const char *server) {
        return json{{"name", name}, {"type", "socks5"}, {"server", server}, {"port", 1}};
    };
    // There are two nodes so that each block dials a host name not looked up before, which keeps
    // the zero counts meaningful.
    json profile{{"proxies", {nodeAt("one", "one.node.boot"), nodeAt("two", "two.node.boot")}},
                 {"rules", {"MATCH,DIRECT"}}};
    writeProfile(profile);
    const auto dialNode = [&](const char *name) {
        // The delay result is thrown away: the dial is made only for the lookup it causes.
        runTask(controller->asyncTestDelay(QStringLiteral("http://127.0.0.1:1/"), QString::fromLatin1(name)),
                20000);
    };
    {
        SCOPED_TRACE("a node's server is looked up with the nameservers without proxy-server-nameserver");
        apply();
        dialNode("one");
        // The count is a lower bound because one dial may ask more than once. The boot server
        // could answer this name too, as it knows everything under "boot", so its zero shows that
        // the default nameservers were not used for nodes.
        EXPECT_TRUE(waitUntil([&] { return main.queries("A", "one.node.boot") >= 1; }, 5000));
        EXPECT_EQ(boot.queries("A", "one.node.boot"), 0);
    }
    {
        SCOPED_TRACE("and with its servers only once it names some");
        // Both servers can still resolve "two.node.boot", so which one was asked depends on this
        // setting alone.
        setList("dns.proxyServerNameserver", {bootServer});
        apply();
        dialNode("two");
        EXPECT_TRUE(waitUntil([&] { return boot.queries("A", "two.node.boot") >= 1; }, 5000));
        EXPECT_EQ(main.queries("A", "two.node.boot"), 0);
    }
    {
        // (The tile says so too: settings_rules_test.)
        SCOPED_TRACE("PreferH3 is taken and said to have no effect by the core");
        page.change("dns.preferH3", true);
        // Cleared so that the line found below comes from this apply().
        lines.clear();
        apply();
        EXPECT_TRUE(sawLine(QStringLiteral(
            "dns: prefer-h3 has no effect in this core (https servers are asked over HTTP/1.1)")))
            << lines.join('\n').toStdString();
    }
    // The profile's own DNS stands while the override is off; the page's once it is on.
    profile["dns"] = {{"enable", true}, {"listen", "0.0.0.0:0"}, {"nameserver", {otherServer.toStdString()}}};
    writeProfile(profile);
    // Uses the port from the last case, which holds as long as the listener's address does not
    // change. No answer, or one without addresses, gives an empty string, so the comparison fails
    // and nothing is read from an empty list.
    const auto answerOf = [&](const char *name) {
        const auto got = askCore(port, QString::fromLatin1(name), dns::typeA);
        return got && !got->addresses().empty() ? got->addresses().front().toString() : QString();
    };
    {
        SCOPED_TRACE("the override off");
        page.change("overrideDns", false);
        apply();
        EXPECT_EQ(answerOf("o1.test"), "127.0.0.22");
    }
    {
        SCOPED_TRACE("the override on");
        page.change("overrideDns", true);
        apply();
        EXPECT_EQ(answerOf("o2.test"), "127.0.0.11");
    }
    {
        SCOPED_TRACE("the DNS status off closes the listener");
        // The override is still on from the block above, which is what lets the page's switch win
        // over the "enable": true in the profile.
        page.change("dns.enable", false);
        apply();
        // The connection attempt covers the listener's TCP side and the question after it the UDP
        // side. A refusal would count as an answer there, so only silence passes.
        EXPECT_TRUE(waitUntil([&] { return !accepts(port); }, 5000));
        EXPECT_FALSE(askCore(port, QStringLiteral("o3.test"), dns::typeA));
    }
}
