#pragma once

#include "rule_index.h"
#include "rule_matcher.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <vector>

namespace kerravo::corepeer {

// A list of rules matched first-match in their order, at a cost that stays
// flat as the list grows: the domain, address, source-address and port rules
// are found through indexes by position, and only the other rules placed
// before the first indexed hit are tried one by one. Read-only once built, so any
// thread may match against it.
class RuleTable {
public:
    RuleTable() = default;
    explicit RuleTable(std::vector<Rule> rules);

    const std::vector<Rule> &rules() const { return rules_; }
    // Whether a rule (or one inside a logic rule) names the connection's program.
    bool namesProcess() const { return namesProcess_; }
    // The GEOSITE lists the rules name.
    QStringList geoSiteCodes() const;

    // What the caller wants done with a rule tried one by one: try it, pass
    // it by (it cannot match here), or stop (only the caller's other path
    // can try it).
    enum class Use { Try, Pass, Defer };
    using Visit = std::function<Use(const Rule &)>;

    struct Step {
        enum class Outcome { Matched, None, NeedsAddress, Deferred };
        Outcome outcome = Outcome::None;
        int index = -1; // the rule that matched, or the one that needs the address
    };
    // The first rule from position `from` on that matches. `addressKnown`
    // says the destination's address was looked up (or needs none); until
    // then the search stops at the first rule that wants it, so that the
    // caller looks the name up and goes on from there.
    Step find(const RuleInput &input, const MatchContext &context, int from, bool addressKnown,
              const Visit &visit) const;
    // Whether any rule matches with what the input holds (no look-up).
    bool any(const RuleInput &input, const MatchContext &context) const;
    // Whether matching may need the destination's address.
    bool wantsAddress(const MatchContext &context) const;

private:
    int firstWantingAddress(int from, const MatchContext &context) const;

    std::vector<Rule> rules_;
    DomainIndex domains_;
    CidrIndex addresses_, sources_;
    PortIndex destinationPorts_, sourcePorts_, inPorts_;
    // All the DOMAIN-REGEX and DOMAIN-WILDCARD patterns as one: a name none
    // of them finds passes them all at the cost of one match.
    QRegularExpression anyPattern_;
    bool hasAnyPattern_ = false;
    std::vector<int> oneByOne_;     // positions of the rules tried in turn
    std::vector<int> addressRules_; // positions of the rules that may want the address
    bool namesProcess_ = false;
};

} // namespace kerravo::corepeer
