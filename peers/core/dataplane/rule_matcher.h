#pragma once

#include "rule_index.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

class GeoIpDatabase;
class GeoSiteDatabase;
class RuleSetData;
class RuleTable;

// Splits a rule into its comma-separated parts, keeping commas inside
// parentheses (logic rules) in their part.
QStringList splitRule(const QString &rule);

enum class Network { Tcp, Udp };

// A connection as the rules look at it: where it wants to go, where it comes
// from, the listener that took it and, when it was looked up, the program
// that opened it.
struct Destination {
    QString host;    // the name asked for; empty when the client gave an address
    QHostAddress ip; // the address asked for, or the one the name resolved to
    quint16 port = 0;
    QHostAddress sourceIp;
    quint16 sourcePort = 0;
    quint16 inPort = 0; // the local port of the listener that took it; 0 for none
    Network network = Network::Tcp;
    QString process;            // the program's name, when known
    QString processPath;        // its executable
    std::optional<quint32> uid; // the user that runs it, when known
    QString inType;             // the inbound, as the rows name it ("Socks5", "HTTPConnect", "Tun"…)
    QString inName;             // the listener's name ("DEFAULT-MIXED")
    // It goes DIRECT whatever the mode and rules say: the stream of a node
    // that runs here, which through the node would come back to it.
    bool direct = false;
};

// What matching reads beside the connection: the rule providers (nothing
// where they are not at hand) and the geo data.
struct MatchContext {
    std::function<const RuleSetData *(const QString &)> ruleSets;
    const GeoIpDatabase *geoIp = nullptr;
    const GeoSiteDatabase *geoSite = nullptr;
    const GeoIpDatabase *systems = nullptr; // of autonomous systems
};

// The connection with its names and addresses in the form rules compare them,
// worked out once for all the rules it meets.
struct RuleInput {
    explicit RuleInput(const Destination &dest);
    const Destination &dest;
    QString host; // normalisedHost
    QHostAddress ip, sourceIp;
};

// One rule line "TYPE,PAYLOAD,TARGET[,option]" (MATCH has no payload). Inside
// a classical rule provider or a logic rule a line has no target. Logic rules
// (AND, OR, NOT) hold their rules as "((TYPE,PAYLOAD),(TYPE,PAYLOAD))".
struct Rule {
    enum class Kind {
        Domain,
        DomainSuffix,
        DomainKeyword,
        DomainRegex,
        DomainWildcard,
        GeoSite,
        IpCidr,
        SrcIpCidr,
        IpSuffix,
        SrcIpSuffix,
        DstPort,
        SrcPort,
        InPort,
        Network,
        ProcessName,
        ProcessPath,
        ProcessNameRegex, // and the *-WILDCARD forms, as one pattern
        ProcessPathRegex,
        Uid,
        InType,
        InName,
        RuleSet,
        GeoIp,
        SrcGeoIp,
        IpAsn,
        SrcIpAsn,
        And,
        Or,
        Not,
        SubRule,
        Match,
        Unsupported
    };
    Kind kind = Kind::Unsupported;
    QString type;    // as written, upper case ("DOMAIN-SUFFIX")
    QString payload; // its argument
    QString target;
    bool noResolve = false;
    // IP-CIDR, SRC-IP-CIDR; IP-SUFFIX and SRC-IP-SUFFIX: the address and how
    // many of its last bits a match shares.
    std::pair<QHostAddress, int> subnet{QHostAddress(), -1};
    std::vector<std::pair<quint16, quint16>> ports;
    std::vector<std::pair<quint32, quint32>> ids; // UID
    quint32 systemNumber = 0;                     // IP-ASN, SRC-IP-ASN
    QStringList names;                            // IN-TYPE (as the rows name them), IN-NAME
    // DOMAIN-REGEX, DOMAIN-WILDCARD and the process patterns, each as one.
    QRegularExpression regex;
    corepeer::Network network{}; // NETWORK
    std::vector<Rule> rules;     // of a logic rule; SUB-RULE's condition
    // SUB-RULE: the list its target names, given by the document's "sub-rules"
    // once the rule is read; nothing when it has none (the rule never matches).
    std::shared_ptr<const RuleTable> subRules;
    // Said once in the log when a connection meets the rule: why it (or a
    // rule inside it) cannot match. Written when the rule is read.
    QString notice;

    // How deep logic rules may nest; a document that goes deeper is refused.
    static constexpr int maxDepth = 32;

    // Reads a line; `withTarget` is false for the lines of a classical provider
    // and inside logic rules. Gives nothing for a line that cannot be a rule.
    static std::optional<Rule> parse(const QString &line, bool withTarget = true, int depth = 0);
    // Whether matching may need the destination's address.
    bool wantsAddress(const MatchContext &context) const;
    bool wantsAddress(const std::function<const RuleSetData *(const QString &)> &ruleSets) const;
    bool matches(const RuleInput &input, const MatchContext &context) const;
    bool matches(const Destination &dest,
                 const std::function<const RuleSetData *(const QString &)> &ruleSets) const;
    // Where a connection the rule matches goes: its target, or for SUB-RULE
    // the target of the first rule of its list that matches.
    QString targetFor(const RuleInput &input, const MatchContext &context) const;
    // Whether the rule, a rule inside it or one of its sub-rules' list is one `test` finds.
    bool anyWithin(const std::function<bool(const Rule &)> &test) const;
    // Whether the rule or one inside it names the connection's program.
    bool namesProcess() const;
    // The GEOSITE lists the rule or one inside it names.
    void geoSiteCodes(QStringList &out) const;
};

// The content of one rule provider, by its behaviour.
class RuleSetData {
public:
    enum class Behavior { Domain, IpCidr, Classical };

    // Builds from the payload entries; gives the first bad entry as an error.
    // RuleSetBuilder takes them one at a time.
    static std::optional<RuleSetData> build(Behavior behavior, const QStringList &entries, QString &error);

    bool matches(const RuleInput &input, const MatchContext &context) const;
    bool matches(const Destination &dest) const;
    bool wantsAddress() const;
    bool namesProcess() const;
    int count() const { return count_; }
    // Why some of its lines never match (a type this core does not read); empty when all may.
    const QString &notice() const { return notice_; }

private:
    friend class RuleSetBuilder;
    Behavior behavior_ = Behavior::Domain;
    int count_ = 0;
    QString notice_;
    // A classical set keeps its domain lines (DOMAIN, DOMAIN-SUFFIX,
    // DOMAIN-KEYWORD) here too, as names alone: whether any line matches
    // does not depend on their order.
    std::shared_ptr<const DomainIndex> domains_;
    std::shared_ptr<const CidrIndex> subnets_;
    std::shared_ptr<const RuleTable> rules_;
};

// A rule set built entry by entry, as a document is read: no list of all the
// entries is ever held beside the set.
class RuleSetBuilder {
public:
    explicit RuleSetBuilder(RuleSetData::Behavior behavior);
    // Adds one payload entry (blank ones and comments are passed by); false,
    // with the error, for a bad one.
    bool add(const QString &entry, QString &error);
    RuleSetData finish();

private:
    RuleSetData data_;
    std::shared_ptr<DomainIndex> domains_;
    std::shared_ptr<CidrIndex> subnets_;
    std::vector<Rule> rules_;
};

// Domain names compare without case and without a final dot.
QString normalisedHost(const QString &host);

} // namespace kerravo::corepeer
