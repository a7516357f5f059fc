#include "dataplane/route_resolver.h"

#include <gtest/gtest.h>

#include <map>

using namespace kerravo::corepeer;
using json = nlohmann::json;

namespace {
json node(const char *name, const char *type = "http") {
    return json{{"name", name}, {"type", type}, {"server", "127.0.0.1"}, {"port", 1000}};
}

struct Resolver {
    RouteResolver resolver;
    std::map<QString, QString> current;
    std::map<QString, int> delays;

    explicit Resolver(const json &groups, const json &providers = json::object()) {
        resolver.setGroupState([this](const QString &g) { return current.count(g) ? current[g] : QString(); },
                               [this](const QString &p) { return delays.count(p) ? delays[p] : 0; });
        resolver.load(json::array({node("a"), node("b"), node("c", "socks5"), node("d", "direct")}), groups,
                      providers);
    }
    Route route(const QString &target, const QString &host = "example.test") {
        Route r;
        resolver.resolve(target, Destination{host, {}, 80}, r);
        return r;
    }
};
} // namespace

TEST(RouteResolver, GroupsPickTheirMemberByKind) {
    Resolver r(json::parse(R"([
        {"name":"Sel","type":"select","proxies":["a","b"]},
        {"name":"Auto","type":"url-test","proxies":["a","b","c"]},
        {"name":"Fb","type":"fallback","proxies":["a","b","c"]},
        {"name":"Outer","type":"select","proxies":["Auto","Sel"]}])"));
    EXPECT_EQ(r.route("Sel").chains, QStringList({"a", "Sel"}));
    r.current["Sel"] = "b";
    EXPECT_EQ(r.route("Sel").chains, QStringList({"b", "Sel"}));
    r.current["Sel"] = "gone"; // a stale choice falls back to the first member
    EXPECT_EQ(r.route("Sel").chains, QStringList({"a", "Sel"}));

    r.delays = {{"a", 300}, {"b", -1}, {"c", 120}};
    EXPECT_EQ(r.route("Auto").chains, QStringList({"c", "Auto"}));
    EXPECT_EQ(r.route("Fb").chains, QStringList({"a", "Fb"}));
    r.delays["a"] = -1;
    EXPECT_EQ(r.route("Fb").chains, QStringList({"c", "Fb"}));
    r.delays = {{"a", -1}, {"b", -1}, {"c", -1}};
    EXPECT_EQ(r.route("Fb").chains.value(0), QStringLiteral("a"));

    r.current["Outer"] = "Sel";
    const Route nested = r.route("Outer");
    EXPECT_EQ(nested.chains, QStringList({"a", "Sel", "Outer"}));
    ASSERT_EQ(nested.hops.size(), 1u);
    EXPECT_EQ(nested.hops[0]["name"], "a");
}

TEST(RouteResolver, LoadBalanceKeepsADestinationOnOneMember) {
    Resolver r(json::parse(R"([{"name":"LB","type":"load-balance","proxies":["a","b","c"]}])"));
    QSet<QString> used;
    for (int i = 0; i < 30; ++i) {
        const QString host = QStringLiteral("host%1.test").arg(i);
        const QString first = r.route("LB", host).chains.value(0);
        EXPECT_EQ(r.route("LB", host.toUpper()).chains.value(0), first);
        used.insert(first);
    }
    EXPECT_GT(used.size(), 1);
}

TEST(RouteResolver, RelayChainsItsMembersInOrder) {
    Resolver r(json::parse(R"([
        {"name":"Sel","type":"select","proxies":["c","a"]},
        {"name":"Chain","type":"relay","proxies":["a","Sel","b"]},
        {"name":"Bad","type":"relay","proxies":["a","REJECT"]}])"));
    const Route chain = r.route("Chain");
    ASSERT_EQ(chain.hops.size(), 3u);
    EXPECT_EQ(chain.hops[0]["name"], "a");
    EXPECT_EQ(chain.hops[1]["name"], "c");
    EXPECT_EQ(chain.hops[2]["name"], "b");
    EXPECT_EQ(chain.chains.last(), QStringLiteral("Chain"));
    EXPECT_TRUE(r.route("Bad").reject);
}

TEST(RouteResolver, BuiltInsProvidersAndUnknownNames) {
    Resolver r(json::parse(R"([
        {"name":"P","type":"select","use":["prov"]},
        {"name":"Loop","type":"select","proxies":["Loop"]}])"),
               json::parse(R"({"prov":[{"name":"p1","type":"socks5","server":"127.0.0.1","port":9}]})"));
    EXPECT_TRUE(r.route("DIRECT").direct());
    EXPECT_TRUE(r.route("d").direct());
    EXPECT_TRUE(r.route("REJECT").reject);
    const Route provided = r.route("P");
    ASSERT_EQ(provided.hops.size(), 1u);
    EXPECT_EQ(provided.hops[0]["name"], "p1");
    EXPECT_FALSE(r.route("nowhere").error.isEmpty());
    EXPECT_FALSE(r.route("Loop").error.isEmpty());
    // GLOBAL is the registry's selector: its choice, or DIRECT without one.
    EXPECT_EQ(r.route("GLOBAL").chains, QStringList({"DIRECT", "GLOBAL"}));
    r.current["GLOBAL"] = "P";
    EXPECT_EQ(r.route("GLOBAL").chains, QStringList({"p1", "P", "GLOBAL"}));
}

TEST(RouteResolver, RelaysThatRepeatEachOtherAreRefusedNotMultiplied) {
    // Fifteen relays, each passing the next one twice, end in direct nodes:
    // walked in full that is 65,000 names for one connection.
    json groups = json::array();
    for (int i = 0; i < 15; ++i) {
        const std::string next = i == 14 ? "d" : "R" + std::to_string(i + 1);
        groups.push_back({{"name", "R" + std::to_string(i)}, {"type", "relay"}, {"proxies", {next, next}}});
    }
    Resolver wide(groups);
    EXPECT_TRUE(wide.route("R0").error.contains("more than 1024 steps"))
        << wide.route("R0").error.toStdString();

    // Relays of real nodes: past the hop limit the chain is refused.
    json nodes = json::array();
    for (int i = 0; i < 6; ++i) {
        const std::string next = i == 5 ? "a" : "N" + std::to_string(i + 1);
        nodes.push_back({{"name", "N" + std::to_string(i)}, {"type", "relay"}, {"proxies", {next, next}}});
    }
    Resolver deep(nodes);
    const Route r = deep.route("N0");
    EXPECT_TRUE(r.error.contains("passes more than 32 nodes")) << r.error.toStdString();
}

// Routes, the delay tests and getProxies read the nodes from the table: each
// must come back as it was written, the configuration's own winning a name.
TEST(NodeTable, KeepsTheFirstNodeOfANameAndGivesEachBackWhole) {
    const json a = node("a");
    const json ws = {{"name", "w"}, {"type", "VMess"}, {"udp", true}, {"ws-opts", {{"path", "/p"}}}};
    const auto table = NodeTable::make(json::array({a, node("a", "socks5"), ws, json{{"type", "http"}}}),
                                       json{{"pp", json::array({node("p"), node("a", "socks5")})}});
    ASSERT_EQ(table->ownCount(), 2u);
    ASSERT_EQ(table->nodes().size(), 3u);
    EXPECT_EQ(NodeTable::config(*table->find("a")), a);
    EXPECT_EQ(NodeTable::config(*table->find("w")), ws);
    EXPECT_EQ(table->find("w")->type, "vmess");
    EXPECT_TRUE(table->find("w")->udp);
    EXPECT_FALSE(table->find("a")->udp);
    EXPECT_EQ(table->providerMembers("pp"), QStringList({"p", "a"}));
    EXPECT_EQ(table->find("missing"), nullptr);
}

// Routes read the nodes they pass through from those kept parsed: each read
// must give the node it names, also past the point where the kept ones are
// forgotten, and a node of another table is read from its own text.
TEST(NodeTable, HopConfigGivesTheNodeAskedForEveryTime) {
    json proxies = json::array();
    for (int i = 0; i < 600; ++i)
        proxies.push_back(node(("n" + std::to_string(i)).c_str()));
    const auto table = NodeTable::make(proxies);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 600; i += (round == 0 ? 1 : 7)) {
            const NodeTable::Node *n = table->find(QString("n%1").arg(i));
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(table->hopConfig(*n), proxies[i]) << i;
        }
    const auto other = NodeTable::make(json::array({node("x", "socks5")}));
    EXPECT_EQ(table->hopConfig(*other->find("x")), node("x", "socks5"));
}
