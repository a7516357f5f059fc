#pragma once

#include "node_table.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// The status codes a group's health check takes as a pass ("expected-status":
// "204", "200/302", "200-299/304"; empty or "*" is any answer).
class StatusRanges {
public:
    static StatusRanges parse(const QString &text);
    bool any() const { return ranges_.empty(); }
    bool contains(int status) const;
    bool operator==(const StatusRanges &) const = default;

private:
    std::vector<std::pair<int, int>> ranges_;
};

// One proxy group of the running configuration, its members worked out from
// "proxies", "use", "include-all", "include-all-proxies",
// "include-all-providers", "filter", "exclude-filter" and "exclude-type" as
// the core family does, with its health-check settings.
struct ProxyGroup {
    enum class Strategy { ConsistentHashing, RoundRobin, StickySessions };
    static constexpr int defaultIntervalS = 300;
    static constexpr int defaultTimeoutMs = 5000;
    static constexpr int defaultMaxFailedTimes = 5;

    QString name;
    QString type; // the configuration's, lower case: "select", "url-test", ...
    // Never empty: a group whose selection leaves nothing holds COMPATIBLE.
    QStringList members;
    QString url; // the group's own test address; empty when it names none
    int intervalS = 0;
    int timeoutMs = defaultTimeoutMs;
    bool lazy = true;
    int tolerance = 0;
    StatusRanges expected;
    Strategy strategy = Strategy::ConsistentHashing;
    int maxFailedTimes = defaultMaxFailedTimes;
    bool hidden = false;
    QString icon;

    // url-test, fallback and load-balance test their members.
    bool automatic() const;
    bool operator==(const ProxyGroup &) const = default;
};

// The groups of one configuration over one node table, read once and then
// only read (the routes and the proxy registry share them).
class ProxyGroups {
public:
    using Warn = std::function<void(const QString &text)>;
    // `groups` as the configuration lists them; `providers` the proxy
    // providers' names as "include-all-providers" takes them. A pattern that
    // cannot be read is said through `warn` and matches nothing.
    static std::shared_ptr<const ProxyGroups> read(const nlohmann::json &groups, const NodeTable &nodes,
                                                   QStringList providers, const Warn &warn = {});

    const std::vector<ProxyGroup> &all() const { return groups_; }
    const ProxyGroup *find(const QString &name) const;

private:
    std::vector<ProxyGroup> groups_;
    QHash<QString, std::size_t> index_;
};

// The member that answers for a group with no other: a direct one.
inline const QString compatibleName = QStringLiteral("COMPATIBLE");

// Type names as the core family reports them ("Shadowsocks", "URLTest"), which
// "exclude-type" also compares against.
QString proxyTypeName(const QString &configType);
QString groupTypeName(const QString &configType);

} // namespace kerravo::corepeer
