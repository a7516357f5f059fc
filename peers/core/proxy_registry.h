#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "dataplane/node_table.h"
#include "dataplane/proxy_groups.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

// The proxies and groups of the running configuration, the user's choices in
// selector groups and the recent delays of every proxy. Answers getProxies.
class ProxyRegistry {
public:
    static constexpr std::size_t historyLength = 10;
    // How many groups deep a group's member in use is followed.
    static constexpr int maxDepth = 32;

    // Rebuilds from a configuration in the core's keys. `providerProxies` maps a
    // proxy provider's name to the proxy objects it brought. Choices and delay
    // history of names that remain are kept.
    void load(const nlohmann::json &config, const nlohmann::json &providerProxies = nlohmann::json::object());
    // The same over nodes and groups already read: the configuration's and
    // its providers'. Every provider's proxies are listed, used by a group or not.
    void load(std::shared_ptr<const NodeTable> nodes, std::shared_ptr<const ProxyGroups> groups);
    void applySelections(const std::map<QString, QString> &selectedMap);
    // Error text, empty on success. An empty proxy name drops the fixed choice.
    QString changeProxy(const QString &group, const QString &proxy);

    // The getProxies answer as compact JSON text: GLOBAL first, the built-ins,
    // then groups and proxies in configuration order.
    std::string report() const;
    // One proxy or group of that answer, as compact JSON text; nothing for an
    // unknown name.
    std::optional<std::string> reportOf(const QString &name) const;

    bool contains(const QString &name) const { return index_.contains(name); }
    bool isGroup(const QString &name) const;
    // The configuration object of a proxy (built-ins get {"name","type"}).
    std::optional<nlohmann::json> node(const QString &name) const;
    // The member a group uses now, by its kind.
    QString nowOf(const QString &group) const;
    // Last measured delay: ms, -1 failed, 0 untested. Groups answer for their
    // current member.
    int lastDelayOf(const QString &name) const;
    // Whether the proxy passed its last test of `url` (of any address when
    // that one was not tested); never tested counts as alive. Groups answer
    // for their current member.
    bool aliveOf(const QString &name, const QString &url = {}) const;
    // `url`: the address tested (empty: not told).
    void recordDelay(const QString &name, int delay, qint64 timeMs, const QString &url = {});

    // Core type names as the core family reports them ("Shadowsocks", "URLTest").
    static QString proxyTypeName(const QString &configType) { return corepeer::proxyTypeName(configType); }
    static QString groupTypeName(const QString &configType) { return corepeer::groupTypeName(configType); }

private:
    struct History {
        qint64 timeMs = 0;
        int delay = 0;
    };
    // One for every node of a subscription, so kept small: the node's
    // configuration stays in the node table.
    struct Entry {
        QString name;
        QString type; // reported type name
        bool group = false;
        bool hidden = false;
        QStringList all;
        QString selected;
        QString testUrl;
        QString icon;
        const NodeTable::Node *node = nullptr;          // in nodes_; none for groups and built-ins
        const ProxyGroup *spec = nullptr;               // in groups_, for groups but GLOBAL
        std::vector<History> history;                   // oldest first
        std::vector<std::pair<QString, int>> lastByUrl; // the last delay of each address tested
        // An automatic group's member in use, worked out again once a delay
        // or a choice changed (`generation_`); url-test's tolerance keeps it.
        mutable QString now;
        mutable quint64 nowAt = 0;
    };
    // A proxy's standing for a group's choice: alive, and its delay (the
    // largest for one that failed or was never measured).
    struct Health {
        bool alive = true;
        int delay = unknownDelay;
    };
    static constexpr int unknownDelay = 0xffff;
    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;
    // What one request has worked out: each group's member in use, found once
    // however many groups share it, and the groups being worked out (a group
    // met again while its own answer is pending is a cycle and counts as none).
    struct Memo {
        QHash<QString, QString> now;
        QSet<QString> pending;
    };
    void add(Entry entry);
    nlohmann::ordered_json item(const Entry &entry, Memo &memo) const;
    QString nowOf(const Entry &entry, Memo &memo, int depth) const;
    int lastDelayOf(const QString &name, Memo &memo, int depth) const;
    Health healthOf(const QString &name, const QString &url, Memo &memo, int depth) const;
    QString automaticNow(const Entry &entry, Memo &memo, int depth) const;
    // Whether UDP goes through: a node that carries it, DIRECT and REJECT,
    // a group through the member it uses (a load balancer: all of them; a
    // relay never, its chain does not carry UDP).
    bool udpOf(const Entry &entry, Memo &memo, int depth) const;

    std::shared_ptr<const NodeTable> nodes_ = NodeTable::make(nlohmann::json::array());
    std::shared_ptr<const ProxyGroups> groups_ = std::make_shared<const ProxyGroups>();
    quint64 generation_ = 1;
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};

} // namespace kerravo::corepeer
