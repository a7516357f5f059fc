// Groups as subscriptions write them, through the real core program with
// Debian's ss-server, trojan and v2ray as their nodes: automatic groups that
// test their members, the selection keys over nodes and providers, and user
// ids that are no UUID.

#include "core_with_nodes.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {

QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

struct CoreGroups : CoreWithNodes {
    quint16 mixedPort = 0;

    // Sets the core up with `config` (its mixed port, mode and log level
    // added) and opens its ports.
    void setUp(json config) {
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        call("startLog");
        config["mixed-port"] = 0;
        config["mode"] = "rule";
        config["log-level"] = "debug";
        QFile file(home + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
        ASSERT_EQ(call("startListener"), json(true));
        ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
    }
    json proxies() {
        const auto answer = call("getProxies");
        return answer ? *answer : json();
    }
    QString url(const char *path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(origin.port()).arg(path);
    }
    // A GET through the core's mixed port with `group` selected in Sel: the
    // answer's body and the chain the core reported for it.
    std::pair<QByteArray, json> getThrough(const char *group, const char *path) {
        EXPECT_EQ(call("changeProxy", text({{"group-name", "Sel"}, {"proxy-name", group}})), json(""));
        const std::size_t mark = core.events.size();
        const auto answer = runTask(getViaHttpProxy(mixedPort, url(path)), 15000);
        json chains;
        waitUntil([&] {
            for (std::size_t i = mark; i < core.events.size(); ++i)
                if (core.events[i].first == "request")
                    chains = core.events[i].second["chains"];
            return !chains.is_null();
        });
        return {answer ? body(*answer) : QByteArray(), chains};
    }
};

json ssNode(const char *name, quint16 port) {
    return {{"name", name},
            {"type", "ss"},
            {"server", "127.0.0.1"},
            {"port", port},
            {"cipher", "aes-128-gcm"},
            {"password", "secret"}};
}

json trojanNode(const char *name, quint16 port) {
    return {{"name", name},         {"type", "trojan"},   {"server", "127.0.0.1"},   {"port", port},
            {"password", "secret"}, {"sni", "localhost"}, {"skip-cert-verify", true}};
}

} // namespace

// A dead first member, one that refuses and one that never answers, is left
// without any delay test asked for: url-test takes a live member, fallback the
// first live one; load-balance goes round as its strategy says and leaves a
// dead member out.
TEST_F(CoreGroups, AutomaticGroupsLeaveDeadMembersAndBalanceByTheirStrategy) {
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("aes-128-gcm");
    ReferenceServer *trojan = p.trojan();
    ASSERT_TRUE(ss && trojan);
    QTcpServer silent; // takes connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 refusing = closed.serverPort();
    closed.close();

    const auto tested = [](json group, const char *path, const QString &base) {
        group["url"] = (base + path).toStdString();
        group["interval"] = 5;
        group["timeout"] = 1000;
        return group;
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(origin.port());
    setUp({{"proxies",
            json::array({ssNode("ss", ss->port()), trojanNode("trojan", trojan->port()),
                         ssNode("dead-refused", refusing), ssNode("dead-silent", silent.serverPort())})},
           {"proxy-groups",
            json::array(
                {{{"name", "Sel"}, {"type", "select"}, {"proxies", {"UT", "FB", "RR", "Hash"}}},
                 tested({{"name", "UT"},
                         {"type", "url-test"},
                         {"proxies", {"dead-refused", "dead-silent", "trojan", "ss"}}},
                        "/ut", base),
                 tested({{"name", "FB"},
                         {"type", "fallback"},
                         {"proxies", {"dead-silent", "dead-refused", "ss", "trojan"}}},
                        "/fb", base),
                 tested({{"name", "RR"},
                         {"type", "load-balance"},
                         {"strategy", "round-robin"},
                         {"proxies", {"ss", "trojan"}}},
                        "/rr", base),
                 tested({{"name", "Hash"}, {"type", "load-balance"}, {"proxies", {"dead-refused", "ss"}}},
                        "/hash", base)})},
           {"rules", {"MATCH,Sel"}}});

    EXPECT_TRUE(waitUntil([&] {
        const json all = proxies();
        const std::string ut = all["UT"].value("now", "");
        return (ut == "ss" || ut == "trojan") && all["FB"].value("now", "") == "ss";
    })) << proxies().dump();
    EXPECT_EQ(proxies()["dead-silent"]["history"].back()["delay"], -1) << proxies()["dead-silent"].dump();

    const auto [viaUt, utChains] = getThrough("UT", "/through-ut");
    EXPECT_EQ(viaUt, "hello /through-ut");
    EXPECT_EQ(utChains[1], "UT");
    const auto [viaFb, fbChains] = getThrough("FB", "/through-fb");
    EXPECT_EQ(viaFb, "hello /through-fb");
    EXPECT_EQ(fbChains, json::array({"ss", "FB", "Sel"}));

    // Round robin: one member after the other, to the one address.
    QStringList turns;
    for (int i = 0; i < 4; ++i) {
        const auto [answer, chains] = getThrough("RR", "/rr-turn");
        EXPECT_EQ(answer, "hello /rr-turn");
        turns << QString::fromStdString(chains.is_array() ? chains[0].get<std::string>() : "");
    }
    EXPECT_TRUE(turns == QStringList({"ss", "trojan", "ss", "trojan"}) ||
                turns == QStringList({"trojan", "ss", "trojan", "ss"}))
        << turns.join(',').toStdString();
    // Consistent hashing sends nothing to the member its test found dead.
    EXPECT_TRUE(waitUntil([&] { return proxies()["dead-refused"]["history"].size() >= 2; }));
    for (int i = 0; i < 4; ++i) {
        const auto [answer, chains] = getThrough("Hash", "/hashed");
        EXPECT_EQ(answer, "hello /hashed");
        EXPECT_EQ(chains, json::array({"ss", "Hash", "Sel"}));
    }
}

// Members chosen by "include-all-proxies", "use" with "filter",
// "exclude-filter" and "exclude-type"; a group left with none answers through
// COMPATIBLE, directly; a provider no group uses still has its proxies listed.
TEST_F(CoreGroups, MembersComeFromTheSelectionKeysOverNodesAndProviders) {
    auto &p = Peers::instance();
    ReferenceServer *ss = p.ss("aes-128-gcm");
    ReferenceServer *trojan = p.trojan();
    ASSERT_TRUE(ss && trojan);
    const json served{
        {"proxies", json::array({ssNode("🇭🇰 HK 01", ss->port()), trojanNode("🇯🇵 JP 01", trojan->port()),
                                 ssNode("🇺🇸 US 01", 9)})}};
    origin.setDocument("/web.yaml", QByteArray::fromStdString(served.dump()));
    origin.setDocument("/spare.yaml", QByteArray::fromStdString(
                                          json{{"proxies", json::array({ssNode("spare 01", 9)})}}.dump()));
    const auto provider = [&](const char *path, const char *file) {
        return json{{"type", "http"}, {"url", url(path).toStdString()}, {"path", file}};
    };
    const QByteArray secret = "a secret of some length";
    setUp({{"proxies", json::array({ssNode("own ss", ss->port())})},
           {"external-controller", "127.0.0.1:0"},
           {"secret", secret.toStdString()},
           {"proxy-providers",
            {{"web", provider("/web.yaml", "providers/web.yaml")},
             {"spare", provider("/spare.yaml", "providers/spare.yaml")}}},
           {"proxy-groups",
            json::array(
                {{{"name", "Sel"}, {"type", "select"}, {"proxies", {"Auto", "HK", "NoTrojan", "Empty"}}},
                 {{"name", "Auto"},
                  {"type", "url-test"},
                  {"include-all-proxies", true},
                  {"use", {"web"}},
                  {"exclude-filter", "US"},
                  {"url", url("/auto").toStdString()},
                  {"timeout", 1000}},
                 {{"name", "HK"}, {"type", "select"}, {"use", {"web"}}, {"filter", "(?i)hk|香港"}},
                 {{"name", "NoTrojan"}, {"type", "select"}, {"use", {"web"}}, {"exclude-type", "trojan"}},
                 {{"name", "Empty"},
                  {"type", "select"},
                  {"include-all-proxies", true},
                  {"filter", "nothing"}}})},
           {"rules", {"MATCH,Sel"}}});
    ASSERT_TRUE(waitUntil([&] {
        return logsWith("provider \"web\" downloaded") > 0 && logsWith("provider \"spare\" downloaded") > 0;
    }));

    const json all = proxies();
    EXPECT_EQ(all["Auto"]["all"], json::array({"own ss", "🇭🇰 HK 01", "🇯🇵 JP 01"}));
    EXPECT_EQ(all["HK"]["all"], json::array({"🇭🇰 HK 01"}));
    EXPECT_EQ(all["NoTrojan"]["all"], json::array({"🇭🇰 HK 01", "🇺🇸 US 01"}));
    EXPECT_EQ(all["Empty"]["all"], json::array({"COMPATIBLE"}));
    EXPECT_EQ(all["spare 01"]["type"], "Shadowsocks");
    // The dashboards' list of the provider no group uses holds its proxy too.
    const quint16 api = core.portFromLog(QStringLiteral("external controller listening at 127.0.0.1:"));
    ASSERT_NE(api, 0);
    QTcpSocket rest;
    rest.connectToHost(QHostAddress::LocalHost, api);
    ASSERT_TRUE(rest.waitForConnected(5000));
    rest.write("GET /providers/proxies/spare HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
               "\r\nConnection: close\r\n\r\n");
    const auto answer = runTask(readToEnd(&rest));
    ASSERT_TRUE(answer);
    const json spare = json::parse(body(*answer).toStdString(), nullptr, false);
    ASSERT_TRUE(spare.is_object()) << answer->toStdString();
    ASSERT_EQ(spare["proxies"].size(), 1u) << spare.dump();
    EXPECT_EQ(spare["proxies"][0]["name"], "spare 01");

    const auto [viaHk, hkChains] = getThrough("HK", "/through-hk");
    EXPECT_EQ(viaHk, "hello /through-hk");
    EXPECT_EQ(hkChains, json::array({"🇭🇰 HK 01", "HK", "Sel"}));
    const auto [viaEmpty, emptyChains] = getThrough("Empty", "/through-empty");
    EXPECT_EQ(viaEmpty, "hello /through-empty");
    EXPECT_EQ(emptyChains, json::array({"COMPATIBLE", "Empty", "Sel"}));
    EXPECT_TRUE(waitUntil([&] {
        return !proxies()["Auto"].value("now", "").empty() &&
               logsWith("health check of group \"Auto\": 3 of 3") > 0;
    }));
    const auto [viaAuto, autoChains] = getThrough("Auto", "/through-auto");
    EXPECT_EQ(viaAuto, "hello /through-auto");
}

// A vmess or vless node whose uuid is a plain text reaches a server that
// accepts the text's name-based UUID (version 5 in the all-zero namespace).
TEST_F(CoreGroups, AUserIdThatIsNoUuidIsMappedToItsNameBasedUuid) {
    auto &p = Peers::instance();
    // uuid5(00000000-0000-0000-0000-000000000000, "uuid"), worked out apart.
    const QString mapped = QStringLiteral("4d31b261-d04b-58b6-b080-f67c237786f3");
    ReferenceServer *vmess = p.v2ray("vmess", "tcp", false, mapped);
    ReferenceServer *vless = p.v2ray("vless", "tcp", false, mapped);
    ASSERT_TRUE(vmess && vless);
    const auto node = [](const char *name, const char *type, quint16 port) {
        json n{{"name", name}, {"type", type}, {"server", "127.0.0.1"}, {"port", port}, {"uuid", "uuid"}};
        if (std::string(type) == "vmess")
            n.update({{"alterId", 0}, {"cipher", "auto"}});
        return n;
    };
    setUp({{"proxies", json::array({node("vm", "vmess", vmess->port()), node("vl", "vless", vless->port())})},
           {"proxy-groups", json::array({{{"name", "Sel"}, {"type", "select"}, {"proxies", {"vm", "vl"}}}})},
           {"rules", {"MATCH,Sel"}}});
    for (const char *name : {"vm", "vl"}) {
        const auto [answer, chains] = getThrough(name, "/mapped");
        EXPECT_EQ(answer, "hello /mapped") << name;
        EXPECT_EQ(chains, json::array({name, "Sel"}));
    }
}
