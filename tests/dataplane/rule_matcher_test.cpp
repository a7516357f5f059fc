#include "dataplane/rule_matcher.h"

#include <gtest/gtest.h>

using namespace kerravo::corepeer;

namespace {
Destination dest(const QString &host, const QString &ip, quint16 port) {
    return Destination{host, QHostAddress(ip), port};
}
} // namespace

TEST(RuleMatcher, RuleLinesMatchTheirDestinations) {
    struct Case {
        const char *rule;
        Destination dest;
        bool matches;
    };
    const Case cases[] = {
        {"DOMAIN,Example.COM,P", dest("example.com.", "", 80), true},
        {"DOMAIN,example.com,P", dest("www.example.com", "", 80), false},
        {"DOMAIN-SUFFIX,example.com,P", dest("example.com", "", 80), true},
        {"DOMAIN-SUFFIX,example.com,P", dest("a.b.example.com", "", 80), true},
        {"DOMAIN-SUFFIX,example.com,P", dest("badexample.com", "", 80), false},
        {"DOMAIN-KEYWORD,ampl,P", dest("www.EXAMPLE.com", "", 80), true},
        {"DOMAIN-KEYWORD,ampl,P", dest("", "10.0.0.1", 80), false},
        {"IP-CIDR,10.0.0.0/8,P,no-resolve", dest("", "10.1.2.3", 80), true},
        {"IP-CIDR,10.0.0.0/8,P", dest("", "::ffff:10.1.2.3", 80), true},
        {"IP-CIDR,10.0.0.0/8,P", dest("", "11.0.0.1", 80), false},
        {"IP-CIDR,10.0.0.0/8,P", dest("ten.example", "", 80), false},
        {"IP-CIDR6,2001:db8::/32,P", dest("", "2001:db8::1", 443), true},
        {"IP-CIDR6,2001:db8::/32,P", dest("", "2001:db9::1", 443), false},
        {"DST-PORT,443,P", dest("x", "", 443), true},
        {"DST-PORT,8000-8080/22,P", dest("x", "", 8080), true},
        {"DST-PORT,8000-8080/22,P", dest("x", "", 22), true},
        {"DST-PORT,8000-8080/22,P", dest("x", "", 8081), false},
        {"MATCH,P", dest("", "1.1.1.1", 1), true},
        {"GEOIP,CN,P", dest("", "1.1.1.1", 1), false},
        {"GEOSITE,cn,P", dest("example.cn", "", 1), false},
    };
    for (const Case &c : cases) {
        const auto rule = Rule::parse(QString::fromLatin1(c.rule));
        ASSERT_TRUE(rule) << c.rule;
        EXPECT_EQ(rule->matches(c.dest, nullptr), c.matches) << c.rule << " " << c.dest.host.toStdString();
        EXPECT_EQ(rule->target, QStringLiteral("P")) << c.rule;
    }
}

TEST(RuleMatcher, UnreadableRulesAreRefused) {
    for (const char *line :
         {"DOMAIN,example.com", "IP-CIDR,10.0.0/33,P", "DST-PORT,99999,P", "DST-PORT,9-1,P", "MATCH", ""})
        EXPECT_FALSE(Rule::parse(QString::fromLatin1(line))) << line;
    // Rules this core cannot evaluate are read, so that they can be reported.
    const auto geo = Rule::parse(QStringLiteral("GEOSITE,cn,DIRECT,no-resolve"));
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->kind, Rule::Kind::Unsupported);
    EXPECT_TRUE(geo->noResolve);
}

TEST(RuleMatcher, OnlyAddressRulesWantTheAddress) {
    EXPECT_TRUE(Rule::parse("IP-CIDR,10.0.0.0/8,P")->wantsAddress(nullptr));
    EXPECT_FALSE(Rule::parse("IP-CIDR,10.0.0.0/8,P,no-resolve")->wantsAddress(nullptr));
    EXPECT_FALSE(Rule::parse("DOMAIN,a,P")->wantsAddress(nullptr));
}

TEST(RuleMatcher, RuleSetsMatchByBehaviour) {
    QString error;
    const auto domains =
        RuleSetData::build(RuleSetData::Behavior::Domain,
                           {"+.plus.test", ".dot.test", "*.star.test", "exact.test", "# note", ""}, error);
    ASSERT_TRUE(domains) << error.toStdString();
    EXPECT_EQ(domains->count(), 4);
    struct Case {
        const char *host;
        bool matches;
    };
    for (const Case c : {Case{"plus.test", true}, Case{"a.b.plus.test", true}, Case{"dot.test", false},
                         Case{"a.dot.test", true}, Case{"a.star.test", true}, Case{"a.b.star.test", false},
                         Case{"exact.test", true}, Case{"www.exact.test", false}})
        EXPECT_EQ(domains->matches(dest(c.host, "", 80)), c.matches) << c.host;

    const auto ranges =
        RuleSetData::build(RuleSetData::Behavior::IpCidr, {"192.168.0.0/16", "fd00::/8"}, error);
    ASSERT_TRUE(ranges);
    EXPECT_TRUE(ranges->wantsAddress());
    EXPECT_TRUE(ranges->matches(dest("", "192.168.4.4", 1)));
    EXPECT_FALSE(ranges->matches(dest("", "192.169.4.4", 1)));

    const auto classical =
        RuleSetData::build(RuleSetData::Behavior::Classical, {"DOMAIN-SUFFIX,c.test", "DST-PORT,25"}, error);
    ASSERT_TRUE(classical);
    EXPECT_TRUE(classical->matches(dest("x.c.test", "", 80)));
    EXPECT_TRUE(classical->matches(dest("other", "", 25)));
    EXPECT_FALSE(classical->matches(dest("other", "", 80)));

    EXPECT_FALSE(RuleSetData::build(RuleSetData::Behavior::IpCidr, {"not-a-range"}, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(RuleSetData::build(RuleSetData::Behavior::Classical, {"MATCH"}, error));
}
