/*
 * Turns a target name and a destination into a Route: the hops to pass in order, the chain of
 * names that led there, or a refusal or error. A load installs the node table and the groups;
 * resolve then clears the Route and walks recursively from the name through groups until it ends
 * at a node or a built-in name. Group choices come from the callbacks in state_, or for balanced
 * groups from hashing and from turns and sticky entries shared under one mutex.
 */
#include "route_resolver.h"

#include "json_fields.h"

#include "runtime/clock.h"

#include <QRandomGenerator>
#include <QSet>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
// Depth starts at 0, so 16 nested levels still pass and the 17th fails. This ends the recursion
// when groups contain each other.
constexpr int maxDepth = 16;
} // namespace

void RouteResolver::setGroupState(GroupState state) {
    state_ = std::move(state);
}

void RouteResolver::load(const json &proxies, const json &groups, const json &providerProxies) {
    // The nodes come first because reading the groups needs both the finished table and the
    // provider names.
    auto nodes = NodeTable::make(proxies, providerProxies);
    QStringList providers;
    if (providerProxies.is_object())
        for (auto it = providerProxies.begin(); it != providerProxies.end(); ++it)
            providers << QString::fromStdString(it.key());
    auto read = ProxyGroups::read(groups, *nodes, providers);
    load(std::move(nodes), std::move(read));
}

void RouteResolver::load(std::shared_ptr<const NodeTable> nodes, std::shared_ptr<const ProxyGroups> groups) {
    nodes_ = std::move(nodes);
    // The turns and sticky choices go on across configurations: a settings
    // change does not move a balanced group's sessions.
    groups_ = std::move(groups);
}

const NodeTable::Node *RouteResolver::node(const QString &name) const {
    return nodes_->find(name);
}

quint32 RouteResolver::stableHash(const QString &text) {
    // FNV-1a: the same destination lands on the same member in every run.
    quint32 h = 2166136261u;
    for (const char c : text.toUtf8()) {
        // Without the cast, a signed char above 0x7f would be sign-extended and disturb the upper
        // 24 bits, giving different hashes where char is unsigned.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

namespace {
// Jump consistent hashing: a member's share of keys moves elsewhere only
// when the number of members changes.
int jumpHash(quint64 key, int buckets) {
    qint64 b = -1, j = 0;
    while (j < buckets) {
        b = j;
        key = key * 2862933555777941757ULL + 1;
        // key >> 33 stays below 2^31, so the quotient is at least 1 and j always passes b: the
        // loop ends. One bucket gives 0; zero buckets would give -1, so callers need a member list
        // that is not empty.
        j = qint64(double(b + 1) * (double(1LL << 31) / double((key >> 33) + 1)));
    }
    return int(b);
}
} // namespace

QString RouteResolver::balanceKey(const Destination &dest) {
    if (dest.host.isEmpty() || !QHostAddress(dest.host).isNull())
        return dest.host.isEmpty() ? dest.ip.toString() : dest.host;
    const QStringList labels = normalisedHost(dest.host).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() <= 2)
        return labels.join(QLatin1Char('.'));
    static const QSet<QString> secondLevel{"co", "com", "net", "org", "gov", "edu", "ac", "ne", "or"};
    // Hosts of one site share a key: "cdn.example.com" keeps two labels, "example.com", while
    // "img.shop.co.uk" has "co" next to last and keeps three, "shop.co.uk". Literal addresses were
    // returned whole above.
    const qsizetype keep = secondLevel.contains(labels[labels.size() - 2]) ? 3 : 2;
    return labels.mid(labels.size() - keep).join(QLatin1Char('.'));
}

void RouteResolver::resolve(const QString &target, const Destination &dest, Route &route) const {
    route.chains.clear();
    route.hops.clear();
    route.reject = false;
    route.error.clear();
    // One counter for the whole walk, passed by reference through every branch.
    int steps = 0;
    walk(target, dest, route, 0, steps);
}

bool RouteResolver::alive(const ProxyGroup &group, const QString &member) const {
    // With no aliveOf callback every member counts as alive.
    return !state_.aliveOf || state_.aliveOf(member, group.url);
}

QString RouteResolver::pick(const ProxyGroup &group, const Destination &dest) const {
    const QStringList &m = group.members;
    if (m.isEmpty())
        return {};
    if (group.type == QLatin1String("load-balance")) {
        if (state_.used)
            state_.used(group.name);
        return balance(group, dest);
    }
    // Any other type yields an empty name, which walk reports as a group with no member to use.
    if (group.type != QLatin1String("select") && group.type != QLatin1String("url-test") &&
        group.type != QLatin1String("fallback"))
        return {};
    if (group.automatic() && state_.used)
        state_.used(group.name);
    const QString current = state_.currentOf ? state_.currentOf(group.name) : QString();
    // A remembered choice that has left the group falls back to the first member.
    return m.contains(current) ? current : m.first();
}

QString RouteResolver::balance(const ProxyGroup &group, const Destination &dest) const {
    const QStringList &m = group.members;
    const int n = int(m.size());
    constexpr int retries = 5;
    if (group.strategy == ProxyGroup::Strategy::RoundRobin) {
        // Each connection takes the next member alive after the last one taken.
        const std::lock_guard lock(balancing_->mutex);
        int &turn = balancing_->turn[group.name];
        for (int i = 0; i < n; ++i) {
            // The stored turn is where the search starts; the modulo keeps it in range if the
            // group has shrunk. With three members, turn 2 and member 2 dead, member 0 is taken
            // and the turn becomes 1.
            const int at = (turn + i) % n;
            if (alive(group, m[at])) {
                turn = (at + 1) % n;
                return m[at];
            }
        }
        // With nobody alive the first member is tried anyway, and the turn stays put.
        return m.first();
    }
    const QString key = balanceKey(dest);
    if (group.strategy == ProxyGroup::Strategy::StickySessions) {
        // A source keeps the member it was given for a destination, while that member lives.
        const QString pair = dest.sourceIp.toString() + QLatin1Char('|') + key;
        const qint64 now = Clock::instance().monotonicMs();
        const std::lock_guard lock(balancing_->mutex);
        auto &remembered = balancing_->sticky[group.name];
        auto it = remembered.find(pair);
        // An entry counts only while unexpired and while its index still fits the list, which may
        // have shrunk since it was stored.
        int index = it != remembered.end() && it->untilMs > now && it->index < n
                        ? it->index
                        : int(QRandomGenerator::global()->bounded(n));
        // At most five fresh draws look for a live member; after that the first one is used, alive
        // or not.
        for (int i = 0; i < retries && !alive(group, m[index]); ++i)
            index = int(QRandomGenerator::global()->bounded(n));
        if (!alive(group, m[index]))
            index = 0;
        // A new pair arriving at a full table empties this group's whole table, which bounds
        // memory; a known pair only refreshes its entry.
        if (remembered.size() >= stickyEntries && it == remembered.end())
            remembered.clear();
        // Each use renews the expiry, so an entry lapses only after stickyMs without a connection.
        remembered[pair] = {index, now + stickyMs};
        return m[index];
    }
    // Consistent hashing: a destination stays on its member while it lives.
    quint64 hash = stableHash(key);
    // A dead member moves the key on by one and hashes again, so the same destination tries the
    // same sequence each time. After five misses the first live member in list order serves.
    for (int i = 0; i < retries; ++i, ++hash)
        if (const QString &member = m[jumpHash(hash, n)]; alive(group, member))
            return member;
    for (const QString &member : m)
        if (alive(group, member))
            return member;
    return m.first();
}

void RouteResolver::walk(const QString &name, const Destination &dest, Route &route, int depth,
                         int &steps) const {
    if (!route.error.isEmpty() || route.reject)
        return;
    // Depth alone does not bound the work: relays of two members nested 16 deep would already
    // branch into 65536 walks.
    if (++steps > maxSteps) {
        route.error =
            QStringLiteral("groups lead through more than %1 steps at \"%2\"").arg(maxSteps).arg(name);
        return;
    }
    if (depth > maxDepth) {
        route.error = QStringLiteral("groups nest too deep at \"%1\"").arg(name);
        return;
    }
    if (name == QLatin1String("DIRECT") || name == compatibleName) {
        route.chains << name;
        return;
    }
    if (name == QLatin1String("REJECT") || name == QLatin1String("REJECT-DROP")) {
        route.chains << name;
        route.reject = true;
        return;
    }
    if (name == QLatin1String("GLOBAL") && !groups_->find(name)) {
        // The global selector lives in the proxy registry only.
        const QString current = state_.currentOf ? state_.currentOf(name) : QString();
        // An unset choice, or GLOBAL naming itself, becomes DIRECT instead of recursing.
        walk(current.isEmpty() || current == name ? QStringLiteral("DIRECT") : current, dest, route,
             depth + 1, steps);
        route.chains << name;
        return;
    }
    // Groups are looked up before nodes, so a group wins over a node of the same name.
    if (const ProxyGroup *g = groups_->find(name)) {
        if (g->type == QLatin1String("relay")) {
            // Each member adds its hops; the connection passes them in order.
            for (const QString &member : g->members) {
                // A Route of its own keeps this member's chain apart, so that only its first name
                // is taken on success.
                Route part;
                walk(member, dest, part, depth + 1, steps);
                if (!part.error.isEmpty() || part.reject) {
                    route.error = part.error;
                    route.reject = part.reject;
                    route.chains << part.chains;
                    return;
                }
                for (auto &hop : part.hops)
                    route.hops.push_back(std::move(hop));
                // Checked after each member, so an oversized relay stops early; exactly maxHops
                // still passes.
                if (route.hops.size() > maxHops) {
                    route.error =
                        QStringLiteral("relay \"%1\" passes more than %2 nodes").arg(name).arg(maxHops);
                    return;
                }
                route.chains << part.chains.value(0);
            }
            route.chains << name;
            return;
        }
        const QString member = pick(*g, dest);
        if (member.isEmpty()) {
            route.error = QStringLiteral("group \"%1\" has no member to use").arg(name);
            return;
        }
        walk(member, dest, route, depth + 1, steps);
        // Added after the recursion, so the chain runs from the innermost name outwards: node,
        // inner group, outer group.
        route.chains << name;
        return;
    }
    if (const NodeTable::Node *n = node(name)) {
        const QString &type = n->type;
        // Like DIRECT, such a node adds its name but no hop.
        if (type == QLatin1String("direct")) {
            route.chains << name;
            return;
        }
        if (type == QLatin1String("reject")) {
            route.chains << name;
            route.reject = true;
            return;
        }
        route.hops.push_back(nodes_->hopConfig(*n));
        route.chains << name;
        return;
    }
    route.error = QStringLiteral("proxy \"%1\" not found").arg(name);
}

} // namespace kerravo::corepeer
