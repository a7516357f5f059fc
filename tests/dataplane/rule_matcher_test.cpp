/*
 * Exercises the rule engine from single lines up to whole lists: lines of text are parsed into
 * rules, asked whether they match a made-up destination, then gathered into rule sets and into an
 * ordered table. The two helpers build those destinations, one with only host, address and port,
 * the other also with source, inbound port, network and process. Most tests are tables of cases
 * run through one loop. The table tests go further and check the index that a search returns,
 * since the first matching rule must win however it is found, and a search may stop for an address
 * and be resumed.
 */
#include "dataplane/rule_matcher.h"
#include "dataplane/rule_table.h"

#include <gtest/gtest.h>

using namespace kerravo::corepeer;

namespace {
// An empty `ip` gives a null QHostAddress, which stands for a name not yet looked up; an empty
// `host` stands for a connection made straight to an address. Source, inbound port, network and
// process keep the defaults of Destination.
Destination dest(const QString &host, const QString &ip, quint16 port) {
    return Destination{host, QHostAddress(ip), port};
}
} // namespace

// Covers rules that look at the destination alone. Matching a name ignores case and a trailing
// dot, so `Example.COM` matches `example.com.`, and a suffix counts only at a label border, so
// `badexample.com` is not under `example.com`.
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
        {"IP-SUFFIX,0.0.0.2/8,P,no-resolve", dest("", "10.1.1.2", 80), true},
        {"IP-SUFFIX,0.0.0.2/8,P", dest("", "::ffff:10.1.1.2", 80), true},
        {"IP-SUFFIX,0.0.0.2/8,P", dest("", "10.1.2.1", 80), false},
        {"IP-SUFFIX,0.0.0.2/8,P", dest("", "::2", 80), false},
        {"IP-SUFFIX,1.2.3.4/4,P", dest("", "9.9.9.20", 80), true}, // 0x14 ends in 0100 as 4 does
        {"IP-SUFFIX,1.2.3.4/4,P", dest("", "9.9.9.5", 80), false},
        {"IP-SUFFIX,1.2.3.4/0,P", dest("", "8.8.8.8", 80), true},
        {"IP-SUFFIX,1.2.3.4,P", dest("", "1.2.3.4", 80), true},
        {"IP-SUFFIX,1.2.3.4,P", dest("", "2.2.3.4", 80), false},
        {"IP-SUFFIX,::1:2/32,P", dest("", "2001:db8::1:2", 80), true},
        {"IP-SUFFIX,::1:2/32,P", dest("", "2001:db8::2:2", 80), false},
        {"IP-SUFFIX,0.0.0.2/8,P", dest("two.example", "", 80), false},
        {"MATCH,P", dest("", "1.1.1.1", 1), true},
        {"GEOIP,CN,P", dest("", "1.1.1.1", 1), false},
        {"GEOSITE,cn,P", dest("example.cn", "", 1), false},
    };
    for (const Case &c : cases) {
        const auto rule = Rule::parse(QString::fromLatin1(c.rule));
        // Has to be an ASSERT, because the lines below dereference the parsed rule. The EXPECTs
        // after it let the remaining cases run on after a mismatch.
        ASSERT_TRUE(rule) << c.rule;
        // The null second argument leaves the rule without outside data, which is why the GEOIP
        // and GEOSITE rows expect no match rather than an error.
        EXPECT_EQ(rule->matches(c.dest, nullptr), c.matches) << c.rule << " " << c.dest.host.toStdString();
        EXPECT_EQ(rule->target, QStringLiteral("P")) << c.rule;
    }
}

TEST(RuleMatcher, UnreadableRulesAreRefused) {
    // The lines fail for different reasons: a missing target or value, a prefix longer than its
    // family allows (33 for IPv4, 129 for IPv6), a reversed range such as 9-1, or a number out of
    // range, as 4294967296 is one more than 32 bits hold. In logic rules one bad member spoils the
    // whole line, NOT takes a single member, and neither MATCH nor SUB-RULE may stand inside.
    for (const char *line : {"DOMAIN,example.com",
                             "IP-CIDR,10.0.0/33,P",
                             "DST-PORT,99999,P",
                             "DST-PORT,9-1,P",
                             "MATCH",
                             "",
                             "NETWORK,icmp,P",
                             "DOMAIN-REGEX,(unclosed,P",
                             "SRC-IP-CIDR,nowhere,P",
                             "SRC-PORT,70000,P",
                             "IN-PORT,a,P",
                             "AND,(DOMAIN,a),P",
                             "AND,((DOMAIN,a),DOMAIN),P",
                             "AND,(()),P",
                             "AND,((MATCH)),P",
                             "NOT,((DOMAIN,a),(DOMAIN,b)),P",
                             "OR,((DOMAIN,a),(IP-CIDR,bad)),P",
                             "GEOSITE,,P",
                             "IP-ASN,cloudflare,P",
                             "IP-ASN,AS,P",
                             "IP-ASN,0,P",
                             "IP-ASN,-5,P",
                             "SRC-IP-ASN,99999999999,P",
                             "SRC-GEOIP,,P",
                             "IP-SUFFIX,1.2.3.4/33,P",
                             "IP-SUFFIX,::1/129,P",
                             "IP-SUFFIX,nowhere/8,P",
                             "SRC-IP-SUFFIX,1.2.3.4/-1,P",
                             "UID,-1,P",
                             "UID,5-1,P",
                             "UID,4294967296,P",
                             "UID,,P",
                             "IN-TYPE,FTP,P",
                             "IN-TYPE,SOCKS/FTP,P",
                             "IN-TYPE,,P",
                             "IN-NAME,,P",
                             "PROCESS-NAME-REGEX,(open,P",
                             "PROCESS-PATH-REGEX,,P",
                             "PROCESS-NAME-WILDCARD,,P",
                             "SUB-RULE,NETWORK,tcp",
                             "SUB-RULE,(MATCH),s",
                             "SUB-RULE,(NETWORK,icmp),s",
                             "AND,((SUB-RULE,(NETWORK,tcp))),P"})
        EXPECT_FALSE(Rule::parse(QString::fromLatin1(line))) << line;
    // Rules this core cannot evaluate are read, so that they can be reported.
    const auto dscp = Rule::parse(QStringLiteral("DSCP,4,DIRECT,no-resolve"));
    ASSERT_TRUE(dscp);
    // An unsupported type differs from a malformed line: it still yields a rule, with its options
    // read, and carries the explanation in `notice`. Callers therefore cannot take a successful
    // parse to mean that the rule can be evaluated.
    EXPECT_EQ(dscp->kind, Rule::Kind::Unsupported);
    EXPECT_TRUE(dscp->noResolve);
    EXPECT_TRUE(dscp->notice.contains(QLatin1String("DSCP")));
    // One inside a logic rule makes the logic rule say so.
    EXPECT_TRUE(Rule::parse("OR,((DSCP,1),(DOMAIN,a)),P")->notice.contains(QLatin1String("DSCP")));
}

// `wantsAddress` decides where a search over unresolved names has to pause. An address rule says
// yes unless it is marked no-resolve, and a domain rule says no, so it never costs a look-up.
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
    // Six entries go in and four count: the line starting with `#` and the empty one are dropped
    // without making the build fail.
    EXPECT_EQ(domains->count(), 4);
    struct Case {
        const char *host;
        bool matches;
    };
    // The prefixes differ in reach. `+.` takes the bare name and names below it at any depth, a
    // leading dot takes names below but not the bare one, and `*.` stands for exactly one label,
    // so `a.star.test` matches and `a.b.star.test` does not. An entry without a prefix matches
    // only itself.
    for (const Case c : {Case{"plus.test", true}, Case{"a.b.plus.test", true}, Case{"dot.test", false},
                         Case{"a.dot.test", true}, Case{"a.star.test", true}, Case{"a.b.star.test", false},
                         Case{"exact.test", true}, Case{"www.exact.test", false}})
        EXPECT_EQ(domains->matches(dest(c.host, "", 80)), c.matches) << c.host;

    const auto ranges =
        RuleSetData::build(RuleSetData::Behavior::IpCidr, {"192.168.0.0/16", "fd00::/8"}, error);
    ASSERT_TRUE(ranges);
    // A set of ranges reports that it wants the address just as a single IP-CIDR rule does,
    // although its entries are bare ranges with no rule type before them.
    EXPECT_TRUE(ranges->wantsAddress());
    EXPECT_TRUE(ranges->matches(dest("", "192.168.4.4", 1)));
    EXPECT_FALSE(ranges->matches(dest("", "192.169.4.4", 1)));

    // Classical entries are rule lines without a target, and one matching entry is enough:
    // `x.c.test` on port 80 matches by its suffix, `other` on port 25 by its port, and `other` on
    // port 80 by neither.
    const auto classical =
        RuleSetData::build(RuleSetData::Behavior::Classical, {"DOMAIN-SUFFIX,c.test", "DST-PORT,25"}, error);
    ASSERT_TRUE(classical);
    EXPECT_TRUE(classical->matches(dest("x.c.test", "", 80)));
    EXPECT_TRUE(classical->matches(dest("other", "", 25)));
    EXPECT_FALSE(classical->matches(dest("other", "", 80)));

    // An unreadable entry makes the build return nothing and leave the reason in `error`. MATCH is
    // refused as an entry too, though it is a valid rule in a list of its own.
    EXPECT_FALSE(RuleSetData::build(RuleSetData::Behavior::IpCidr, {"not-a-range"}, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(RuleSetData::build(RuleSetData::Behavior::Classical, {"MATCH"}, error));
}

namespace {
// Mind the order of the trailing numbers: the source port comes first, then the inbound port,
// which is 7890 when left out. An inbound port of 0 stands for traffic that came through no
// listener, and an empty `process` for an unknown program.
Destination from(const QString &host, const QString &ip, quint16 port, const QString &source,
                 quint16 sourcePort, quint16 inPort = 7890, Network network = Network::Tcp,
                 const QString &process = {}, const QString &processPath = {}) {
    Destination d{host, QHostAddress(ip), port};
    d.sourceIp = QHostAddress(source);
    d.sourcePort = sourcePort;
    d.inPort = inPort;
    d.network = network;
    d.process = process;
    d.processPath = processPath;
    return d;
}
} // namespace

TEST(RuleMatcher, EveryRuleTypeMatchesAsWrittenAlsoInsideLogicRules) {
    struct Case {
        const char *rule;
        Destination dest;
        bool matches;
    };
    const Destination web = from("www.re42.lab", "", 443, "192.168.1.20", 50000);
    const Case cases[] = {
        {"DOMAIN-REGEX,^www\\.re[0-9]+\\.lab$,P", web, true},
        {"DOMAIN-REGEX,^re[0-9]+\\.lab$,P", web, false},
        {"DOMAIN-REGEX,RE42,P", web, false}, // names compare in lower case
        {"DOMAIN-REGEX,.*,P", from("", "10.0.0.1", 80, "127.0.0.1", 1), false},
        // A pattern that would backtrack for ages gives up, unmatched.
        {"DOMAIN-REGEX,^(a+)+$,P", from(QString(60, QLatin1Char('a')) + "!", "", 80, "127.0.0.1", 1), false},
        {"DOMAIN-WILDCARD,*.re42.lab,P", web, true},
        {"DOMAIN-WILDCARD,*.re42.lab,P", from("re42.lab", "", 1, "127.0.0.1", 1), false},
        {"DOMAIN-WILDCARD,www.re??.lab,P", web, true},
        {"DOMAIN-WILDCARD,www.re?.lab,P", web, false},
        {"DOMAIN-WILDCARD,*.lab,P", web, true},  // "*" crosses dots
        {"DOMAIN-WILDCARD,w+w.*,P", web, false}, // the rest is literal
        {"SRC-IP-CIDR,192.168.0.0/16,P", web, true},
        {"SRC-IP-CIDR,192.168.0.0/16,P", from("x", "", 1, "::ffff:192.168.9.9", 1), true},
        {"SRC-IP-CIDR,10.0.0.0/8,P", web, false},
        {"SRC-PORT,49000-50000,P", web, true},
        {"SRC-PORT,443,P", web, false},
        {"IN-PORT,7890,P", web, true},
        {"IN-PORT,7891/7892,P", web, false},
        {"IN-PORT,1-65535,P", from("x", "", 1, "127.0.0.1", 1, 0), false}, // no listener (TUN)
        {"NETWORK,TCP,P", web, true},
        {"NETWORK,udp,P", web, false},
        {"NETWORK,udp,P", from("x", "", 53, "127.0.0.1", 1, 0, Network::Udp), true},
        {"PROCESS-NAME,curl,P", from("x", "", 1, "127.0.0.1", 1, 1, Network::Tcp, "curl", "/usr/bin/curl"),
         true},
        {"PROCESS-NAME,curl,P", from("x", "", 1, "127.0.0.1", 1, 1, Network::Tcp, "wget", "/usr/bin/wget"),
         false},
        {"PROCESS-NAME,curl,P", web, false},
        {"PROCESS-PATH,/usr/bin/curl,P",
         from("x", "", 1, "127.0.0.1", 1, 1, Network::Tcp, "curl", "/usr/bin/curl"), true},
        {"PROCESS-PATH,curl,P", from("x", "", 1, "127.0.0.1", 1, 1, Network::Tcp, "curl", "/usr/bin/curl"),
         false},
        {"AND,((DOMAIN-SUFFIX,lab),(DST-PORT,443)),P", web, true},
        {"AND,((DOMAIN-SUFFIX,lab),(DST-PORT,80)),P", web, false},
        {"OR,((DOMAIN,nope.lab),(SRC-PORT,50000)),P", web, true},
        {"OR,((DOMAIN,nope.lab),(NETWORK,udp)),P", web, false},
        {"NOT,((DOMAIN-KEYWORD,re42)),P", web, false},
        {"NOT,((NETWORK,udp)),P", web, true},
        {"AND,((NOT,((NETWORK,udp))),(OR,((IN-PORT,1),(AND,((SRC-IP-CIDR,192.168.1.0/"
         "24),(DOMAIN-REGEX,re4)))))),P",
         web, true},
        {"AND,((NOT,((NETWORK,udp))),(OR,((IN-PORT,1),(AND,((SRC-IP-CIDR,192.168.2.0/"
         "24),(DOMAIN-REGEX,re4)))))),P",
         web, false},
        {"AND,((IP-CIDR,10.0.0.0/8),(DST-PORT,80)),P", from("", "10.1.1.1", 80, "127.0.0.1", 1), true},
        {"NOT,((IP-CIDR,10.0.0.0/8)),P", from("", "11.1.1.1", 80, "127.0.0.1", 1), true},
        {"GEOSITE,testsite,P", web, false}, // no geosite data given
    };
    for (const Case &c : cases) {
        const auto rule = Rule::parse(QString::fromLatin1(c.rule));
        ASSERT_TRUE(rule) << c.rule;
        EXPECT_EQ(rule->matches(c.dest, nullptr), c.matches) << c.rule << " " << c.dest.host.toStdString();
        // For logic rules this also proves that the target is taken after the closing parenthesis,
        // although the members have commas of their own.
        EXPECT_EQ(rule->target, QStringLiteral("P")) << c.rule;
    }
    // Both questions are passed down to the members: a logic rule names a process or wants an
    // address as soon as a member does, and a no-resolve on the member inside is respected.
    EXPECT_TRUE(Rule::parse("AND,((PROCESS-NAME,x),(DOMAIN,a)),P")->namesProcess());
    EXPECT_FALSE(Rule::parse("AND,((DOMAIN,x),(DOMAIN,a)),P")->namesProcess());
    EXPECT_TRUE(Rule::parse("NOT,((IP-CIDR,10.0.0.0/8)),P")->wantsAddress(nullptr));
    EXPECT_FALSE(Rule::parse("NOT,((IP-CIDR,10.0.0.0/8,no-resolve)),P")->wantsAddress(nullptr));
}

TEST(RuleMatcher, LogicRulesNestDeepButNotWithoutEnd) {
    // Wraps the domain rule from the inside out and adds the target once, at the very end:
    // `nested(1)` gives `NOT,((DOMAIN,deep.lab)),P`.
    const auto nested = [](int depth) {
        QString rule = QStringLiteral("DOMAIN,deep.lab");
        for (int i = 0; i < depth; ++i)
            rule = QStringLiteral("NOT,((%1))").arg(rule);
        return rule + QStringLiteral(",P");
    };
    // An even number of NOTs is the rule itself.
    const auto deepest = Rule::parse(nested(Rule::maxDepth));
    ASSERT_TRUE(deepest);
    // These two results hold only while `Rule::maxDepth` is even. With an odd limit the outermost
    // NOT would turn both around, so they have to be swapped if the constant changes that way.
    EXPECT_TRUE(deepest->matches(Destination{"deep.lab", QHostAddress(), 1}, nullptr));
    EXPECT_FALSE(deepest->matches(Destination{"other.lab", QHostAddress(), 1}, nullptr));
    // The limit itself is still accepted; a single level more is refused.
    EXPECT_FALSE(Rule::parse(nested(Rule::maxDepth + 1)));
    // A hostile line far deeper is refused as soon as it passes the limit.
    EXPECT_FALSE(Rule::parse(QString(QStringLiteral("AND,")) + QString(100000, QLatin1Char('(')) +
                             QString(100000, QLatin1Char(')')) + QStringLiteral(",P")));
}

TEST(RuleTable, FirstMatchOrderHoldsAcrossIndexedAndOtherRules) {
    // The position in this list is the index the cases expect, so inserting or moving a line means
    // renumbering them.
    std::vector<Rule> rules;
    for (const char *line : {
             "DOMAIN-REGEX,^early\\.,A",         // 0
             "DOMAIN-SUFFIX,suffix.lab,B",       // 1
             "DST-PORT,8443,C",                  // 2
             "DOMAIN,early.suffix.lab,D",        // 3
             "DOMAIN-KEYWORD,keyw,E",            // 4
             "SRC-IP-CIDR,10.9.0.0/16,F",        // 5
             "IP-CIDR,10.1.0.0/16,G,no-resolve", // 6
             "NETWORK,udp,H",                    // 7
             "IP-CIDR,10.2.0.0/16,I",            // 8: the first that wants the address
             "DOMAIN,late.lab,J",                // 9
             "IP-CIDR6,2001:db8::/32,K",         // 10
             "IP-CIDR,10.1.2.0/24,L",            // 11
             "MATCH,Z",                          // 12
         })
        rules.push_back(*Rule::parse(QString::fromLatin1(line)));
    const RuleTable table(std::move(rules));
    using Outcome = RuleTable::Step::Outcome;
    // `from` is the index where the search starts and `addressKnown` tells whether rules wanting
    // an address may be decided. For NeedsAddress, `index` is the rule that asked, and the value
    // to pass as `from` when resuming.
    struct Case {
        Destination dest;
        bool addressKnown;
        int from;
        Outcome outcome;
        int index;
    };
    const Case cases[] = {
        {from("early.suffix.lab", "", 80, "127.0.0.1", 1), false, 0, Outcome::Matched, 0},
        {from("x.suffix.lab", "", 8443, "127.0.0.1", 1), false, 0, Outcome::Matched, 1},
        {from("a.keyw.lab", "", 8443, "127.0.0.1", 1), false, 0, Outcome::Matched, 2},
        {from("a.keyw.lab", "", 80, "127.0.0.1", 1), false, 0, Outcome::Matched, 4},
        {from("a.keyw.lab", "", 80, "10.9.1.1", 1), false, 0, Outcome::Matched, 4},
        {from("other.lab", "", 80, "10.9.1.1", 1), false, 0, Outcome::Matched, 5},
        {from("", "10.1.2.3", 80, "127.0.0.1", 1), true, 0, Outcome::Matched, 6},
        {from("", "10.2.2.3", 80, "127.0.0.1", 1, 0, Network::Udp), true, 0, Outcome::Matched, 7},
        // A name stops before the first rule that wants its address...
        {from("late.lab", "", 80, "127.0.0.1", 1), false, 0, Outcome::NeedsAddress, 8},
        // ...and goes on from there once it was looked up.
        {from("late.lab", "10.200.0.1", 80, "127.0.0.1", 1), true, 8, Outcome::Matched, 9},
        {from("late.lab", "10.2.0.1", 80, "127.0.0.1", 1), true, 8, Outcome::Matched, 8},
        // A no-resolve range before that point matched nothing then, and not after.
        {from("late.lab", "10.1.2.9", 80, "127.0.0.1", 1), true, 8, Outcome::Matched, 9},
        {from("else.lab", "10.1.2.9", 80, "127.0.0.1", 1), true, 8, Outcome::Matched, 11},
        {from("", "2001:db8::5", 80, "127.0.0.1", 1), true, 0, Outcome::Matched, 10},
        {from("", "10.3.0.1", 80, "127.0.0.1", 1), true, 0, Outcome::Matched, 12},
    };
    for (const Case &c : cases) {
        // The null last argument means that no callback steers the search, so rules are simply
        // tried.
        const RuleTable::Step step =
            table.find(RuleInput(c.dest), MatchContext{}, c.from, c.addressKnown, nullptr);
        EXPECT_EQ(step.outcome, c.outcome)
            << c.dest.host.toStdString() << " " << c.dest.ip.toString().toStdString();
        EXPECT_EQ(step.index, c.index)
            << c.dest.host.toStdString() << " " << c.dest.ip.toString().toStdString();
    }
    // The caller may pass a rule tried in turn by, or stop at it.
    const Destination early = from("early.suffix.lab", "", 80, "127.0.0.1", 1);
    const auto passRegexes = [](const Rule &r) {
        return r.kind == Rule::Kind::DomainRegex ? RuleTable::Use::Pass : RuleTable::Use::Try;
    };
    // With the regex at 0 passed by, the next rule in order that fits is the suffix at 1, not the
    // exact name at 3.
    EXPECT_EQ(table.find(RuleInput(early), MatchContext{}, 0, false, passRegexes).index, 1);
    const auto deferRegexes = [](const Rule &r) {
        return r.kind == Rule::Kind::DomainRegex ? RuleTable::Use::Defer : RuleTable::Use::Try;
    };
    // Defer differs from Pass in that the search ends there: the suffix rule at 1 would match, but
    // must not be returned ahead of an undecided rule 0.
    EXPECT_EQ(table.find(RuleInput(early), MatchContext{}, 0, false, deferRegexes).outcome,
              Outcome::Deferred);
}

TEST(RuleMatcher, ClassicalProvidersHoldEveryRuleType) {
    QString error;
    const auto classical =
        RuleSetData::build(RuleSetData::Behavior::Classical,
                           {"DOMAIN-REGEX,^r[0-9]\\.lab$", "DOMAIN-WILDCARD,*.w.lab", "SRC-PORT,4000",
                            "AND,((NETWORK,udp),(DST-PORT,53))", "NOT,((DOMAIN-SUFFIX,lab))",
                            "PROCESS-NAME,curl", "IN-PORT,7000"},
                           error);
    ASSERT_TRUE(classical) << error.toStdString();
    // One PROCESS-NAME entry among the seven is enough for the set to say that it needs the
    // process.
    EXPECT_TRUE(classical->namesProcess());
    EXPECT_TRUE(classical->notice().isEmpty());
    // A line of a type this core does not read is kept, and the provider says so.
    const auto partly =
        RuleSetData::build(RuleSetData::Behavior::Classical, {"DOMAIN,a.lab", "DSCP,4"}, error);
    ASSERT_TRUE(partly);
    EXPECT_TRUE(partly->notice().contains(QLatin1String("DSCP")));
    struct Case {
        Destination dest;
        bool matches;
    };
    // The entry `NOT,((DOMAIN-SUFFIX,lab))` matches any host outside `lab`, so the other rows stay
    // inside it to let their own entry decide. Port 53 matches over UDP but not TCP, as the AND
    // needs both members, and `rr.lab` fails because the regex wants a digit after the `r`.
    const Case cases[] = {
        {from("r1.lab", "", 80, "127.0.0.1", 1), true},
        {from("a.w.lab", "", 80, "127.0.0.1", 1), true},
        {from("a.lab", "", 80, "127.0.0.1", 4000), true},
        {from("a.lab", "", 53, "127.0.0.1", 1, 1, Network::Udp), true},
        {from("a.lab", "", 53, "127.0.0.1", 1), false},
        {from("a.example", "", 80, "127.0.0.1", 1), true},
        {from("a.lab", "", 80, "127.0.0.1", 1, 1, Network::Tcp, "curl", "/usr/bin/curl"), true},
        {from("a.lab", "", 80, "127.0.0.1", 1, 7000), true},
        {from("rr.lab", "", 80, "127.0.0.1", 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classical->matches(c.dest), c.matches) << c.dest.host.toStdString() << ":" << c.dest.port;
}

// Regular expressions and wildcards are first tried all at once; each keeps
// its place among the other rules, also when they cannot be put together.
TEST(RuleTable, PatternRulesKeepTheirPlace) {
    struct Case {
        const char *host;
        int index;
    };
    // In the first list hosts ending in `.lab` also satisfy `b$`, so `z.x.lab` and `q.w.lab` show
    // that the suffix at 1 and the wildcard at 2 win over the later regex at 3. `a.w.lab` gives 2
    // because `^a[0-9]` finds a dot where it needs a digit.
    const std::vector<std::pair<QStringList, std::vector<Case>>> lists{
        {{"DOMAIN-REGEX,^a[0-9],A", "DOMAIN-SUFFIX,x.lab,B", "DOMAIN-WILDCARD,*.w.lab,C", "DOMAIN-REGEX,b$,D",
          "MATCH,E"},
         {{"a1.x.lab", 0}, {"z.x.lab", 1}, {"q.w.lab", 2}, {"a.w.lab", 2}, {"ab", 3}, {"zz", 4}, {"a1", 0}}},
        // Two groups of one name cannot be one pattern: each is tried alone.
        {{"DOMAIN-REGEX,(?<n>a)x,A", "DOMAIN-REGEX,(?<n>b)y,B", "MATCH,C"},
         {{"ax.lab", 0}, {"by.lab", 1}, {"cz.lab", 2}}},
    };
    for (const auto &[lines, cases] : lists) {
        std::vector<Rule> rules;
        // The parse result is dereferenced unchecked, so lines added to these lists must be
        // readable rules.
        for (const QString &line : lines)
            rules.push_back(*Rule::parse(line));
        const RuleTable table(std::move(rules));
        for (const Case &c : cases) {
            const Destination d = from(QString::fromLatin1(c.host), "", 80, "127.0.0.1", 1);
            // The address is declared known although it is null; these lists hold no address
            // rules, so the search runs from 0 to its match without pausing.
            EXPECT_EQ(table.find(RuleInput(d), MatchContext{}, 0, true, nullptr).index, c.index) << c.host;
        }
    }
}
