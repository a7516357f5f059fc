/*
 * Tests how the core turns a configuration into proxies and groups. A document goes through
 * yamlToJson, which gives either a value or an error, and the value then goes to checkConfig,
 * which returns an empty text or a message. The group tests build a NodeTable first, because
 * ProxyGroups picks members from it. The registry tests load a configuration, record delays and
 * then ask which member each group uses. Oversized, deeply nested and cyclic input gets tests of
 * its own, since it must end in an error and not in endless work.
 */
#include "config_check.h"
#include "dataplane/proxy_groups.h"
#include "dataplane/yaml_json.h"
#include "proxy_registry.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace kerravo::corepeer;
using kerravo::test::fixture;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A YAML error hides the check, which needs a parsed value. An empty text therefore means that
// both steps passed.
QString check(const QByteArray &yaml) {
    const YamlResult result = yamlToJson(yaml);
    return result.error.isEmpty() ? checkConfig(result.value) : result.error;
}

TEST(CoreYaml, ScalarsResolveLikeTheCoreSchemaAndAnchorsAreFollowed) {
    const YamlResult r = yamlToJson(R"(
a: 443
b: "443"
c: true
d: ~
e: 1.5
f: 0x1F
g: yes
base: &base {x: 1, y: 2}
merged: {<<: *base, y: 3}
list: [*base]
)");
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.value["a"], 443);
    // Quotes keep a number a text, so "443" and 443 differ in type.
    EXPECT_EQ(r.value["b"], "443");
    EXPECT_EQ(r.value["c"], true);
    EXPECT_TRUE(r.value["d"].is_null());
    EXPECT_EQ(r.value["e"], 1.5);
    // Hexadecimal: 1 * 16 + 15 = 31.
    EXPECT_EQ(r.value["f"], 31);
    // Only true and false forms are booleans in the core schema; the older reading of yes as true
    // would change texts in a configuration.
    EXPECT_EQ(r.value["g"], "yes");
    // The merge brings x and y from the anchor, and the mapping's own y: 3 wins over the merged 2.
    EXPECT_EQ(r.value["merged"].dump(), R"({"x":1,"y":3})");
    EXPECT_EQ(r.value["list"][0]["x"], 1);
    // Keys keep the document's order.
    EXPECT_EQ(r.value.begin().key(), "a");

    // The flow list is never closed, so the parser itself fails and the error begins with a line
    // position.
    const YamlResult broken = yamlToJson("a: [1, 2\nb: 3\n");
    EXPECT_TRUE(broken.error.startsWith("yaml: line ")) << broken.error.toStdString();
}

TEST(CoreConfigCheck, RealDocumentsOfTheCoreFamily) {
    const QByteArray reference = fixture(QStringLiteral("clash/full-reference-config.yaml"));
    // An empty result would mean that the fixture was not read, and the checks below would test
    // nothing.
    ASSERT_FALSE(reference.isEmpty());
    const YamlResult parsed = yamlToJson(reference);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.value["proxies"].size() > 30);
    EXPECT_TRUE(parsed.value["proxy-groups"].is_array());
    // The reference writes one server as a list placeholder.
    EXPECT_EQ(checkConfig(parsed.value), QStringLiteral("proxy \"ss-restls-tls13\": server must be a text"));
    // The panels' templates are valid before any node is filled in.
    EXPECT_EQ(check(fixture(QStringLiteral("panel-templates/xboard-default.clash.yaml"))), QString());
    EXPECT_EQ(check(fixture(QStringLiteral("panel-templates/v2board-default.clash.yaml"))), QString());
}

TEST(CoreConfigCheck, TheErrorNamesTheProblem) {
    // One valid proxy named a. The cases that start with it add their own fault, so the message
    // expected can only come from the added part.
    const QByteArray head = "proxies:\n  - {name: a, type: ss, server: h, port: 1}\n";
    struct Case {
        QByteArray doc;
        const char *error;
    };
    // Proxies without a name and rules are counted from 1, a sub-rule within its own list. The
    // case with an empty error holds what must pass: commas inside the brackets of AND do not
    // split its fields, and no-resolve may follow the target.
    const Case cases[] = {
        {"proxies:\n  - {name: a, type: ss, port: 1}\n", "proxy \"a\": missing server"},
        {"proxies:\n  - {name: a, type: ss, server: h, port: 70000}\n",
         "proxy \"a\": port must be a number from 1 to 65535"},
        {"proxies:\n  - {type: ss, server: h, port: 1}\n", "proxy 1: missing name"},
        {head + "  - {name: a, type: http, server: h, port: 2}\n", "duplicate proxy name \"a\""},
        {head + "proxy-groups:\n  - {name: g, type: select, proxies: [a, b]}\n",
         "proxy group \"g\": member \"b\" not found"},
        {head + "proxy-groups:\n  - {name: g, type: select, use: [p]}\n",
         "proxy group \"g\": provider \"p\" not found"},
        {head + "proxy-groups:\n  - {name: g, type: magic, proxies: [a]}\n",
         "proxy group \"g\": unknown type \"magic\""},
        {head + "rules:\n  - DOMAIN,x.com\n", "rule 1 \"DOMAIN,x.com\": expected TYPE,PAYLOAD,TARGET"},
        {head + "rules:\n  - DOMAIN,x.com,a\n  - MATCH,nowhere\n",
         "rule 2 \"MATCH,nowhere\": target \"nowhere\" not found"},
        {head + "rules:\n  - AND,((DOMAIN,x.com),(NETWORK,TCP)),a\n  - IP-CIDR,1.0.0.0/8,DIRECT,no-resolve\n",
         ""},
        {head + "rules:\n  - SUB-RULE,(NETWORK,TCP),s1\nsub-rules:\n  s1:\n    - DOMAIN,y.com,zz\n",
         "sub-rule s1, rule 1 \"DOMAIN,y.com,zz\": target \"zz\" not found"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.doc), QString::fromUtf8(c.error)) << c.doc.toStdString();
}

TEST(CoreProxyRegistry, ReportsGroupsInConfigurationOrderWithTheirChoices) {
    // Pick lists Auto before Auto is defined, so members must be resolved after all groups are
    // known, not while they are read.
    ProxyRegistry registry;
    registry.load(json::parse(R"({
      "proxies": [{"name": "n1", "type": "ss", "server": "h", "port": 1},
                  {"name": "n2", "type": "vmess", "server": "h", "port": 2}],
      "proxy-groups": [{"name": "Pick", "type": "select", "proxies": ["Auto", "n1", "n2"], "icon": "i.png"},
                       {"name": "Auto", "type": "url-test", "proxies": ["n1", "n2"], "url": "http://t/", "hidden": true},
                       {"name": "Chain", "type": "relay", "proxies": ["n1", "n2"]}]})"));
    registry.recordDelay("n1", 90, 1);
    registry.recordDelay("n2", 40, 2);
    // Both groups get a stored choice, but only the selector Pick may take it.
    registry.applySelections({{"Pick", "n2"}, {"Auto", "n1"}});

    // Parsing into json sorts the keys, so the order of the entries is checked on the raw text
    // further down.
    const json report = json::parse(registry.report());
    // GLOBAL, three groups, DIRECT, REJECT and two nodes make eight.
    EXPECT_EQ(json::parse(registry.report()).size(), 8u);
    // Groups come first in configuration order, then the built-in targets, then the nodes.
    EXPECT_EQ(report["GLOBAL"]["all"], (json{"Pick", "Auto", "Chain", "DIRECT", "REJECT", "n1", "n2"}));
    EXPECT_EQ(report["Pick"]["type"], "Selector");
    EXPECT_EQ(report["Pick"]["now"], "n2");
    EXPECT_EQ(report["Pick"]["icon"], "i.png");
    // Automatic groups choose by delay; a stored choice does not apply to them.
    EXPECT_EQ(report["Auto"]["type"], "URLTest");
    // n2 answered in 40 against 90 for n1, so it wins over the stored n1.
    EXPECT_EQ(report["Auto"]["now"], "n2");
    EXPECT_EQ(report["Auto"]["testUrl"], "http://t/");
    EXPECT_EQ(report["Auto"]["hidden"], true);
    EXPECT_EQ(report["Chain"]["type"], "Relay");
    EXPECT_EQ(report["n1"]["type"], "Shadowsocks");
    EXPECT_EQ(report["n2"]["type"], "Vmess");
    EXPECT_EQ(report["DIRECT"]["type"], "Direct");
    EXPECT_EQ(report["n2"]["history"][0]["delay"], 40);
    // The report's own order: GLOBAL first.
    EXPECT_EQ(registry.report().rfind(R"({"GLOBAL":)", 0), 0u);

    // An empty text is success; otherwise the returned text says why the change was refused.
    EXPECT_EQ(registry.changeProxy("Pick", "n1"), QString());
    EXPECT_EQ(registry.nowOf("Pick"), "n1");
    // An empty name clears the choice, and the selector falls back to its first member, Auto.
    EXPECT_EQ(registry.changeProxy("Pick", ""), QString());
    EXPECT_EQ(registry.nowOf("Pick"), "Auto");
    EXPECT_EQ(registry.changeProxy("Pick", "x"), "proxy \"x\" is not in group \"Pick\"");
    EXPECT_EQ(registry.changeProxy("Auto", "n1"), "proxy group \"Auto\" is not a selector");
    EXPECT_EQ(registry.changeProxy("Nope", "n1"), "proxy group \"Nope\" not found");
    // The refused changes left Pick on Auto, and Auto uses n2, so the delay found at the end of
    // the chain is 40.
    EXPECT_EQ(registry.lastDelayOf("Pick"), 40); // through Auto's choice
}

TEST(CoreYaml, HostileDocumentsAreRefusedWithAClearError) {
    // Eight anchors, each a list of ten aliases of the one before: 10^8 nodes
    // from a few hundred bytes.
    QByteArray bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Round i writes one line with ten aliases of the line before: one next to the opening bracket
    // and nine from the inner loop. For i = 1 that is a1: &a1 [*a0, *a0, ...].
    for (int i = 1; i < 9; ++i) {
        const QByteArray prev = "*a" + QByteArray::number(i - 1);
        bomb += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [" + prev;
        for (int j = 1; j < 10; ++j)
            bomb += ", " + prev;
        bomb += "]\n";
    }
    const QByteArray deepFlow = "proxies: " + QByteArray(50000, '[') + QByteArray(50000, ']') + "\n";
    QByteArray deepBlock;
    // Each line is indented one blank more than the last, which opens one more level: 400 in all,
    // past the 256 allowed.
    for (int i = 0; i < 400; ++i)
        deepBlock += QByteArray(i, ' ') + "k:\n";
    // An alias that puts a deep tree under another deep tree.
    const QByteArray deepAlias = "a: &d " + QByteArray(200, '[') + QByteArray(200, ']') +
                                 "\nb: " + QByteArray(100, '[') + "*d" + QByteArray(100, ']') + "\n";
    struct Case {
        const char *name;
        QByteArray doc;
        const char *error;
    };
    // The expected texts are fragments, as the full messages carry more. In the alias case neither
    // tree is too deep alone, 200 and 100 levels, but the alias joins them to 300, so depth must
    // be counted after aliases are followed.
    const Case cases[] = {
        {"alias bomb", bomb, "expands to more than"},
        {"deep flow nesting", deepFlow, "nested deeper than 256 levels"},
        {"deep block nesting", deepBlock, "nested deeper than 256 levels"},
        {"alias deepening a tree", deepAlias, "nested deeper than 256 levels"},
        {"a list as a key", "{[a, b]: 1}\n", "a mapping key must be a scalar"},
        {"a mapping as a key", "? {a: 1}\n: x\n", "a mapping key must be a scalar"},
        {"an alias of a list as a key", "a: &l [1]\n*l : 2\n", "a mapping key must be a scalar"},
        {"invalid UTF-8", "name: \xff\xfe\n", "yaml: line 1: "},
        {"an unknown alias", "a: *nowhere\n", "unknown anchor nowhere"},
    };
    for (const Case &c : cases) {
        const YamlResult r = yamlToJson(c.doc);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.error))) << c.name << ": " << r.error.toStdString();
        // A refused document leaves no partial value that a caller might use by mistake.
        EXPECT_TRUE(r.value.is_null()) << c.name;
    }
    // The node, text and size limits, at small values.
    const QByteArray list = "[aaaa, bbbb, cccc]";
    // The list itself counts as a node: one list and three texts make four, one more than allowed
    // here.
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.nodes = 3}).error.contains("more than 3 nodes"));
    // Three texts of four bytes are 12 bytes; brackets, commas and blanks do not count towards
    // this limit.
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.scalarBytes = 11}).error.contains("more than 11 bytes"));
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.documentBytes = 10}).error.contains("larger than 10 bytes"));
    // The limits are inclusive: exactly four nodes and 12 bytes pass.
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.nodes = 4, .scalarBytes = 12}).error.isEmpty());
}

TEST(CoreConfigCheck, HostileConfigurationsAreRefused) {
    const QByteArray head = "proxies:\n  - {name: a, type: ss, server: h, port: 1}\n";
    struct Case {
        const char *name;
        QByteArray doc;
        const char *error;
    };
    // A cycle is reported as the path from a group back to itself, and a member listed three times
    // adds one step only. The two huge ports fit neither a double nor a 64-bit integer, so they
    // must be refused as out of range and not wrapped into a valid port. The other cases put a
    // list, a mapping or a text where another kind of value is needed.
    const Case cases[] = {
        {"a group listing itself",
         head + "proxy-groups:\n  - {name: U, type: url-test, proxies: [U, U, U, a]}\n",
         R"(proxy groups form a cycle: "U" -> "U")"},
        {"two groups in a cycle",
         head + "proxy-groups:\n  - {name: A, type: select, proxies: [a, B]}\n"
                "  - {name: B, type: fallback, proxies: [C]}\n  - {name: C, type: relay, proxies: [A]}\n",
         R"(proxy groups form a cycle: "A" -> "B" -> "C" -> "A")"},
        {"a huge port", "proxies:\n  - {name: a, type: ss, server: h, port: 1e400}\n",
         R"(proxy "a": port must be a number from 1 to 65535)"},
        {"a port past 64 bits",
         "proxies:\n  - {name: a, type: ss, server: h, port: 123456789012345678901234567890}\n",
         R"(proxy "a": port must be a number from 1 to 65535)"},
        {"a server that is a mapping", "proxies:\n  - {name: a, type: ss, server: {x: 1}, port: 1}\n",
         R"(proxy "a": server must be a text)"},
        {"a name that is a list", "proxies:\n  - {name: [a], type: ss, server: h, port: 1}\n",
         "proxy 1: missing name"},
        {"a provider url that is a mapping",
         head + "proxy-providers:\n  p: {type: http, url: {a: 1}, path: ./p.yaml}\n",
         R"(proxy provider "p": url must be a text)"},
        {"a provider that is a list", head + "proxy-providers:\n  p: [1, 2]\n",
         R"(proxy provider "p": must be a mapping)"},
        {"rule providers that are a list", head + "rule-providers: [1]\n",
         "rule-providers must be a mapping"},
        {"a provider interval that is a text",
         head + "rule-providers:\n  r: {type: http, url: 'http://x/', interval: soon}\n",
         R"(rule provider "r": interval must be a whole number)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.doc), QString::fromUtf8(c.error)) << c.name;
}

TEST(CoreProxyRegistry, NestedAutomaticGroupsAreWorkedOutOncePerRequest) {
    // Thirty url-test groups, each listing the next three times: followed
    // member by member that is 3^30 look-ups for one report.
    json groups = json::array();
    // Builds a chain: G0 lists G1 three times, G1 lists G2, and so on until G29 lists the node n.
    for (int i = 0; i < 30; ++i) {
        const std::string next = i == 29 ? "n" : "G" + std::to_string(i + 1);
        groups.push_back(
            {{"name", "G" + std::to_string(i)}, {"type", "url-test"}, {"proxies", {next, next, next}}});
    }
    ProxyRegistry registry;
    registry.load(
        json{{"proxies", json::array({{{"name", "n"}, {"type", "ss"}, {"server", "h"}, {"port", 1}}})},
             {"proxy-groups", groups}});
    registry.recordDelay("n", 50, 1);
    // nowOf names the direct member, here the next group, not the node at the end of the chain.
    EXPECT_EQ(registry.nowOf("G0"), "G1");
    // The delay, in contrast, is followed through G11 and onwards down to n. Nothing here measures
    // time: a registry that walked every member anew would simply not finish.
    EXPECT_EQ(registry.lastDelayOf("G10"), 50);
    EXPECT_EQ(json::parse(registry.report())["G0"]["now"], "G1");
}

} // namespace

// Group members as the core family chooses them: the selection keys over the
// configuration's nodes and the providers', patterns as regular expressions
// with backtick-separated alternatives, and COMPATIBLE for a group left with none.
TEST(CoreProxyGroups, MembersAreChosenByTheSelectionKeys) {
    const json proxies = json::parse(R"([
        {"name": "🇭🇰 HK 01", "type": "ss", "server": "h", "port": 1},
        {"name": "🇯🇵 JP 01", "type": "vmess", "server": "h", "port": 2},
        {"name": "US 01", "type": "trojan", "server": "h", "port": 3}])");
    // json keeps its keys sorted, so alpha comes before zeta in the table whatever the order
    // written here.
    const json providers = json::parse(R"({
        "zeta": [{"name": "香港 02", "type": "ss", "server": "h", "port": 4}],
        "alpha": [{"name": "JP 02", "type": "http", "server": "h", "port": 5},
                  {"name": "hk 03", "type": "socks5", "server": "h", "port": 6}]})");
    // One table serves all cases; the groups only choose from it.
    const auto nodes = NodeTable::make(proxies, providers);
    struct Case {
        const char *name;
        const char *group; // the group's keys beside its name and type
        QStringList members;
    };
    // In the case with a backtick, DIRECT and US 01 come first, untouched by the filter. The first
    // alternative then runs over the providers in the order of "use" and gives 香港 02 from zeta and
    // hk 03 from alpha; the second adds JP 02. An exclude-type is compared with the type's full
    // name, so shadowsocks removes the nodes written as ss. A group left without members gets
    // COMPATIBLE, so the list is not empty.
    const Case cases[] = {
        {"include-all: own nodes, then the providers by name",
         R"({"include-all": true})",
         {"🇭🇰 HK 01", "🇯🇵 JP 01", "US 01", "JP 02", "hk 03", "香港 02"}},
        {"include-all-proxies with a filter",
         R"({"include-all-proxies": true, "filter": "HK|JP"})",
         {"🇭🇰 HK 01", "🇯🇵 JP 01"}},
        {"include-all-providers", R"({"include-all-providers": true})", {"JP 02", "hk 03", "香港 02"}},
        {"a filter over used providers, alternative by alternative; the own list as written",
         R"({"proxies": ["DIRECT", "US 01"], "use": ["zeta", "alpha"], "filter": "(?i)hk|香港`JP"})",
         {"DIRECT", "US 01", "香港 02", "hk 03", "JP 02"}},
        {"exclude-filter over every member",
         R"({"include-all": true, "exclude-filter": "JP`^US"})",
         {"🇭🇰 HK 01", "hk 03", "香港 02"}},
        {"exclude-type, any case",
         R"({"include-all": true, "exclude-type": "shadowsocks|Vmess|HTTP"})",
         {"US 01", "hk 03"}},
        {"nothing left", R"({"include-all": true, "filter": "nowhere"})", {"COMPATIBLE"}},
        {"a pattern that cannot be read", R"({"use": ["alpha"], "filter": "(["})", {"COMPATIBLE"}},
        {"an empty list", R"({"proxies": []})", {"COMPATIBLE"}},
    };
    for (const Case &c : cases) {
        json group = json::parse(c.group);
        group["name"] = "G";
        group["type"] = "select";
        QStringList warnings;
        // The third argument names the providers that exist; the callback receives problems that
        // do not stop the reading.
        const auto groups = ProxyGroups::read(json::array({group}), *nodes, {"zeta", "alpha"},
                                              [&](const QString &text) { warnings << text; });
        ASSERT_NE(groups->find("G"), nullptr) << c.name;
        EXPECT_EQ(groups->find("G")->members, c.members) << c.name;
        // Only the case whose filter holds the unreadable pattern "([" warns, and once; a filter
        // that merely matches nothing is no problem to report.
        EXPECT_EQ(warnings.size(), QString(c.group).contains("([") ? 1 : 0) << c.name;
    }

    // The reference document's groups: the provider's nodes pass the filter
    // (none are loaded yet), the group's own list stays; automatic groups keep
    // their address and interval.
    const YamlResult reference = yamlToJson(fixture(QStringLiteral("clash/full-reference-config.yaml")));
    ASSERT_TRUE(reference.error.isEmpty());
    // provider1 exists but has no nodes yet, so only members from a group's own list can show up
    // below.
    const auto referenceNodes =
        NodeTable::make(reference.value["proxies"], json{{"provider1", json::array()}});
    const auto referenceGroups =
        ProxyGroups::read(reference.value["proxy-groups"], *referenceNodes, {"provider1", "provider2"});
    ASSERT_NE(referenceGroups->find("UseProvider"), nullptr);
    // COMPATIBLE is not added, since the group's own list already gives it members.
    EXPECT_EQ(referenceGroups->find("UseProvider")->members, QStringList({"Proxy", "DIRECT"}));
    EXPECT_EQ(referenceGroups->find("auto")->members, QStringList({"ss1", "ss2", "vmess1"}));
    EXPECT_EQ(referenceGroups->find("fallback-auto")->url, "https://cp.cloudflare.com/generate_204");
    EXPECT_EQ(referenceGroups->find("fallback-auto")->intervalS, 300);

    // The health-check settings and their defaults.
    const auto groups = ProxyGroups::read(json::parse(R"([
        {"name": "U", "type": "url-test", "proxies": ["US 01"], "url": "http://t/", "interval": "60",
         "timeout": 800, "lazy": false, "tolerance": 50, "expected-status": "204/300-302"},
        {"name": "L", "type": "load-balance", "proxies": ["US 01"], "strategy": "round-robin"},
        {"name": "S", "type": "select", "proxies": ["US 01"], "url": "http://t/"}])"),
                                          *nodes, {});
    const ProxyGroup &u = *groups->find("U");
    // The interval was written as the text "60" and is still read as a number.
    EXPECT_EQ(u.intervalS, 60);
    EXPECT_EQ(u.timeoutMs, 800);
    EXPECT_FALSE(u.lazy);
    EXPECT_EQ(u.tolerance, 50);
    // The slash separates alternatives and a range includes both its ends: 204, or 300 to 302. So
    // 301 matches, while 200 and 303 do not.
    EXPECT_TRUE(u.expected.contains(204) && u.expected.contains(301));
    EXPECT_FALSE(u.expected.contains(200) || u.expected.contains(303));
    // L sets none of the check keys, so it shows the defaults, with any status accepted as a good
    // answer.
    const ProxyGroup &l = *groups->find("L");
    EXPECT_EQ(l.intervalS, ProxyGroup::defaultIntervalS);
    EXPECT_EQ(l.timeoutMs, ProxyGroup::defaultTimeoutMs);
    EXPECT_TRUE(l.lazy);
    EXPECT_TRUE(l.expected.any());
    EXPECT_EQ(l.strategy, ProxyGroup::Strategy::RoundRobin);
    // A test address alone does not make a selector automatic, and its interval stays 0 instead of
    // taking the default.
    EXPECT_FALSE(groups->find("S")->automatic());
    EXPECT_EQ(groups->find("S")->intervalS, 0);
}

// What automatic groups use follows the delays their tests recorded: url-test
// the fastest alive, kept while within its tolerance; fallback the first alive;
// each by the results for its own test address.
TEST(CoreProxyRegistry, AutomaticGroupsFollowTheirTests) {
    // Fast and Calm differ only in tolerance and share a test address, so the same results must
    // lead them to different choices. Fb tests another address, which keeps its results apart.
    ProxyRegistry registry;
    registry.load(json::parse(R"({
      "proxies": [{"name": "a", "type": "ss", "server": "h", "port": 1},
                  {"name": "b", "type": "ss", "server": "h", "port": 2},
                  {"name": "c", "type": "ss", "server": "h", "port": 3}],
      "proxy-groups": [
        {"name": "Fast", "type": "url-test", "proxies": ["a", "b", "c"], "url": "http://u/"},
        {"name": "Calm", "type": "url-test", "proxies": ["a", "b", "c"], "url": "http://u/", "tolerance": 100},
        {"name": "Fb", "type": "fallback", "proxies": ["a", "b", "c"], "url": "http://f/"},
        {"name": "Empty", "type": "select", "use": ["p"], "filter": "none"}]})"),
                  json::parse(R"({"p": [{"name": "unused", "type": "http", "server": "h", "port": 4}]})"));
    // Before any test: the first member.
    EXPECT_EQ(registry.nowOf("Fast"), "a");
    EXPECT_EQ(registry.nowOf("Fb"), "a");
    // The third argument is the same for every record, so a later result for a proxy and address
    // counts because it was recorded later.
    const auto record = [&](const char *name, int delay, const char *url) {
        registry.recordDelay(name, delay, 1, QString::fromLatin1(url));
    };
    // -1 is a failed test: a is out, and c with 250 beats b with 300 for both url-test groups.
    record("a", -1, "http://u/");
    record("b", 300, "http://u/");
    record("c", 250, "http://u/");
    EXPECT_EQ(registry.nowOf("Fast"), "c");
    EXPECT_EQ(registry.nowOf("Calm"), "c");
    record("b", 200, "http://u/");
    // b at 200 is now faster than c at 250, and without a tolerance the group switches at once.
    EXPECT_EQ(registry.nowOf("Fast"), "b");
    EXPECT_EQ(registry.nowOf("Calm"), "c"); // 50 ms slower: within its tolerance
    record("c", -1, "http://u/");
    // Tolerance protects only a living member; with a and c failed, b is what remains.
    EXPECT_EQ(registry.nowOf("Calm"), "b"); // its member died

    // Fallback: the first member alive, by the results for its own address
    // where it has some, else by the last result.
    EXPECT_EQ(registry.nowOf("Fb"), "b");
    // From here on Fb has results for its own address, and they count before the last results from
    // the other one.
    record("a", 90, "http://f/");
    EXPECT_EQ(registry.nowOf("Fb"), "a");
    // The same proxy can be alive for one address and dead for another: a has 90 for Fb's address
    // but -1 for this one.
    EXPECT_FALSE(registry.aliveOf("a", "http://u/"));
    record("c", 70, "http://f/");
    record("a", -1, "http://f/");
    record("b", -1, "http://f/");
    // For this address a and b have failed and c has 70. That c failed at the other address does
    // not matter.
    EXPECT_EQ(registry.nowOf("Fb"), "c");
    // A group can be asked like a proxy; it is alive here while the member it uses, c, is alive.
    EXPECT_TRUE(registry.aliveOf("Fb", "http://f/"));

    // A provider's proxies are listed though no group uses them; the group
    // that kept none has COMPATIBLE, listed as a direct member.
    const json report = json::parse(registry.report());
    EXPECT_EQ(report["unused"]["type"], "Http");
    // Searches the serialised list for the name: GLOBAL offers the configuration's own nodes and
    // not those of a provider.
    EXPECT_FALSE(report["GLOBAL"]["all"].dump().find("unused") != std::string::npos);
    // The filter matches no node of the provider, so the selector would otherwise have nothing to
    // point to.
    EXPECT_EQ(report["Empty"]["all"], json::array({"COMPATIBLE"}));
    EXPECT_EQ(report["COMPATIBLE"]["type"], "Compatible");
    EXPECT_EQ(report["COMPATIBLE"]["udp"], true);
}
