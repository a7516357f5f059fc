#pragma once

#include "node_table.h"
#include "rule_matcher.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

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

// Resolves a target name (a node, a group, DIRECT or REJECT) through the groups
// of the running configuration. Selector groups follow the user's choice,
// URLTest the member with the lowest last delay, Fallback the first member not
// known to fail, LoadBalance a stable hash of the destination, and Relay
// chains its members in order.
class RouteResolver {
public:
    using CurrentOf = std::function<QString(const QString &group)>;
    using LastDelayOf = std::function<int(const QString &proxy)>;

    void setGroupState(CurrentOf currentOf, LastDelayOf lastDelayOf);
    // `proxies` and `groups` as the configuration lists them; `providerProxies`
    // maps a proxy provider's name to its proxies.
    void load(const nlohmann::json &proxies, const nlohmann::json &groups,
              const nlohmann::json &providerProxies);
    // The groups as the configuration lists them, over the nodes of `nodes`
    // (the configuration's and its providers').
    void load(std::shared_ptr<const NodeTable> nodes, const nlohmann::json &groups);

    void resolve(const QString &target, const Destination &dest, Route &route) const;
    const NodeTable::Node *node(const QString &name) const;
    bool isGroup(const QString &name) const { return groups_.contains(name); }

    static quint32 stableHash(const QString &text);
    static constexpr int maxSteps = 1024;
    static constexpr std::size_t maxHops = 32;

private:
    struct Group {
        QString type; // "select", "url-test", ...
        QStringList members;
    };
    // `steps` counts every name visited for one connection: nested relays that
    // repeat each other would otherwise multiply the work.
    void walk(const QString &name, const Destination &dest, Route &route, int depth, int &steps) const;
    QString pick(const QString &name, const Group &group, const Destination &dest) const;

    std::shared_ptr<const NodeTable> nodes_ = NodeTable::make(nlohmann::json::array());
    QHash<QString, Group> groups_;
    CurrentOf currentOf_;
    LastDelayOf lastDelayOf_;
};

} // namespace kerravo::corepeer
