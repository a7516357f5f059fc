#pragma once

#include "node_table.h"
#include "proxy_groups.h"
#include "rule_matcher.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <mutex>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

// Where a connection goes once its target is known: the upstream nodes to pass
// through in order (empty for DIRECT), the names the client shows as its
// chain (the node first, then the groups that led to it), or a refusal.
struct Route {
    QString rule;        // the matching rule's type, empty outside rule mode
    QString rulePayload; // its argument
    QStringList chains;
    std::vector<nlohmann::json> hops;
    bool reject = false;
    QString error;                          // the target could not be resolved
    QString host;                           // the name behind a fake address the client connected to
    QHostAddress address;                   // where a direct stream goes, when the plane looked it up
    std::vector<QHostAddress> alternatives; // the name's other addresses, dialled with it when concurrent
    bool direct() const { return hops.empty() && !reject && error.isEmpty(); }
};

// What routes read of the groups' state, held on the plane's thread.
struct GroupState {
    // The member a Selector, URLTest or Fallback group uses now, and the
    // global selector's choice; empty for none.
    std::function<QString(const QString &group)> currentOf;
    // Whether a proxy passed its last test of `url` (of any address when that
    // one was not tested); one never tested counts as alive.
    std::function<bool(const QString &proxy, const QString &url)> aliveOf;
    // A connection is routed through the url-test, fallback or load-balance group.
    std::function<void(const QString &group)> used;
};

// Resolves a target name (a node, a group, DIRECT or REJECT) through the groups
// of the running configuration. Selector groups follow the user's choice,
// URLTest and Fallback the member their health checks chose, LoadBalance its
// "strategy" over the members alive, and Relay chains its members in order.
class RouteResolver {
public:
    void setGroupState(GroupState state);
    // `proxies` and `groups` as the configuration lists them; `providerProxies`
    // maps a proxy provider's name to its proxies.
    void load(const nlohmann::json &proxies, const nlohmann::json &groups,
              const nlohmann::json &providerProxies);
    // The groups, read, over the nodes of `nodes` (the configuration's and
    // its providers').
    void load(std::shared_ptr<const NodeTable> nodes, std::shared_ptr<const ProxyGroups> groups);

    void resolve(const QString &target, const Destination &dest, Route &route) const;
    const NodeTable::Node *node(const QString &name) const;
    bool isGroup(const QString &name) const { return groups_->find(name) != nullptr; }

    static quint32 stableHash(const QString &text);
    // The part of a destination that consistent hashing keys on: an address
    // as it is, a name by its registered domain (the last two labels, three
    // under a common second-level label such as "co.uk").
    static QString balanceKey(const Destination &dest);
    static constexpr int maxSteps = 1024;
    static constexpr std::size_t maxHops = 32;
    // Sticky sessions: how many pairs of source and destination each group
    // remembers, and for how long.
    static constexpr int stickyEntries = 1000;
    static constexpr qint64 stickyMs = 10 * 60 * 1000;

private:
    // `steps` counts every name visited for one connection: nested relays that
    // repeat each other would otherwise multiply the work.
    void walk(const QString &name, const Destination &dest, Route &route, int depth, int &steps) const;
    QString pick(const ProxyGroup &group, const Destination &dest) const;
    QString balance(const ProxyGroup &group, const Destination &dest) const;
    bool alive(const ProxyGroup &group, const QString &member) const;

    std::shared_ptr<const NodeTable> nodes_ = NodeTable::make(nlohmann::json::array());
    std::shared_ptr<const ProxyGroups> groups_ = std::make_shared<const ProxyGroups>();
    GroupState state_;
    // The round-robin turns and the sticky choices: the plane's thread walks
    // groups, but a copy of the resolver shares them.
    struct Balancing {
        std::mutex mutex;
        QHash<QString, int> turn;
        struct Sticky {
            int index = 0;
            qint64 untilMs = 0;
        };
        QHash<QString, QHash<QString, Sticky>> sticky;
    };
    std::shared_ptr<Balancing> balancing_ = std::make_shared<Balancing>();
};

} // namespace kerravo::corepeer
