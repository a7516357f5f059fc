/*
 * Pins how the core's configuration is read from JSON, what it falls back to and how it is written
 * again. Most cases go through two helpers, one for texts that must read and one for texts that
 * must fail with an exact message. Reading is lenient in places: null counts as a missing key,
 * fractions are cut off, and a damaged tun, dns or geox-url object falls back to its defaults
 * without spoiling its neighbours. Writing is strict, with a fixed key order and null for absent
 * values. Proxy groups, the route mode of Tun, the text form and the MD5 helper are covered beside
 * it.
 */
#include "models/clash_config.h"
#include "models/group.h"
#include "models/md5_hex.h"

#include <gtest/gtest.h>

using namespace kerravo;

namespace {
// A failed read marks the test as failed but still returns a default configuration, so the
// caller's next lines compare plain values instead of dereferencing an empty result.
ClashConfig readConfig(const char *text) {
    auto read = ClashConfig::fromJson(ordered_json::parse(text));
    EXPECT_TRUE(read) << read.error().toStdString();
    return read ? *read : ClashConfig{};
}
// Gives the message of a read that must fail. If the read succeeds after all, the empty text
// returned makes the caller's comparison fail as well.
QString readError(const char *text) {
    auto read = ClashConfig::fromJson(ordered_json::parse(text));
    EXPECT_FALSE(read);
    return read ? QString() : read.error();
}
} // namespace

TEST(ClashConfig, EmptyObjectReadsAsDefaults) {
    const ClashConfig c = readConfig("{}");
    EXPECT_EQ(c, ClashConfig{});
    EXPECT_EQ(c.mixedPort, 7890);
    EXPECT_EQ(c.socksPort + c.port + c.redirPort + c.tproxyPort, 0);
    EXPECT_EQ(c.mode, Mode::rule);
    EXPECT_EQ(c.logLevel, LogLevel::error);
    EXPECT_EQ(c.findProcessMode, FindProcessMode::always);
    EXPECT_EQ(c.keepAliveInterval, 30);
    EXPECT_TRUE(c.ipv6 && c.unifiedDelay && c.tcpConcurrent);
    EXPECT_FALSE(c.allowLan);
    EXPECT_EQ(c.externalController, ExternalControllerStatus::close);
    EXPECT_FALSE(c.globalUa);
    EXPECT_TRUE(c.proxyGroups.isEmpty() && c.rule.isEmpty() && c.hosts.isEmpty());
    // Null reads like a missing key.
    EXPECT_EQ(readConfig(R"({"mixed-port": null, "tun": null, "global-ua": null})"), ClashConfig{});
}

TEST(ClashConfig, IntegersTruncateAndWrongTypesFail) {
    // The fraction is cut off, not rounded: 7890.9 gives 7890.
    EXPECT_EQ(readConfig(R"({"mixed-port": 7890.9})").mixedPort, 7890);
    // Digits inside a text are not converted, so "7890" in quotes is an error.
    EXPECT_EQ(readError(R"({"mixed-port": "7890"})"),
              QStringLiteral("\"mixed-port\" must be a number, found a text"));
    // For a wrong element the message names the key of the list or map, not the position or inner
    // key: the 3 at index 1 is reported under "rule".
    EXPECT_EQ(readError(R"({"rule": ["MATCH,DIRECT", 3]})"),
              QStringLiteral("\"rule\" must be a text, found a number"));
    EXPECT_EQ(readError(R"({"hosts": {"a": 1}})"),
              QStringLiteral("\"hosts\" must be a text, found a number"));
}

// One bad value inside tun, dns or geox-url resets that whole object: "stack": "lwip" is unknown,
// so "enable": true beside it is lost too and the result equals Tun{}. The keys outside are
// untouched, as mixed-port 1234 shows.
TEST(ClashConfig, NestedTunDnsGeoFallBackAlone) {
    const ClashConfig c = readConfig(R"({"tun": {"enable": true, "stack": "lwip"}, "mixed-port": 1234,
        "dns": {"fallback-filter": {"geoip": "yes"}, "listen": "x"}, "geox-url": {"mmdb": 5}})");
    EXPECT_EQ(c.tun, Tun{});
    EXPECT_EQ(c.tun.device, QStringLiteral("Kerravo"));
    EXPECT_EQ(c.tun.dnsHijack, QStringList{QStringLiteral("any:53")});
    EXPECT_EQ(c.dns, Dns{});
    EXPECT_EQ(c.geoXUrl, GeoXUrl{});
    EXPECT_EQ(c.mixedPort, 1234);
    // The fallback works inside an object only. A tun that is no object at all fails the whole
    // configuration.
    EXPECT_EQ(readError(R"({"tun": "on"})"), QStringLiteral("\"tun\" must be an object, found a text"));
    // A null pointer stands for a key that is not there and gives the defaults. The cast gives the
    // null pointer its JSON type.
    EXPECT_EQ(Tun::safeReadJson(static_cast<const ordered_json *>(nullptr)), Tun{});
}

TEST(ClashConfig, EnumTextsAndErrors) {
    // An unknown text for this key reads as always without an error, unlike mode below, where an
    // unknown text fails the read.
    EXPECT_EQ(readConfig(R"({"find-process-mode": "strict"})").findProcessMode, FindProcessMode::always);
    EXPECT_EQ(readConfig(R"({"find-process-mode": "off"})").findProcessMode, FindProcessMode::off);
    EXPECT_EQ(readError(R"({"mode": "script"})"),
              QStringLiteral("`script`is not one of the supported values: rule, global, direct"));
    EXPECT_EQ(readConfig(R"({"external-controller": "127.0.0.1:9090"})").externalController,
              ExternalControllerStatus::open);
    // The first supported value is the empty text that stands for close, which is why the list in
    // the message begins with a comma.
    EXPECT_EQ(readError(R"({"external-controller": "127.0.0.1:9091"})"),
              QStringLiteral("`127.0.0.1:9091`is not one of the supported values: , 127.0.0.1:9090"));
    EXPECT_EQ(readConfig(R"({"dns": {"enhanced-mode": "redir-host"}})").dns.enhancedMode, DnsMode::redirHost);
}

// The order is part of what is tested. ordered_json keeps the keys as they were inserted, whereas
// plain json would sort them and could not show a change of order.
TEST(ClashConfig, WritesEveryKeyInOrder) {
    const ordered_json j = ClashConfig{}.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected{"mixed-port",
                                            "socks-port",
                                            "port",
                                            "redir-port",
                                            "tproxy-port",
                                            "mode",
                                            "allow-lan",
                                            "log-level",
                                            "ipv6",
                                            "find-process-mode",
                                            "keep-alive-interval",
                                            "unified-delay",
                                            "tcp-concurrent",
                                            "tun",
                                            "dns",
                                            "geox-url",
                                            "geodata-loader",
                                            "proxy-groups",
                                            "rule",
                                            "global-ua",
                                            "external-controller",
                                            "hosts"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(j["global-ua"].is_null());
    EXPECT_EQ(j["external-controller"], "");
    EXPECT_EQ(j["rule"], ordered_json::array());
    EXPECT_EQ(j["dns"]["enhanced-mode"], "fake-ip");
    // Looks at the first key of the default policy, so the order inside this nested map counts
    // too.
    EXPECT_EQ(j["dns"]["nameserver-policy"].begin().key(), "www.baidu.com");
}

// A configured group spells its type as "url-test", while a reported Group spells the same value
// "URLTest". The key "expected-filter" fills excludeFilter, so "HK" must be found there.
TEST(ProxyGroup, TypeUsesTheCoreTextsBothWays) {
    auto read = ProxyGroup::fromJson(json::parse(R"({"name": "auto", "type": "url-test", "interval": 300.5,
        "expected-filter": "HK", "expected-status": "200/302"})"));
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->type, GroupType::URLTest);
    EXPECT_EQ(read->interval, 300);
    EXPECT_EQ(read->excludeFilter, QStringLiteral("HK"));
    // The status keeps the JSON kind it came with: a text such as "200/302" stays a text, and a
    // number is accepted as well.
    EXPECT_EQ(read->expectedStatus, "200/302");
    const ordered_json written = read->toJson();
    EXPECT_EQ(written["type"], "url-test");
    EXPECT_TRUE(written["proxies"].is_null());
    // The written form holds nulls for absent members, here proxies, so reading it again also
    // proves that null and a missing key give the same record.
    auto again = ProxyGroup::fromJson(written);
    ASSERT_TRUE(again) << again.error().toStdString();
    EXPECT_EQ(*again, *read);

    // The texts are matched with their case: "Select" is refused although "select" is known.
    const auto wrongCase = ProxyGroup::fromJson(json::parse(R"({"name": "g", "type": "Select"})"));
    EXPECT_EQ(wrongCase.error(),
              QStringLiteral("`Select`is not one of the supported values: select, url-test, "
                             "fallback, load-balance, relay"));
    // A missing type has a message of its own, apart from the one for an unknown text.
    const auto noType = ProxyGroup::fromJson(json::parse(R"({"name": "g"})"));
    EXPECT_EQ(noType.error(), QStringLiteral("A value must be provided. Supported values: select, url-test, "
                                             "fallback, load-balance, relay"));
    EXPECT_FALSE(ProxyGroup::fromJson(json::parse(R"({"type": "select"})")));
}

TEST(Tun, ForRouteModeTurnsAutoRouteOnAndClearsAddresses) {
    Tun tun;
    tun.enable = true;
    tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
    for (const RouteMode mode : {RouteMode::bypassPrivate, RouteMode::config}) {
        const Tun out = tun.forRouteMode(mode);
        EXPECT_TRUE(out.autoRoute);
        EXPECT_TRUE(out.routeAddress.isEmpty());
        EXPECT_TRUE(out.enable);
        EXPECT_EQ(out.device, tun.device);
    }
}

// The text form uses member and enumerator names, such as mixedPort and DnsMode.fakeIp, where the
// JSON has "mixed-port" and "fake-ip". An absent value shows as null.
TEST(ClashConfig, TextFormShowsEnumsAndNulls) {
    const QString text = ClashConfig{}.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("ClashConfig(mixedPort: 7890, socksPort: 0,")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("mode: Mode.rule")));
    EXPECT_TRUE(text.contains(QStringLiteral("tun: Tun(enable: false, device: Kerravo,")));
    EXPECT_TRUE(text.contains(QStringLiteral("globalUa: null")));
    EXPECT_TRUE(text.contains(QStringLiteral("enhancedMode: DnsMode.fakeIp")));
}

TEST(Md5Hex, DigestOfUtf8Bytes) {
    // A null text has no bytes, so it gives the digest of empty input.
    EXPECT_EQ(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

// Without simdjson's header in sight: the plain readers of the report records
// must still be callable with nlohmann values.
TEST(Group, ReadsFromPlainJsonAlone) {
    // The group's type must be one of the known texts, here in the spelling of the reports. A
    // member's type is kept as free text, and both now values may be missing.
    const auto group = Group::fromJson(json::parse(R"({"name": "g", "type": "Fallback", "all": [{"name": "a",
        "type": "Direct"}]})"));
    ASSERT_TRUE(group) << group.error().toStdString();
    EXPECT_EQ(group->type, GroupType::Fallback);
    EXPECT_EQ(group->all.size(), 1);
}
