#include "config_check.h"
#include "dataplane/yaml_json.h"
#include "proxy_registry.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace kerravo::corepeer;
using kerravo::test::fixture;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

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
    EXPECT_EQ(r.value["b"], "443");
    EXPECT_EQ(r.value["c"], true);
    EXPECT_TRUE(r.value["d"].is_null());
    EXPECT_EQ(r.value["e"], 1.5);
    EXPECT_EQ(r.value["f"], 31);
    EXPECT_EQ(r.value["g"], "yes");
    EXPECT_EQ(r.value["merged"].dump(), R"({"x":1,"y":3})");
    EXPECT_EQ(r.value["list"][0]["x"], 1);
    // Keys keep the document's order.
    EXPECT_EQ(r.value.begin().key(), "a");

    const YamlResult broken = yamlToJson("a: [1, 2\nb: 3\n");
    EXPECT_TRUE(broken.error.startsWith("yaml: line ")) << broken.error.toStdString();
}

TEST(CoreConfigCheck, RealDocumentsOfTheCoreFamily) {
    const QByteArray reference = fixture(QStringLiteral("clash/full-reference-config.yaml"));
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
    const QByteArray head = "proxies:\n  - {name: a, type: ss, server: h, port: 1}\n";
    struct Case {
        QByteArray doc;
        const char *error;
    };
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
    ProxyRegistry registry;
    registry.load(json::parse(R"({
      "proxies": [{"name": "n1", "type": "ss", "server": "h", "port": 1},
                  {"name": "n2", "type": "vmess", "server": "h", "port": 2}],
      "proxy-groups": [{"name": "Pick", "type": "select", "proxies": ["Auto", "n1", "n2"], "icon": "i.png"},
                       {"name": "Auto", "type": "url-test", "proxies": ["n1", "n2"], "url": "http://t/", "hidden": true},
                       {"name": "Chain", "type": "relay", "proxies": ["n1", "n2"]}]})"));
    registry.recordDelay("n1", 90, 1);
    registry.recordDelay("n2", 40, 2);
    registry.applySelections({{"Pick", "n2"}, {"Auto", "n1"}});

    const json report = json::parse(registry.report());
    EXPECT_EQ(json::parse(registry.report()).size(), 8u);
    EXPECT_EQ(report["GLOBAL"]["all"], (json{"Pick", "Auto", "Chain", "DIRECT", "REJECT", "n1", "n2"}));
    EXPECT_EQ(report["Pick"]["type"], "Selector");
    EXPECT_EQ(report["Pick"]["now"], "n2");
    EXPECT_EQ(report["Pick"]["icon"], "i.png");
    // Automatic groups choose by delay; a stored choice does not apply to them.
    EXPECT_EQ(report["Auto"]["type"], "URLTest");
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

    EXPECT_EQ(registry.changeProxy("Pick", "n1"), QString());
    EXPECT_EQ(registry.nowOf("Pick"), "n1");
    EXPECT_EQ(registry.changeProxy("Pick", ""), QString());
    EXPECT_EQ(registry.nowOf("Pick"), "Auto");
    EXPECT_EQ(registry.changeProxy("Pick", "x"), "proxy \"x\" is not in group \"Pick\"");
    EXPECT_EQ(registry.changeProxy("Auto", "n1"), "proxy group \"Auto\" is not a selector");
    EXPECT_EQ(registry.changeProxy("Nope", "n1"), "proxy group \"Nope\" not found");
    EXPECT_EQ(registry.lastDelayOf("Pick"), 40); // through Auto's choice
}

TEST(CoreYaml, HostileDocumentsAreRefusedWithAClearError) {
    // Eight anchors, each a list of ten aliases of the one before: 10^8 nodes
    // from a few hundred bytes.
    QByteArray bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        const QByteArray prev = "*a" + QByteArray::number(i - 1);
        bomb += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [" + prev;
        for (int j = 1; j < 10; ++j)
            bomb += ", " + prev;
        bomb += "]\n";
    }
    const QByteArray deepFlow = "proxies: " + QByteArray(50000, '[') + QByteArray(50000, ']') + "\n";
    QByteArray deepBlock;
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
        EXPECT_TRUE(r.value.is_null()) << c.name;
    }
    // The node, text and size limits, at small values.
    const QByteArray list = "[aaaa, bbbb, cccc]";
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.nodes = 3}).error.contains("more than 3 nodes"));
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.scalarBytes = 11}).error.contains("more than 11 bytes"));
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.documentBytes = 10}).error.contains("larger than 10 bytes"));
    EXPECT_TRUE(yamlToJson(list, YamlLimits{.nodes = 4, .scalarBytes = 12}).error.isEmpty());
}

TEST(CoreConfigCheck, HostileConfigurationsAreRefused) {
    const QByteArray head = "proxies:\n  - {name: a, type: ss, server: h, port: 1}\n";
    struct Case {
        const char *name;
        QByteArray doc;
        const char *error;
    };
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
    EXPECT_EQ(registry.nowOf("G0"), "G1");
    EXPECT_EQ(registry.lastDelayOf("G10"), 50);
    EXPECT_EQ(json::parse(registry.report())["G0"]["now"], "G1");
}

} // namespace
