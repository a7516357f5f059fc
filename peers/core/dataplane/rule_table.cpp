/*
 * Finds the first rule of an ordered list that a connection meets. The constructor files rules by
 * position, either into an index or into the list tried in turn; find() takes the lowest indexed
 * hit as a bound and tries only the unindexed rules before it. A search that reaches a rule
 * needing an address not yet looked up stops there, and the caller resumes from that position once
 * the address is known.
 */
#include "rule_table.h"

#include <algorithm>

namespace kerravo::corepeer {

RuleTable::RuleTable(std::vector<Rule> rules) : rules_(std::move(rules)) {
    QStringList patterns;
    const auto addPorts = [](PortIndex &index, const Rule &rule, int i) {
        for (const auto &[from, to] : rule.ports)
            index.add(from, to, i);
    };
    // A case ending in continue is answered by its index alone; one ending in break lands in
    // oneByOne_. Positions are added in rising order, which keeps oneByOne_ and addressRules_
    // sorted for the binary searches below.
    for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
        const Rule &rule = rules_[i];
        namesProcess_ = namesProcess_ || rule.namesProcess();
        switch (rule.kind) {
        case Rule::Kind::Domain:
            domains_.addExact(rule.payload, i);
            continue;
        case Rule::Kind::DomainSuffix:
            domains_.addSuffix(rule.payload, i);
            continue;
        case Rule::Kind::DomainKeyword:
            domains_.addKeyword(rule.payload, i);
            continue;
        case Rule::Kind::IpCidr:
            addresses_.add(rule.subnet, i);
            if (!rule.noResolve)
                addressRules_.push_back(i);
            continue;
        case Rule::Kind::SrcIpCidr:
            sources_.add(rule.subnet, i);
            continue;
        case Rule::Kind::DstPort:
            addPorts(destinationPorts_, rule, i);
            continue;
        case Rule::Kind::SrcPort:
            addPorts(sourcePorts_, rule, i);
            continue;
        case Rule::Kind::InPort:
            addPorts(inPorts_, rule, i);
            continue;
        case Rule::Kind::DomainRegex:
        case Rule::Kind::DomainWildcard:
            // The group keeps a pattern's own alternatives together once all are joined with |.
            patterns << QStringLiteral("(?:%1)").arg(patternOf(rule.regex));
            break;
        case Rule::Kind::GeoIp:
        case Rule::Kind::IpAsn:
        case Rule::Kind::IpSuffix:
        case Rule::Kind::RuleSet:
        case Rule::Kind::And:
        case Rule::Kind::Or:
        case Rule::Kind::Not:
        case Rule::Kind::SubRule:
            if (!rule.noResolve)
                addressRules_.push_back(i);
            break;
        default:
            break;
        }
        oneByOne_.push_back(i);
    }
    // A single pattern gains nothing from joining. If the joined one is invalid, the flag stays
    // false and each rule runs its own regex.
    if (patterns.size() > 1) {
        anyPattern_ = boundedRegex(patterns.join(QLatin1Char('|')));
        hasAnyPattern_ = anyPattern_.isValid();
    }
}

QStringList RuleTable::geoSiteCodes() const {
    QStringList codes;
    for (const Rule &rule : rules_)
        rule.geoSiteCodes(codes);
    codes.removeDuplicates();
    return codes;
}

int RuleTable::firstWantingAddress(int from, const MatchContext &context) const {
    const auto begin = std::lower_bound(addressRules_.begin(), addressRules_.end(), from);
    for (auto it = begin; it != addressRules_.end(); ++it)
        if (rules_[*it].wantsAddress(context))
            return *it;
    return static_cast<int>(rules_.size());
}

RuleTable::Step RuleTable::find(const RuleInput &input, const MatchContext &context, int from,
                                bool addressKnown, const Visit &visit) const {
    using Outcome = Step::Outcome;
    const int count = static_cast<int>(rules_.size());
    // Without a name there is nothing to look up, so the search must not stop for an address.
    if (input.host.isEmpty())
        addressKnown = true;
    const int lookUpAt = addressKnown ? count : firstWantingAddress(from, context);

    // The first indexed hit bounds the rules tried in turn.
    int best = count;
    const auto take = [&best, from](int at) {
        if (at >= from && at < best)
            best = at;
    };
    // The domain and port lookups take no start position, and a hit before `from` is dropped. So
    // `from` must be 0 or the position where an earlier search for this connection stopped, which
    // has already ruled out hits before it.
    take(domains_.lowest(input.host));
    if (!input.sourceIp.isNull())
        take(sources_.lowest(input.sourceIp, from));
    if (addressKnown && !input.ip.isNull())
        take(addresses_.lowest(input.ip, from));
    take(destinationPorts_.lowest(input.dest.port));
    take(sourcePorts_.lowest(input.dest.sourcePort));
    if (input.dest.inPort != 0)
        take(inPorts_.lowest(input.dest.inPort));

    // Take DOMAIN-REGEX at 0, GEOIP wanting the address at 1 and a DOMAIN-SUFFIX hit at 2: best is
    // 2 and lookUpAt 1, so only rule 0 is tried before NeedsAddress. Resumed from 1 with the
    // address known, the limit is 2: GEOIP is tried, and if it fails rule 2 matches.
    const int limit = std::min(best, lookUpAt);
    enum { unknown, none, some } patternHit = hasAnyPattern_ ? unknown : some;
    for (auto it = std::lower_bound(oneByOne_.begin(), oneByOne_.end(), from);
         it != oneByOne_.end() && *it < limit; ++it) {
        const Rule &rule = rules_[*it];
        if (rule.kind == Rule::Kind::DomainRegex || rule.kind == Rule::Kind::DomainWildcard) {
            if (patternHit == unknown)
                patternHit = !input.host.isEmpty() && anyPattern_.match(input.host).hasMatch() ? some : none;
            if (patternHit == none)
                continue;
        }
        const Use use = visit ? visit(rule) : Use::Try;
        if (use == Use::Defer)
            return {Outcome::Deferred, *it};
        if (use == Use::Try && rule.matches(input, context))
            return {Outcome::Matched, *it};
    }
    if (best < lookUpAt)
        return {Outcome::Matched, best};
    if (lookUpAt < count)
        return {Outcome::NeedsAddress, lookUpAt};
    return {Outcome::None, -1};
}

bool RuleTable::wantsAddress(const MatchContext &context) const {
    return firstWantingAddress(0, context) < static_cast<int>(rules_.size());
}

bool RuleTable::any(const RuleInput &input, const MatchContext &context) const {
    // Passing true for addressKnown rules out NeedsAddress, and the null visit rules out Deferred.
    return find(input, context, 0, true, nullptr).outcome == Step::Outcome::Matched;
}

} // namespace kerravo::corepeer
