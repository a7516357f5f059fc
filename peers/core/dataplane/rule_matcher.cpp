/*
 * Reads the text lines of a rule list into Rule values and decides whether a connection matches
 * them. Rule::parse splits a line, looks up its kind and has readPayload turn the payload into the
 * typed fields that Rule::matches reads later, so the two switches have to agree kind by kind.
 * Logical rules hold further rules and a sub-rule leads to a whole list, so the questions asked of
 * a rule recurse into them. RuleSetBuilder gathers a provider's entries into indexes and a rule
 * table, from which RuleSetData answers. Names and addresses take one plain form on both sides
 * before they are compared.
 */
#include "rule_matcher.h"

#include "geoip_database.h"
#include "geosite_database.h"
#include "rule_table.h"

#include <algorithm>
#include <limits>

namespace kerravo::corepeer {

// Cuts only at commas outside parentheses, so "AND,((DOMAIN,a.com),(NETWORK,tcp)),DIRECT" gives
// three parts. A stray ")" does not take the depth below zero, an unclosed "(" keeps the rest of
// the line in one part, and an empty line gives one empty part.
QStringList splitRule(const QString &rule) {
    QStringList parts;
    int depth = 0;
    QString current;
    for (const QChar c : rule) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && depth > 0)
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

namespace {
// "80", "8000-8080", "22/80/8000-8080": ranges of numbers up to the type's largest.
template <typename T> bool parseRanges(const QString &text, std::vector<std::pair<T, T>> &out) {
    // The ends are read in 64 bits and checked before the cast, so 70000 is refused for a 16-bit
    // port instead of wrapping to 4464.
    constexpr qulonglong largest = std::numeric_limits<T>::max();
    for (const QString &part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const qulonglong from = ends.value(0).trimmed().toULongLong(&ok1);
        // A single number is a range of itself, 22 becoming 22 to 22. "80-" has an empty second
        // end, which fails to parse.
        const qulonglong to = ends.size() > 1 ? ends.value(1).trimmed().toULongLong(&ok2) : from;
        if (!ok1 || !ok2 || ends.size() > 2 || from > largest || to > largest || from > to)
            return false;
        out.emplace_back(static_cast<T>(from), static_cast<T>(to));
    }
    // Text without any number, such as "/", is refused too. After a false return, out may still
    // hold the ranges read so far; Rule::parse then drops the whole rule.
    return !out.empty();
}

// "ADDRESS/BITS" of IP-SUFFIX: the last BITS bits of the address (all without BITS).
bool parseSuffix(const QString &text, std::pair<QHostAddress, int> &out) {
    const QStringList parts = text.split(QLatin1Char('/'));
    const QHostAddress address = plainAddress(QHostAddress(parts.value(0).trimmed()));
    if (address.isNull() || parts.size() > 2)
        return false;
    const int length = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    bool ok = true;
    const int bits = parts.size() > 1 ? parts[1].trimmed().toInt(&ok) : length;
    if (!ok || bits < 0 || bits > length)
        return false;
    out = {address, bits};
    return true;
}

// The bytes come most significant first, so the end of the array is the end of the address, which
// sharesSuffix relies on.
QByteArray addressBytes(const QHostAddress &plainIp) {
    if (plainIp.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = plainIp.toIPv4Address();
        const char bytes[4] = {char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
        return QByteArray(bytes, 4);
    }
    const Q_IPV6ADDR v6 = plainIp.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 16);
}

// Whether the address ends in the suffix's last bits (an IPv4 address never
// ends an IPv6 suffix, nor the other way round).
bool sharesSuffix(const QHostAddress &plainIp, const std::pair<QHostAddress, int> &suffix) {
    if (plainIp.isNull() || plainIp.protocol() != suffix.first.protocol())
        return false;
    const QByteArray a = addressBytes(plainIp), b = addressBytes(suffix.first);
    int left = suffix.second;
    // Goes from the last byte towards the first. With 12 bits, the last byte is compared whole
    // (mask 0xff) and the one before it by its low four bits (mask 0x0f). With 0 bits nothing is
    // compared, and any address of the same family matches.
    for (qsizetype i = a.size() - 1; i >= 0 && left > 0; --i, left -= 8) {
        const unsigned mask = left >= 8 ? 0xffu : (1u << left) - 1;
        if ((static_cast<unsigned char>(a[i] ^ b[i]) & mask) != 0)
            return false;
    }
    return true;
}

// IN-TYPE's names of the inbounds, as the rows name this core's. The family's
// inbounds this core has none of are read and never met.
const QHash<QString, QStringList> &inboundTypes() {
    static const QHash<QString, QStringList> types{{"HTTP", {"HTTP"}},
                                                   {"HTTPS", {"HTTPConnect"}},
                                                   {"SOCKS", {"Socks4", "Socks5"}},
                                                   {"SOCKS4", {"Socks4"}},
                                                   {"SOCKS5", {"Socks5"}},
                                                   {"REDIR", {"Redir"}},
                                                   {"TPROXY", {"TProxy"}},
                                                   {"TUN", {"Tun"}},
                                                   {"SHADOWSOCKS", {}},
                                                   {"VMESS", {}},
                                                   {"TUNNEL", {}},
                                                   {"TUIC", {}},
                                                   {"HYSTERIA2", {}},
                                                   {"INNER", {}}};
    return types;
}

// A range of IPv4-mapped addresses is the IPv4 range, as addresses are compared.
std::pair<QHostAddress, int> plainSubnet(std::pair<QHostAddress, int> subnet) {
    if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol && subnet.second >= 96) {
        bool v4 = false;
        const quint32 mapped = subnet.first.toIPv4Address(&v4);
        if (v4)
            return {QHostAddress(mapped), subnet.second - 96};
    }
    return subnet;
}

bool inSubnet(const QHostAddress &plainIp, const std::pair<QHostAddress, int> &subnet) {
    // The null check puts a connection without a known address in no range, however wide the range
    // is.
    return !plainIp.isNull() && plainIp.isInSubnet(subnet);
}

template <typename T> bool inRanges(T value, const std::vector<std::pair<T, T>> &ranges) {
    for (const auto &[from, to] : ranges)
        if (value >= from && value <= to)
            return true;
    return false;
}

bool endsWithLabel(const QString &host, const QString &suffix) {
    // The dot test keeps "notexample.com" from matching "example.com", and the size test keeps the
    // index of that dot from falling below zero.
    return host.size() > suffix.size() && host.endsWith(suffix) &&
           host.at(host.size() - suffix.size() - 1) == QLatin1Char('.');
}

// "*" stands for any run of characters and "?" for one; the rest is literal.
QString wildcardPattern(const QString &wildcard) {
    // The anchors make the pattern cover the whole text: "*.a.com" becomes \A.*\.a\.com\z.
    QString pattern = QStringLiteral("\\A");
    QString literal;
    // Literal characters are gathered and escaped as a run, so that a dot in a name stays a dot.
    // The call after the loop takes in what follows the last wildcard.
    const auto flush = [&] {
        pattern += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (const QChar c : wildcard) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?')) {
            flush();
            pattern += c == QLatin1Char('*') ? QStringLiteral(".*") : QStringLiteral(".");
        } else {
            literal += c;
        }
    }
    flush();
    return pattern + QStringLiteral("\\z");
}

// The regex is overwritten even when the pattern is bad, so it is of use only after a true return.
bool compiled(QRegularExpression &regex, const QString &pattern) {
    regex = boundedRegex(pattern);
    return regex.isValid();
}

// "((A,x),(B,y))" into its rules.
bool parseLogic(Rule &rule, int depth) {
    const QString payload = rule.payload.trimmed();
    // The nesting comes from the text itself, so the depth limit is what bounds the recursion
    // between this function and Rule::parse.
    if (depth >= Rule::maxDepth || payload.size() < 2 || !payload.startsWith(QLatin1Char('(')) ||
        !payload.endsWith(QLatin1Char(')')))
        return false;
    // Without the outer parentheses, the commas between the items are at depth zero, where
    // splitRule cuts. "((DOMAIN,a.com),(NETWORK,tcp))" gives two items, and each loses its own
    // pair before it is parsed one level deeper.
    for (const QString &raw : splitRule(payload.mid(1, payload.size() - 2))) {
        const QString item = raw.trimmed();
        if (item.size() < 2 || !item.startsWith(QLatin1Char('(')) || !item.endsWith(QLatin1Char(')')))
            return false;
        auto inner = Rule::parse(item.mid(1, item.size() - 2), false, depth + 1);
        if (!inner || inner->kind == Rule::Kind::Match)
            return false;
        // The outer rule takes over the first notice found inside, so that it tells of a part that
        // cannot match.
        if (rule.notice.isEmpty())
            rule.notice = inner->notice;
        rule.rules.push_back(std::move(*inner));
    }
    // Rule::matches reads only the first rule of a NOT, so a second one would be silently ignored
    // if it were let in.
    if (rule.rules.empty() || (rule.kind == Rule::Kind::Not && rule.rules.size() != 1))
        return false;
    return true;
}

// Types can share a kind: PROCESS-NAME-WILDCARD becomes ProcessNameRegex, and readPayload tells
// the two apart by the ending of the type. A type that is not listed becomes Unsupported in
// Rule::parse, which handles MATCH and FINAL before it looks here.
const QHash<QString, Rule::Kind> &kindsByType() {
    using K = Rule::Kind;
    static const QHash<QString, K> kinds{{"DOMAIN", K::Domain},
                                         {"DOMAIN-SUFFIX", K::DomainSuffix},
                                         {"DOMAIN-KEYWORD", K::DomainKeyword},
                                         {"DOMAIN-REGEX", K::DomainRegex},
                                         {"DOMAIN-WILDCARD", K::DomainWildcard},
                                         {"GEOSITE", K::GeoSite},
                                         {"IP-CIDR", K::IpCidr},
                                         {"IP-CIDR6", K::IpCidr},
                                         {"SRC-IP-CIDR", K::SrcIpCidr},
                                         {"IP-SUFFIX", K::IpSuffix},
                                         {"SRC-IP-SUFFIX", K::SrcIpSuffix},
                                         {"DST-PORT", K::DstPort},
                                         {"SRC-PORT", K::SrcPort},
                                         {"IN-PORT", K::InPort},
                                         {"NETWORK", K::Network},
                                         {"PROCESS-NAME", K::ProcessName},
                                         {"PROCESS-PATH", K::ProcessPath},
                                         {"PROCESS-NAME-REGEX", K::ProcessNameRegex},
                                         {"PROCESS-NAME-WILDCARD", K::ProcessNameRegex},
                                         {"PROCESS-PATH-REGEX", K::ProcessPathRegex},
                                         {"PROCESS-PATH-WILDCARD", K::ProcessPathRegex},
                                         {"UID", K::Uid},
                                         {"IN-TYPE", K::InType},
                                         {"IN-NAME", K::InName},
                                         {"RULE-SET", K::RuleSet},
                                         {"GEOIP", K::GeoIp},
                                         {"SRC-GEOIP", K::SrcGeoIp},
                                         {"IP-ASN", K::IpAsn},
                                         {"SRC-IP-ASN", K::SrcIpAsn},
                                         {"AND", K::And},
                                         {"OR", K::Or},
                                         {"NOT", K::Not},
                                         {"SUB-RULE", K::SubRule}};
    return kinds;
}
} // namespace

// "Example.COM." becomes "example.com". Names in payloads and names of connections both go through
// here, which is what lets Rule::matches compare them by plain equality.
QString normalisedHost(const QString &host) {
    QString h = host.trimmed().toLower();
    while (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h;
}

// The plain forms are made once for each input, so testing many rules does not normalise the same
// name and addresses again.
RuleInput::RuleInput(const Destination &d)
    : dest(d), host(normalisedHost(d.host)), ip(plainAddress(d.ip)), sourceIp(plainAddress(d.sourceIp)) {}

namespace {
// Reads the payload the rule's kind takes (or says it has none it can
// take); a rule that cannot match is kept with its notice.
bool readPayload(Rule &rule, bool withTarget, int depth) {
    // A false return makes Rule::parse drop the line. Kinds left to the default, such as
    // PROCESS-NAME, keep their payload as Rule::parse trimmed it.
    switch (rule.kind) {
    case Rule::Kind::Domain:
        rule.payload = normalisedHost(rule.payload);
        break;
    case Rule::Kind::DomainSuffix:
        rule.payload = normalisedHost(rule.payload);
        // ".example.com" and "example.com" mean the same here, so either one also matches the name
        // example.com itself. In a provider's domain list the leading dot does make a difference.
        if (rule.payload.startsWith(QLatin1Char('.')))
            rule.payload.remove(0, 1);
        break;
    case Rule::Kind::DomainKeyword:
        rule.payload = rule.payload.toLower();
        // Every name contains the empty keyword, so the rule would match any connection that has a
        // name.
        if (rule.payload.isEmpty())
            return false;
        break;
    case Rule::Kind::DomainRegex:
        if (!compiled(rule.regex, rule.payload))
            return false;
        break;
    case Rule::Kind::DomainWildcard:
        rule.payload = normalisedHost(rule.payload);
        if (rule.payload.isEmpty() || !compiled(rule.regex, wildcardPattern(rule.payload)))
            return false;
        break;
    case Rule::Kind::GeoSite:
        rule.payload = rule.payload.toLower();
        if (rule.payload.isEmpty())
            return false;
        break;
    case Rule::Kind::IpCidr:
    case Rule::Kind::SrcIpCidr:
        rule.subnet = plainSubnet(QHostAddress::parseSubnet(rule.payload));
        // parseSubnet gives a length of -1 for text it cannot read.
        if (rule.subnet.second < 0)
            return false;
        break;
    case Rule::Kind::IpSuffix:
    case Rule::Kind::SrcIpSuffix:
        if (!parseSuffix(rule.payload, rule.subnet))
            return false;
        break;
    case Rule::Kind::DstPort:
    case Rule::Kind::SrcPort:
    case Rule::Kind::InPort:
        if (!parseRanges(rule.payload, rule.ports))
            return false;
        break;
    case Rule::Kind::Uid:
        if (!parseRanges(rule.payload, rule.ids))
            return false;
        break;
    case Rule::Kind::ProcessNameRegex:
    case Rule::Kind::ProcessPathRegex:
        // Programs compare without case, as PROCESS-NAME and PROCESS-PATH do.
        if (rule.payload.isEmpty() ||
            !compiled(rule.regex, QStringLiteral("(?i)") + (rule.type.endsWith(QLatin1String("-WILDCARD"))
                                                                ? wildcardPattern(rule.payload)
                                                                : rule.payload)))
            return false;
        break;
    case Rule::Kind::InType:
        // "SOCKS/HTTP" gathers Socks4, Socks5 and HTTP. One unknown name refuses the whole rule,
        // while a known name with an empty row adds nothing to match.
        for (const QString &name : rule.payload.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const auto known = inboundTypes().constFind(name.trimmed().toUpper());
            if (known == inboundTypes().cend())
                return false;
            rule.names << *known;
        }
        if (rule.payload.trimmed().isEmpty())
            return false;
        break;
    case Rule::Kind::InName:
        for (const QString &name : rule.payload.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            rule.names << name.trimmed();
        if (rule.names.isEmpty())
            return false;
        break;
    case Rule::Kind::Network:
        if (rule.payload.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0)
            rule.network = corepeer::Network::Tcp;
        else if (rule.payload.compare(QLatin1String("udp"), Qt::CaseInsensitive) == 0)
            rule.network = corepeer::Network::Udp;
        else
            return false;
        break;
    case Rule::Kind::GeoIp:
    case Rule::Kind::SrcGeoIp:
        // Upper case lets a payload written "lan" meet the comparison with "LAN" in matches and
        // wantsAddress.
        rule.payload = rule.payload.toUpper();
        if (rule.payload.isEmpty())
            return false;
        break;
    case Rule::Kind::IpAsn:
    case Rule::Kind::SrcIpAsn: {
        // The number, as "13335" or "AS13335".
        const QString number = rule.payload.startsWith(QLatin1String("AS"), Qt::CaseInsensitive)
                                   ? rule.payload.mid(2)
                                   : rule.payload;
        bool ok = false;
        rule.systemNumber = number.toUInt(&ok);
        // toUInt would also take a leading plus sign, so the first character has to be a digit.
        // The order of the tests matters: at(0) is reached only after a successful parse, when the
        // text is not empty.
        if (!ok || rule.systemNumber == 0 || !number.at(0).isDigit())
            return false;
        break;
    }
    case Rule::Kind::RuleSet:
        // Parsing does not look the provider up. Rule::matches asks the context for it by name
        // each time, so the rule can be read before the provider's data is there.
        rule.notice =
            QStringLiteral("rule provider \"%1\" is not loaded; its rules do not match").arg(rule.payload);
        break;
    case Rule::Kind::And:
    case Rule::Kind::Or:
    case Rule::Kind::Not:
        if (!parseLogic(rule, depth))
            return false;
        break;
    case Rule::Kind::SubRule: {
        // "SUB-RULE,(CONDITION),NAME": one rule in parentheses, and the name
        // of the list to go on with; it only stands in a document's rules.
        const QString payload = rule.payload.trimmed();
        // withTarget is false for the rules inside logical rules, for sub-rule conditions and for
        // provider entries, so a SUB-RULE is refused in all of these.
        if (!withTarget || depth >= Rule::maxDepth || payload.size() < 2 ||
            !payload.startsWith(QLatin1Char('(')) || !payload.endsWith(QLatin1Char(')')))
            return false;
        auto condition = Rule::parse(payload.mid(1, payload.size() - 2), false, depth + 1);
        // For this kind the target names a list rather than a destination, and without a name
        // there would be no list to go on with.
        if (!condition || condition->kind == Rule::Kind::Match || rule.target.isEmpty())
            return false;
        rule.notice = condition->notice;
        rule.rules.push_back(std::move(*condition));
        break;
    }
    case Rule::Kind::Unsupported:
        // Kept, so that the data plane can say once that it does not match.
        rule.notice =
            QStringLiteral("%1 rules cannot be evaluated by this core; they never match").arg(rule.type);
        break;
    default:
        break;
    }
    return true;
}
} // namespace

std::optional<Rule> Rule::parse(const QString &line, bool withTarget, int depth) {
    const QStringList parts = splitRule(line);
    Rule rule;
    rule.type = parts.value(0).trimmed().toUpper();
    if (rule.type.isEmpty())
        return std::nullopt;
    const bool isMatch = rule.type == QLatin1String("MATCH") || rule.type == QLatin1String("FINAL");
    // MATCH has no payload, so its target is the second part where other rules have it third:
    // "MATCH,DIRECT" beside "DOMAIN,a.com,DIRECT". Without withTarget, the word alone is enough.
    if (isMatch) {
        rule.kind = Kind::Match;
        if (withTarget) {
            if (parts.size() < 2)
                return std::nullopt;
            rule.target = parts[1].trimmed();
        }
        return rule;
    }
    const int needed = withTarget ? 3 : 2;
    if (parts.size() < needed)
        return std::nullopt;
    rule.payload = parts[1].trimmed();
    if (withTarget)
        rule.target = parts[2].trimmed();
    for (int i = needed; i < parts.size(); ++i)
        if (parts[i].trimmed().compare(QLatin1String("no-resolve"), Qt::CaseInsensitive) == 0)
            rule.noResolve = true;

    // The kind has to be set before readPayload, which chooses by it how to read the payload.
    rule.kind = kindsByType().value(rule.type, Kind::Unsupported);
    if (!readPayload(rule, withTarget, depth))
        return std::nullopt;
    return rule;
}

// Tells whether the rule could make use of the destination's address. Rules on the source address
// fall to the default, and no-resolve on a logical rule speaks for the rules inside it as well.
bool Rule::wantsAddress(const MatchContext &context) const {
    if (noResolve)
        return false;
    switch (kind) {
    case Kind::IpCidr:
    case Kind::IpSuffix:
        return true;
    case Kind::GeoIp:
        // Without a database only LAN can be decided, by isLanAddress in matches, so an address
        // would be of no use to the other codes.
        return context.geoIp || payload == QLatin1String("LAN");
    case Kind::IpAsn:
        return context.systems != nullptr;
    case Kind::RuleSet:
        if (const RuleSetData *set = context.ruleSets ? context.ruleSets(payload) : nullptr)
            return set->wantsAddress();
        return false;
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
        return std::any_of(rules.begin(), rules.end(),
                           [&](const Rule &r) { return r.wantsAddress(context); });
    case Kind::SubRule:
        // readPayload gives a sub-rule exactly one condition, so front() is valid. The list may be
        // unset, and then the condition alone decides.
        return rules.front().wantsAddress(context) || (subRules && subRules->wantsAddress(context));
    default:
        return false;
    }
}

bool Rule::wantsAddress(const std::function<const RuleSetData *(const QString &)> &ruleSets) const {
    return wantsAddress(MatchContext{ruleSets});
}

// A condition on a name, address, process or uid that the connection lacks is false. Inside a NOT
// this turns into a match: NOT,((DOMAIN,a.com)) holds for a connection without a name.
bool Rule::matches(const RuleInput &in, const MatchContext &context) const {
    const QString &host = in.host;
    switch (kind) {
    case Kind::Domain:
        return !host.isEmpty() && host == payload;
    case Kind::DomainSuffix:
        return !host.isEmpty() && (host == payload || endsWithLabel(host, payload));
    case Kind::DomainKeyword:
        return !host.isEmpty() && host.contains(payload);
    case Kind::DomainRegex:
    case Kind::DomainWildcard:
        return !host.isEmpty() && regex.match(host).hasMatch();
    case Kind::GeoSite:
        return !host.isEmpty() && context.geoSite && context.geoSite->matches(payload, host);
    case Kind::IpCidr:
        return inSubnet(in.ip, subnet);
    case Kind::SrcIpCidr:
        return inSubnet(in.sourceIp, subnet);
    case Kind::DstPort:
        return inRanges(in.dest.port, ports);
    case Kind::SrcPort:
        return inRanges(in.dest.sourcePort, ports);
    case Kind::InPort:
        // An inbound port of 0 counts as absent, so even a range such as 0-100 does not match it.
        return in.dest.inPort != 0 && inRanges(in.dest.inPort, ports);
    case Kind::Network:
        return in.dest.network == network;
    case Kind::ProcessName:
        return !in.dest.process.isEmpty() && in.dest.process.compare(payload, Qt::CaseInsensitive) == 0;
    case Kind::ProcessPath:
        return !in.dest.processPath.isEmpty() &&
               in.dest.processPath.compare(payload, Qt::CaseInsensitive) == 0;
    case Kind::ProcessNameRegex:
        return !in.dest.process.isEmpty() && regex.match(in.dest.process).hasMatch();
    case Kind::ProcessPathRegex:
        return !in.dest.processPath.isEmpty() && regex.match(in.dest.processPath).hasMatch();
    case Kind::IpSuffix:
        return sharesSuffix(in.ip, subnet);
    case Kind::SrcIpSuffix:
        return sharesSuffix(in.sourceIp, subnet);
    case Kind::Uid:
        return in.dest.uid && inRanges(*in.dest.uid, ids);
    case Kind::InType:
        return !in.dest.inType.isEmpty() && names.contains(in.dest.inType);
    case Kind::InName:
        return !in.dest.inName.isEmpty() && names.contains(in.dest.inName);
    case Kind::RuleSet: {
        const RuleSetData *set = context.ruleSets ? context.ruleSets(payload) : nullptr;
        if (!set)
            return false;
        // A provider's own lines name no provider: one naming itself would never end.
        MatchContext inside = context;
        inside.ruleSets = nullptr;
        return set->matches(in, inside);
    }
    case Kind::GeoIp:
    case Kind::SrcGeoIp: {
        const QHostAddress &ip = kind == Kind::GeoIp ? in.ip : in.sourceIp;
        // With a database present, it decides every code, LAN included; isLanAddress is the
        // fallback without one.
        if (context.geoIp)
            return context.geoIp->matches(ip, payload);
        return payload == QLatin1String("LAN") && !ip.isNull() && isLanAddress(ip);
    }
    case Kind::IpAsn:
    case Kind::SrcIpAsn: {
        if (!context.systems)
            return false;
        const auto system = context.systems->systemOf(kind == Kind::IpAsn ? in.ip : in.sourceIp);
        return system && system->number == systemNumber;
    }
    case Kind::And:
        // The result is settled at the first inner rule that fails, and for OR at the first that
        // matches, so the rules after it are not evaluated.
        return std::all_of(rules.begin(), rules.end(), [&](const Rule &r) { return r.matches(in, context); });
    case Kind::Or:
        return std::any_of(rules.begin(), rules.end(), [&](const Rule &r) { return r.matches(in, context); });
    case Kind::Not:
        return !rules.front().matches(in, context);
    case Kind::SubRule:
        // The condition alone is not enough: when no rule of the list matches, the sub-rule does
        // not match either, and with the list unset it never does.
        return subRules && rules.front().matches(in, context) && subRules->any(in, context);
    case Kind::Match:
        return true;
    case Kind::Unsupported:
        return false;
    }
    return false;
}

bool Rule::matches(const Destination &dest,
                   const std::function<const RuleSetData *(const QString &)> &ruleSets) const {
    return matches(RuleInput(dest), MatchContext{ruleSets});
}

// A sub-rule's own target is the name of its list, so the destination has to come from the rule
// that matches within that list. The call is repeated on that rule because it may be a sub-rule
// itself, leading to another list.
QString Rule::targetFor(const RuleInput &input, const MatchContext &context) const {
    if (kind != Kind::SubRule || !subRules)
        return target;
    const RuleTable::Step step = subRules->find(input, context, 0, true, nullptr);
    if (step.outcome != RuleTable::Step::Outcome::Matched)
        return target;
    return subRules->rules()[step.index].targetFor(input, context);
}

// Tests the rule itself, then its inner rules, then the list it leads to, and stops at the first
// one that passes. The contents of a set named by RULE-SET are not entered.
bool Rule::anyWithin(const std::function<bool(const Rule &)> &test) const {
    if (test(*this))
        return true;
    if (std::any_of(rules.begin(), rules.end(), [&](const Rule &r) { return r.anyWithin(test); }))
        return true;
    return subRules && std::any_of(subRules->rules().begin(), subRules->rules().end(),
                                   [&](const Rule &r) { return r.anyWithin(test); });
}

// Uid counts along with the process kinds. A RULE-SET holds only a name here, so it gives false;
// RuleSetData::namesProcess answers for the set's own lines.
bool Rule::namesProcess() const {
    if (kind == Kind::ProcessName || kind == Kind::ProcessPath || kind == Kind::ProcessNameRegex ||
        kind == Kind::ProcessPathRegex || kind == Kind::Uid)
        return true;
    if (subRules && subRules->namesProcess())
        return true;
    return std::any_of(rules.begin(), rules.end(), [](const Rule &r) { return r.namesProcess(); });
}

// Appends to out without clearing it, and a code that is named twice appears twice.
void Rule::geoSiteCodes(QStringList &out) const {
    if (kind == Kind::GeoSite)
        out << payload;
    for (const Rule &r : rules)
        r.geoSiteCodes(out);
    if (subRules)
        out << subRules->geoSiteCodes();
}

RuleSetBuilder::RuleSetBuilder(RuleSetData::Behavior behavior)
    : domains_(std::make_shared<DomainIndex>()), subnets_(std::make_shared<CidrIndex>()) {
    data_.behavior_ = behavior;
}

// Files one entry by the behaviour of the set. Entries go into the indexes with the value 0,
// because RuleSetData::matches asks only whether something matched, not which entry. Blank lines
// and lines starting with "#" return true without being counted; on false, error is set and the
// set stays as it was.
bool RuleSetBuilder::add(const QString &raw, QString &error) {
    using Behavior = RuleSetData::Behavior;
    const QString entry = raw.trimmed();
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
        return true;
    switch (data_.behavior_) {
    case Behavior::Domain: {
        const QString d = normalisedHost(entry);
        // This turns away a classical line such as "DOMAIN,a.com" that stands in a domain list.
        if (d.contains(QLatin1Char(' ')) || d.contains(QLatin1Char(','))) {
            error = QStringLiteral("bad domain entry \"%1\"").arg(entry);
            return false;
        }
        // "+.example.com" takes the name and everything below it, "*.example.com" takes
        // a.example.com but not b.a.example.com, and ".example.com" takes everything below but not
        // the name itself. Without a prefix only the exact name matches.
        if (d.startsWith(QLatin1String("+.")))
            domains_->addSuffix(d.mid(2), 0);
        else if (d.startsWith(QLatin1String("*.")))
            domains_->addOneLevel(d.mid(2), 0);
        else if (d.startsWith(QLatin1Char('.')))
            domains_->addBelow(d.mid(1), 0);
        else
            domains_->addExact(d, 0);
        break;
    }
    case Behavior::IpCidr:
        if (!subnets_->add(QHostAddress::parseSubnet(entry), 0)) {
            error = QStringLiteral("bad address range \"%1\"").arg(entry);
            return false;
        }
        break;
    case Behavior::Classical: {
        auto rule = Rule::parse(entry, false);
        if (!rule || rule->kind == Rule::Kind::Match) {
            error = QStringLiteral("bad rule entry \"%1\"").arg(entry);
            return false;
        }
        // An unsupported line does not fail the set. It is kept and counted but never matches, and
        // only the first one leaves its notice.
        if (rule->kind == Rule::Kind::Unsupported && data_.notice_.isEmpty())
            data_.notice_ = rule->notice;
        // The lines of large lists: their names are all a match needs.
        if (rule->kind == Rule::Kind::Domain)
            domains_->addExact(rule->payload, 0);
        else if (rule->kind == Rule::Kind::DomainSuffix)
            domains_->addSuffix(rule->payload, 0);
        else if (rule->kind == Rule::Kind::DomainKeyword)
            domains_->addKeyword(rule->payload, 0);
        else
            rules_.push_back(std::move(*rule));
        break;
    }
    }
    ++data_.count_;
    return true;
}

// Ends the use of the builder: the indexes are moved out, so a later add would have nothing to
// write to.
RuleSetData RuleSetBuilder::finish() {
    rules_.shrink_to_fit();
    data_.domains_ = std::move(domains_);
    data_.subnets_ = std::move(subnets_);
    data_.rules_ = std::make_shared<const RuleTable>(std::move(rules_));
    return std::move(data_);
}

// Builds all or nothing: the first bad entry ends the work, and error then quotes it.
std::optional<RuleSetData> RuleSetData::build(Behavior behavior, const QStringList &entries, QString &error) {
    RuleSetBuilder builder(behavior);
    for (const QString &entry : entries)
        if (!builder.add(entry, error))
            return std::nullopt;
    return builder.finish();
}

// A set of ranges can be decided only by address and a domain list never needs one, so only
// classical lines have to be looked at one by one.
bool RuleSetData::wantsAddress() const {
    if (behavior_ == Behavior::IpCidr)
        return true;
    if (behavior_ != Behavior::Classical)
        return false;
    const MatchContext none;
    return std::any_of(rules_->rules().begin(), rules_->rules().end(), [&](const Rule &r) {
        // The context here is empty, and without databases Rule::wantsAddress says no for IP-ASN
        // and for GEOIP codes other than LAN. Testing the kind makes such lines count all the
        // same, unless they say no-resolve.
        return r.wantsAddress(none) ||
               ((r.kind == Rule::Kind::GeoIp || r.kind == Rule::Kind::IpAsn) && !r.noResolve);
    });
}

bool RuleSetData::namesProcess() const {
    return behavior_ == Behavior::Classical && rules_->namesProcess();
}

bool RuleSetData::matches(const RuleInput &input, const MatchContext &context) const {
    switch (behavior_) {
    case Behavior::Domain:
        return domains_->contains(input.host);
    case Behavior::IpCidr:
        return subnets_->lowest(input.ip) != CidrIndex::none;
    case Behavior::Classical:
        // The names that add moved into the index are asked first, and the remaining rules only
        // when none of them matches. The order of the lines is lost by this, which does not change
        // a yes-or-no answer.
        return domains_->contains(input.host) || rules_->any(input, context);
    }
    return false;
}

bool RuleSetData::matches(const Destination &dest) const {
    return matches(RuleInput(dest), MatchContext{});
}

} // namespace kerravo::corepeer
