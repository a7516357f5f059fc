/*
 * Turns the configuration's list of proxy groups into a table whose member lists are already
 * worked out. The reader goes over the list twice: first for the type of each group, then to build
 * each group from its own list, the included nodes and the providers' nodes, less what the
 * exclusions take out. The helpers above it read filters, numbers and type names; the status
 * ranges are parsed once here and only compared later. The finished table is handed out as const,
 * and lookups by name go through an index of positions.
 */
#include "proxy_groups.h"

#include "json_fields.h"
#include "rule_index.h"

#include <QRegularExpression>
#include <QSet>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// A number of a group's settings; `fallback` when it is missing, zero or not a number.
int numberOf(const json &group, const char *key, int fallback) {
    // A negative number or one too large for an int also gives the fallback: "-5" fails the test
    // for a positive value, and "99999999999" fails to convert.
    bool ok = false;
    const int value = jsonText(group, key).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// Backtick-separated alternatives, each a regular expression of its own.
std::vector<QRegularExpression> patternsOf(const QString &text, const QString &group,
                                           const ProxyGroups::Warn &warn) {
    std::vector<QRegularExpression> out;
    if (text.isEmpty())
        return out;
    // The order of the parts is kept, because filtered() lists its matches in that order.
    for (const QString &part : text.split(QLatin1Char('`'))) {
        QRegularExpression regex = boundedRegex(part);
        if (!regex.isValid()) {
            if (warn)
                warn(QStringLiteral(
                         "proxy group \"%1\": pattern \"%2\" cannot be read (%3); it matches nothing")
                         .arg(group, part, regex.errorString()));
            // An empty negative lookahead fails at every position. The pattern keeps its place
            // instead of being dropped: a filter left with no patterns would let filtered() take
            // the whole pool.
            regex = boundedRegex(QStringLiteral("(?!)"));
        }
        out.push_back(std::move(regex));
    }
    return out;
}

// No patterns means no match, so a group without an "exclude-filter" loses nothing; filtered()
// reads an empty list the other way, as "take all".
bool anyMatches(const std::vector<QRegularExpression> &patterns, const QString &name) {
    for (const QRegularExpression &p : patterns)
        if (p.match(name).hasMatch())
            return true;
    return false;
}

// The names in `pool` that a filter takes: alternative by alternative, each
// in the pool's order, every name once.
QStringList filtered(const QStringList &pool, const std::vector<QRegularExpression> &filter) {
    if (filter.empty())
        return pool;
    QStringList out;
    QSet<QString> taken;
    // With the pool A1, B1, A2 and the filter "B`A", the result is B1, A1, A2.
    for (const QRegularExpression &p : filter)
        for (const QString &name : pool)
            if (!taken.contains(name) && p.match(name).hasMatch()) {
                taken.insert(name);
                out << name;
            }
    return out;
}

const QHash<QString, QString> &builtInTypes() {
    static const QHash<QString, QString> types{{"DIRECT", "Direct"},
                                               {"REJECT", "Reject"},
                                               {"REJECT-DROP", "RejectDrop"},
                                               {"PASS", "Pass"},
                                               {compatibleName, "Compatible"}};
    return types;
}
} // namespace

// A type not in the table is lower-cased and gets a capital first letter, so "fooBar" becomes
// "Foobar"; an empty type stays empty.
QString proxyTypeName(const QString &configType) {
    static const QHash<QString, QString> names{
        {"ss", "Shadowsocks"},    {"shadowsocks", "Shadowsocks"},
        {"ssr", "ShadowsocksR"},  {"vmess", "Vmess"},
        {"vless", "Vless"},       {"trojan", "Trojan"},
        {"http", "Http"},         {"socks5", "Socks5"},
        {"socks", "Socks5"},      {"snell", "Snell"},
        {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"},
        {"tuic", "Tuic"},         {"wireguard", "WireGuard"},
        {"ssh", "Ssh"},           {"direct", "Direct"},
        {"reject", "Reject"},     {"dns", "Dns"},
        {"anytls", "AnyTLS"},     {"mieru", "Mieru"},
    };
    const QString lower = configType.toLower();
    if (const auto it = names.find(lower); it != names.end())
        return *it;
    return lower.isEmpty() ? lower : lower.left(1).toUpper() + lower.mid(1);
}

// An unknown group type gives an empty string, unlike proxyTypeName(), which makes up a name.
QString groupTypeName(const QString &configType) {
    static const QHash<QString, QString> names{{"select", "Selector"},
                                               {"url-test", "URLTest"},
                                               {"fallback", "Fallback"},
                                               {"load-balance", "LoadBalance"},
                                               {"relay", "Relay"}};
    return names.value(configType.toLower());
}

// Reads single codes and ranges split by slashes: "204/399-300" gives 204 to 204 and 300 to 399,
// the ends being put in order. A part that does not read as one or two numbers, such as "200-" or
// "1-2-3", is skipped.
StatusRanges StatusRanges::parse(const QString &text) {
    StatusRanges out;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("*"))
        return out;
    for (const QString &part : trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool okFrom = false, okTo = false;
        const int from = ends.value(0).trimmed().toInt(&okFrom);
        const int to = ends.size() > 1 ? ends.value(1).trimmed().toInt(&okTo) : from;
        if (okFrom && (ends.size() == 1 || okTo) && ends.size() <= 2)
            out.ranges_.emplace_back(std::min(from, to), std::max(from, to));
    }
    return out;
}

// No ranges means that every status passes, which is how an empty text and "*" work. Both ends of
// a range belong to it.
bool StatusRanges::contains(int status) const {
    if (ranges_.empty())
        return true;
    for (const auto &[from, to] : ranges_)
        if (status >= from && status <= to)
            return true;
    return false;
}

// The comparison is exact; it works for any case in the configuration because read() lower-cases
// the type first.
bool ProxyGroup::automatic() const {
    return type == QLatin1String("url-test") || type == QLatin1String("fallback") ||
           type == QLatin1String("load-balance");
}

// The pointer leads into this table, so it must not outlive it. Null when no group has the name.
const ProxyGroup *ProxyGroups::find(const QString &name) const {
    const auto it = index_.constFind(name);
    return it == index_.constEnd() ? nullptr : &groups_[*it];
}

std::shared_ptr<const ProxyGroups> ProxyGroups::read(const json &groups, const NodeTable &nodes,
                                                     QStringList providers, const Warn &warn) {
    auto out = std::make_shared<ProxyGroups>();
    if (!groups.is_array())
        return out;
    // Sorted so that "include-all" gives the same member order whatever order the caller passed.
    providers.sort();
    // Collected before any group is built, since a group may list one defined further down and
    // "exclude-type" needs its type. The first of two groups with one name counts, as in the loop
    // below.
    QHash<QString, QString> groupTypes;
    for (const json &g : groups)
        if (const QString name = jsonText(g, "name"); !name.isEmpty() && !groupTypes.contains(name))
            groupTypes.insert(name, groupTypeName(jsonText(g, "type")));
    // A group's name hides a node's, and a node's hides a built-in one; an unknown name has an
    // empty type.
    const auto typeOf = [&](const QString &name) {
        if (const auto it = groupTypes.constFind(name); it != groupTypes.constEnd())
            return *it;
        if (const NodeTable::Node *node = nodes.find(name))
            return proxyTypeName(node->type);
        return builtInTypes().value(name);
    };
    QStringList ownNodes;
    ownNodes.reserve(static_cast<qsizetype>(nodes.ownCount()));
    for (std::size_t i = 0; i < nodes.ownCount(); ++i)
        ownNodes << nodes.nodes()[i].name;

    for (const json &g : groups) {
        ProxyGroup group;
        group.name = jsonText(g, "name");
        group.type = jsonText(g, "type").toLower();
        // Checked before the filters are read, so a skipped group gives no warnings about its
        // patterns.
        if (group.name.isEmpty() || out->index_.contains(group.name))
            continue;
        const bool all = jsonBool(g, "include-all");
        const auto filter = patternsOf(jsonText(g, "filter"), group.name, warn);
        const auto excluded = patternsOf(jsonText(g, "exclude-filter"), group.name, warn);
        QStringList excludedTypes;
        for (const QString &t : jsonText(g, "exclude-type").split(QLatin1Char('|'), Qt::SkipEmptyParts))
            excludedTypes << t.trimmed();

        // The group's own list is taken as written; the configuration's
        // nodes that "include-all-proxies" adds pass the filter first.
        QStringList members = nodes.shared(jsonTexts(g, "proxies"));
        QStringList use = jsonTexts(g, "use");
        // The sorted list of all providers replaces the group's own "use" list instead of adding
        // to it.
        if (all || jsonBool(g, "include-all-providers"))
            use = providers;
        if (all || jsonBool(g, "include-all-proxies")) {
            // A node the group already lists keeps its written place and is not added again.
            QSet<QString> listed(members.begin(), members.end());
            for (const QString &name : filtered(ownNodes, filter))
                if (!listed.contains(name)) {
                    listed.insert(name);
                    members << name;
                }
        }
        // Each provider is filtered by itself, so the order of the filter's alternatives holds
        // within a provider, not across them.
        for (const QString &provider : use)
            members << filtered(nodes.providerMembers(provider), filter);
        // Exclusions come last and also cut names the group lists itself. Types are compared by
        // their display names without regard to case: "shadowsocks" drops a node of type "ss",
        // while "ss" does not.
        if (!excluded.empty() || !excludedTypes.isEmpty()) {
            QStringList kept;
            kept.reserve(members.size());
            for (const QString &name : members) {
                if (anyMatches(excluded, name))
                    continue;
                const QString type = typeOf(name);
                if (std::any_of(excludedTypes.begin(), excludedTypes.end(),
                                [&](const QString &t) { return t.compare(type, Qt::CaseInsensitive) == 0; }))
                    continue;
                kept << name;
            }
            members = std::move(kept);
        }
        // Keeps the rule that a group has at least one member, even when the filters leave none.
        if (members.isEmpty())
            members << compatibleName;
        group.members = std::move(members);

        group.hidden = jsonBool(g, "hidden");
        group.icon = jsonText(g, "icon");
        if (group.automatic()) {
            group.url = jsonText(g, "url");
            group.intervalS = numberOf(g, "interval", ProxyGroup::defaultIntervalS);
            group.timeoutMs = numberOf(g, "timeout", ProxyGroup::defaultTimeoutMs);
            group.lazy = jsonBool(g, "lazy", true);
            group.tolerance = numberOf(g, "tolerance", 0);
            group.expected = StatusRanges::parse(jsonText(g, "expected-status"));
            group.maxFailedTimes = numberOf(g, "max-failed-times", ProxyGroup::defaultMaxFailedTimes);
            // A missing or unknown strategy falls to consistent hashing.
            const QString strategy = jsonText(g, "strategy").toLower();
            group.strategy = strategy == QLatin1String("round-robin") ? ProxyGroup::Strategy::RoundRobin
                             : strategy == QLatin1String("sticky-sessions")
                                 ? ProxyGroup::Strategy::StickySessions
                                 : ProxyGroup::Strategy::ConsistentHashing;
        } else {
            group.url = jsonText(g, "url");
        }
        // The size before the push is the position the group is about to take, 0 for the first;
        // the name must also be read before the group is moved away.
        out->index_.insert(group.name, out->groups_.size());
        out->groups_.push_back(std::move(group));
    }
    return out;
}

} // namespace kerravo::corepeer
