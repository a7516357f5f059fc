#include "route_resolver.h"

#include "json_fields.h"

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
constexpr int maxDepth = 16;
} // namespace

void RouteResolver::setGroupState(CurrentOf currentOf, LastDelayOf lastDelayOf) {
    currentOf_ = std::move(currentOf);
    lastDelayOf_ = std::move(lastDelayOf);
}

void RouteResolver::load(const json &proxies, const json &groups, const json &providerProxies) {
    load(NodeTable::make(proxies, providerProxies), groups);
}

void RouteResolver::load(std::shared_ptr<const NodeTable> nodes, const json &groups) {
    nodes_ = std::move(nodes);
    groups_.clear();
    if (!groups.is_array())
        return;
    for (const auto &g : groups) {
        const QString name = jsonText(g, "name");
        if (name.isEmpty())
            continue;
        Group group{jsonText(g, "type").toLower(), nodes_->shared(jsonTexts(g, "proxies"))};
        for (const QString &provider : jsonTexts(g, "use"))
            group.members << nodes_->providerMembers(provider);
        groups_.insert(name, std::move(group));
    }
}

const NodeTable::Node *RouteResolver::node(const QString &name) const {
    return nodes_->find(name);
}

quint32 RouteResolver::stableHash(const QString &text) {
    // FNV-1a: the same destination lands on the same member in every run.
    quint32 h = 2166136261u;
    for (const char c : text.toUtf8()) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

void RouteResolver::resolve(const QString &target, const Destination &dest, Route &route) const {
    route.chains.clear();
    route.hops.clear();
    route.reject = false;
    route.error.clear();
    int steps = 0;
    walk(target, dest, route, 0, steps);
}

QString RouteResolver::pick(const QString &name, const Group &group, const Destination &dest) const {
    const QStringList &m = group.members;
    if (m.isEmpty())
        return {};
    const auto delay = [this](const QString &member) { return lastDelayOf_ ? lastDelayOf_(member) : 0; };
    if (group.type == QLatin1String("select")) {
        const QString current = currentOf_ ? currentOf_(name) : QString();
        return m.contains(current) ? current : m.first();
    }
    if (group.type == QLatin1String("url-test")) {
        QString best;
        int bestDelay = 0;
        for (const QString &member : m)
            if (const int d = delay(member); d > 0 && (best.isEmpty() || d < bestDelay)) {
                best = member;
                bestDelay = d;
            }
        return best.isEmpty() ? m.first() : best;
    }
    if (group.type == QLatin1String("fallback")) {
        for (const QString &member : m)
            if (delay(member) >= 0)
                return member;
        return m.first();
    }
    if (group.type == QLatin1String("load-balance")) {
        const QString key = dest.host.isEmpty() ? dest.ip.toString() : normalisedHost(dest.host);
        return m.at(static_cast<qsizetype>(stableHash(key) % static_cast<quint32>(m.size())));
    }
    return {};
}

void RouteResolver::walk(const QString &name, const Destination &dest, Route &route, int depth,
                         int &steps) const {
    if (!route.error.isEmpty() || route.reject)
        return;
    if (++steps > maxSteps) {
        route.error =
            QStringLiteral("groups lead through more than %1 steps at \"%2\"").arg(maxSteps).arg(name);
        return;
    }
    if (depth > maxDepth) {
        route.error = QStringLiteral("groups nest too deep at \"%1\"").arg(name);
        return;
    }
    if (name == QLatin1String("DIRECT")) {
        route.chains << name;
        return;
    }
    if (name == QLatin1String("REJECT") || name == QLatin1String("REJECT-DROP")) {
        route.chains << name;
        route.reject = true;
        return;
    }
    if (name == QLatin1String("GLOBAL") && !groups_.contains(name)) {
        // The global selector lives in the proxy registry only.
        const QString current = currentOf_ ? currentOf_(name) : QString();
        walk(current.isEmpty() || current == name ? QStringLiteral("DIRECT") : current, dest, route,
             depth + 1, steps);
        route.chains << name;
        return;
    }
    if (const auto g = groups_.constFind(name); g != groups_.constEnd()) {
        if (g->type == QLatin1String("relay")) {
            // Each member adds its hops; the connection passes them in order.
            for (const QString &member : g->members) {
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
        const QString member = pick(name, *g, dest);
        if (member.isEmpty()) {
            route.error = QStringLiteral("group \"%1\" has no member to use").arg(name);
            return;
        }
        walk(member, dest, route, depth + 1, steps);
        route.chains << name;
        return;
    }
    if (const NodeTable::Node *n = node(name)) {
        const QString &type = n->type;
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
