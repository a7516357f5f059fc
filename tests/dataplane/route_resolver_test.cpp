#include "dataplane/route_resolver.h"

#include <gtest/gtest.h>

#include <QSet>

#include <map>

using namespace kerravo::corepeer;
using json = nlohmann::json;

namespace {
json node(const char *name, const char *type = "http") {
    return json{{"name", name}, {"type", type}, {"server", "127.0.0.1"}, {"port", 1000}};
}

// The resolver with the registry's part played by maps: each group's member
// in use, the proxies known dead, and the groups connections went through.
struct Resolver {
    RouteResolver resolver;
    std::map<QString, QString> current;
    QSet<QString> dead;
    QStringList used;

    explicit Resolver(const json &groups, const json &providers = json::object()) {
        resolver.setGroupState(
            {.currentOf = [this](const QString &g) { return current.count(g) ? current[g] : QString(); },
             .aliveOf = [this](const QString &p, const QString &) { return !dead.contains(p); },
             .used = [this](const QString &g) { used << g; }});
        resolver.load(json::array({node("a"), node("b"), node("c", "socks5"), node("d", "direct")}), groups,
                      providers);
    }
    Route route(const QString &target, const QString &host = "example.test",
                const QHostAddress &source = QHostAddress("127.0.0.1")) {
        Route r;
        Destination dest{host, {}, 80};
        dest.sourceIp = source;
        resolver.resolve(target, dest, r);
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

    // Automatic groups take the member their tests chose, the first before any.
    EXPECT_EQ(r.route("Auto").chains, QStringList({"a", "Auto"}));
    r.current["Auto"] = "c";
    r.current["Fb"] = "b";
    EXPECT_EQ(r.route("Auto").chains, QStringList({"c", "Auto"}));
    EXPECT_EQ(r.route("Fb").chains, QStringList({"b", "Fb"}));
    EXPECT_EQ(r.used, QStringList({"Auto", "Auto", "Fb"}));

    r.current["Outer"] = "Sel";
    const Route nested = r.route("Outer");
    EXPECT_EQ(nested.chains, QStringList({"a", "Sel", "Outer"}));
    ASSERT_EQ(nested.hops.size(), 1u);
    EXPECT_EQ(nested.hops[0]["name"], "a");
}

// Each strategy as named, every one passing over members known dead.
TEST(RouteResolver, LoadBalanceStrategiesSkipDeadMembers) {
    Resolver r(json::parse(R"([
        {"name":"Hash","type":"load-balance","proxies":["a","b","c"]},
        {"name":"Turns","type":"load-balance","strategy":"round-robin","proxies":["a","b","c"]},
        {"name":"Sticky","type":"load-balance","strategy":"sticky-sessions","proxies":["a","b","c"]}])"));
    // Consistent hashing (the default): a site stays on one member, its
    // names and their case alike; sites spread.
    QSet<QString> used;
    for (int i = 0; i < 30; ++i) {
        const QString host = QStringLiteral("host%1.test").arg(i);
        const QString first = r.route("Hash", host).chains.value(0);
        EXPECT_EQ(r.route("Hash", "www." + host.toUpper()).chains.value(0), first);
        used.insert(first);
    }
    EXPECT_EQ(used.size(), 3);
    EXPECT_EQ(RouteResolver::balanceKey(Destination{"a.b.example.co.uk", {}, 1}), "example.co.uk");
    EXPECT_EQ(RouteResolver::balanceKey(Destination{"", QHostAddress("10.0.0.1"), 1}), "10.0.0.1");
    const QString home = r.route("Hash", "one.test").chains.value(0);
    r.dead = {home};
    const QString moved = r.route("Hash", "one.test").chains.value(0);
    EXPECT_NE(moved, home);
    EXPECT_EQ(r.route("Hash", "one.test").chains.value(0), moved);
    r.dead.clear();

    // Round robin: one member after the other, to one destination too.
    QStringList turns;
    for (int i = 0; i < 4; ++i)
        turns << r.route("Turns", "same.test").chains.value(0);
    EXPECT_EQ(turns, QStringList({"a", "b", "c", "a"}));
    r.dead = {"c"};
    turns.clear();
    for (int i = 0; i < 4; ++i)
        turns << r.route("Turns", "same.test").chains.value(0);
    EXPECT_EQ(turns, QStringList({"b", "a", "b", "a"}));
    r.dead.clear();

    // Sticky sessions: a source keeps its member for a destination, until it dies.
    const QString kept = r.route("Sticky", "site.test").chains.value(0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.route("Sticky", "site.test").chains.value(0), kept);
    QSet<QString> sources;
    for (int i = 0; i < 40; ++i)
        sources.insert(
            r.route("Sticky", "site.test", QHostAddress(QStringLiteral("10.0.0.%1").arg(i))).chains.value(0));
    EXPECT_GT(sources.size(), 1);
    r.dead = {kept};
    const QString next = r.route("Sticky", "site.test").chains.value(0);
    EXPECT_NE(next, kept);
    EXPECT_EQ(r.route("Sticky", "site.test").chains.value(0), next);

    // With every member dead, the first.
    r.dead = {"a", "b", "c"};
    for (const char *group : {"Hash", "Turns", "Sticky"})
        EXPECT_EQ(r.route(group, "x.test").chains.value(0), QStringLiteral("a")) << group;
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
