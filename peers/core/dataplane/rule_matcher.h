#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// Splits a rule into its comma-separated parts, keeping commas inside
// parentheses (logic rules) in their part.
QStringList splitRule(const QString &rule);

// Where a connection wants to go, as far as the rules look at it.
struct Destination {
    QString host;    // the name asked for; empty when the client gave an address
    QHostAddress ip; // the address asked for, or the one the name resolved to
    quint16 port = 0;
};

class RuleSetData;

// One rule line "TYPE,PAYLOAD,TARGET[,option]" (MATCH has no payload). Inside
// a classical rule provider a line has no target.
struct Rule {
    // GeoIp rules are matched by the data plane against its country database.
    enum class Kind {
        Domain,
        DomainSuffix,
        DomainKeyword,
        IpCidr,
        DstPort,
        RuleSet,
        GeoIp,
        Match,
        Unsupported
    };
    Kind kind = Kind::Unsupported;
    QString type;    // as written, upper case ("DOMAIN-SUFFIX")
    QString payload; // its argument
    QString target;
    bool noResolve = false;
    std::pair<QHostAddress, int> subnet{QHostAddress(), -1};
    std::vector<std::pair<quint16, quint16>> ports;

    // Reads a line; `withTarget` is false for the lines of a classical provider.
    // Gives nothing for a line that cannot be a rule.
    static std::optional<Rule> parse(const QString &line, bool withTarget = true);
    // Whether matching may need the destination's address.
    bool wantsAddress(const std::function<const RuleSetData *(const QString &)> &ruleSets) const;
    bool matches(const Destination &dest,
                 const std::function<const RuleSetData *(const QString &)> &ruleSets) const;
};

// The content of one rule provider, by its behaviour.
class RuleSetData {
public:
    enum class Behavior { Domain, IpCidr, Classical };

    // Builds from the payload entries; gives the first bad entry as an error.
    static std::optional<RuleSetData> build(Behavior behavior, const QStringList &entries, QString &error);

    bool matches(const Destination &dest) const;
    bool wantsAddress() const;
    int count() const { return count_; }

private:
    Behavior behavior_ = Behavior::Domain;
    int count_ = 0;
    QStringList exact_, suffixes_, subdomainsOnly_, oneLevel_;
    std::vector<std::pair<QHostAddress, int>> subnets_;
    std::vector<Rule> rules_;
};

// Domain names compare without case and without a final dot.
QString normalisedHost(const QString &host);

} // namespace kerravo::corepeer
