#include "rule_matcher.h"

namespace kerravo::corepeer {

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
bool parsePorts(const QString &text, std::vector<std::pair<quint16, quint16>> &out) {
    for (const QString &part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const uint from = ends.value(0).trimmed().toUInt(&ok1);
        const uint to = ends.size() > 1 ? ends.value(1).trimmed().toUInt(&ok2) : from;
        if (!ok1 || !ok2 || ends.size() > 2 || from > 65535 || to > 65535 || from > to)
            return false;
        out.emplace_back(static_cast<quint16>(from), static_cast<quint16>(to));
    }
    return !out.empty();
}

bool inSubnet(const QHostAddress &ip, const std::pair<QHostAddress, int> &subnet) {
    if (ip.isNull())
        return false;
    // An IPv4 address may arrive in its IPv6-mapped form.
    bool v4 = false;
    const quint32 mapped = ip.toIPv4Address(&v4);
    const QHostAddress plain = v4 ? QHostAddress(mapped) : ip;
    return plain.isInSubnet(subnet);
}

bool endsWithLabel(const QString &host, const QString &suffix) {
    return host.size() > suffix.size() && host.endsWith(suffix) &&
           host.at(host.size() - suffix.size() - 1) == QLatin1Char('.');
}
} // namespace

QString normalisedHost(const QString &host) {
    QString h = host.trimmed().toLower();
    while (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h;
}

std::optional<Rule> Rule::parse(const QString &line, bool withTarget) {
    const QStringList parts = splitRule(line);
    Rule rule;
    rule.type = parts.value(0).trimmed().toUpper();
    if (rule.type.isEmpty())
        return std::nullopt;
    const bool isMatch = rule.type == QLatin1String("MATCH") || rule.type == QLatin1String("FINAL");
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

    if (rule.type == QLatin1String("DOMAIN")) {
        rule.kind = Kind::Domain;
        rule.payload = normalisedHost(rule.payload);
    } else if (rule.type == QLatin1String("DOMAIN-SUFFIX")) {
        rule.kind = Kind::DomainSuffix;
        rule.payload = normalisedHost(rule.payload);
        if (rule.payload.startsWith(QLatin1Char('.')))
            rule.payload.remove(0, 1);
    } else if (rule.type == QLatin1String("DOMAIN-KEYWORD")) {
        rule.kind = Kind::DomainKeyword;
        rule.payload = rule.payload.toLower();
    } else if (rule.type == QLatin1String("IP-CIDR") || rule.type == QLatin1String("IP-CIDR6")) {
        rule.kind = Kind::IpCidr;
        rule.subnet = QHostAddress::parseSubnet(rule.payload);
        if (rule.subnet.second < 0)
            return std::nullopt;
    } else if (rule.type == QLatin1String("DST-PORT")) {
        rule.kind = Kind::DstPort;
        if (!parsePorts(rule.payload, rule.ports))
            return std::nullopt;
    } else if (rule.type == QLatin1String("GEOIP")) {
        rule.kind = Kind::GeoIp;
        rule.payload = rule.payload.toUpper();
    } else if (rule.type == QLatin1String("RULE-SET") && withTarget) {
        rule.kind = Kind::RuleSet;
    } else {
        // Kept, so that the data plane can say once that it does not match.
        rule.kind = Kind::Unsupported;
    }
    return rule;
}

bool Rule::wantsAddress(const std::function<const RuleSetData *(const QString &)> &ruleSets) const {
    if (noResolve)
        return false;
    if (kind == Kind::IpCidr || kind == Kind::GeoIp)
        return true;
    if (kind == Kind::RuleSet)
        if (const RuleSetData *set = ruleSets ? ruleSets(payload) : nullptr)
            return set->wantsAddress();
    return false;
}

bool Rule::matches(const Destination &dest,
                   const std::function<const RuleSetData *(const QString &)> &ruleSets) const {
    const QString host = normalisedHost(dest.host);
    switch (kind) {
    case Kind::Domain:
        return !host.isEmpty() && host == payload;
    case Kind::DomainSuffix:
        return !host.isEmpty() && (host == payload || endsWithLabel(host, payload));
    case Kind::DomainKeyword:
        return !host.isEmpty() && host.contains(payload);
    case Kind::IpCidr:
        return inSubnet(dest.ip, subnet);
    case Kind::DstPort:
        for (const auto &[from, to] : ports)
            if (dest.port >= from && dest.port <= to)
                return true;
        return false;
    case Kind::RuleSet: {
        const RuleSetData *set = ruleSets ? ruleSets(payload) : nullptr;
        return set && set->matches(dest);
    }
    case Kind::Match:
        return true;
    case Kind::GeoIp:
    case Kind::Unsupported:
        return false;
    }
    return false;
}

std::optional<RuleSetData> RuleSetData::build(Behavior behavior, const QStringList &entries, QString &error) {
    RuleSetData data;
    data.behavior_ = behavior;
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        switch (behavior) {
        case Behavior::Domain: {
            const QString d = normalisedHost(entry);
            if (d.startsWith(QLatin1String("+.")))
                data.suffixes_ << d.mid(2);
            else if (d.startsWith(QLatin1String("*.")))
                data.oneLevel_ << d.mid(2);
            else if (d.startsWith(QLatin1Char('.')))
                data.subdomainsOnly_ << d.mid(1);
            else if (d.contains(QLatin1Char(' ')) || d.contains(QLatin1Char(','))) {
                error = QStringLiteral("bad domain entry \"%1\"").arg(entry);
                return std::nullopt;
            } else
                data.exact_ << d;
            break;
        }
        case Behavior::IpCidr: {
            auto subnet = QHostAddress::parseSubnet(entry);
            if (subnet.second < 0) {
                error = QStringLiteral("bad address range \"%1\"").arg(entry);
                return std::nullopt;
            }
            data.subnets_.push_back(std::move(subnet));
            break;
        }
        case Behavior::Classical: {
            auto rule = Rule::parse(entry, false);
            if (!rule || rule->kind == Rule::Kind::Match) {
                error = QStringLiteral("bad rule entry \"%1\"").arg(entry);
                return std::nullopt;
            }
            data.rules_.push_back(std::move(*rule));
            break;
        }
        }
        ++data.count_;
    }
    return data;
}

bool RuleSetData::wantsAddress() const {
    if (behavior_ == Behavior::IpCidr)
        return true;
    for (const Rule &r : rules_)
        if (r.wantsAddress(nullptr))
            return true;
    return false;
}

bool RuleSetData::matches(const Destination &dest) const {
    switch (behavior_) {
    case Behavior::Domain: {
        const QString host = normalisedHost(dest.host);
        if (host.isEmpty())
            return false;
        if (exact_.contains(host))
            return true;
        for (const QString &s : suffixes_)
            if (host == s || endsWithLabel(host, s))
                return true;
        for (const QString &s : subdomainsOnly_)
            if (endsWithLabel(host, s))
                return true;
        for (const QString &s : oneLevel_)
            if (endsWithLabel(host, s) && !host.left(host.size() - s.size() - 1).contains(QLatin1Char('.')))
                return true;
        return false;
    }
    case Behavior::IpCidr:
        for (const auto &subnet : subnets_)
            if (inSubnet(dest.ip, subnet))
                return true;
        return false;
    case Behavior::Classical:
        for (const Rule &r : rules_)
            if (r.matches(dest, nullptr))
                return true;
        return false;
    }
    return false;
}

} // namespace kerravo::corepeer
