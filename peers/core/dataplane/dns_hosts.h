#pragma once

#include <QHostAddress>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// A name as the DNS settings and tables hold it: trimmed, in lower case,
// without its final dot.
QString dnsPlainName(QString name);

// Domain patterns of the DNS settings (hosts, nameserver-policy,
// fake-ip-filter, fallback-filter): "example.com" is that name, "+.example.com"
// the name and every name below it, ".example.com" only the names below it,
// and "*" stands for one label ("*.lan", "www.*.com").
bool dnsPatternMatches(const QString &pattern, const QString &name);

// The names the core's DNS answers from tables rather than servers: the
// profile's "hosts" (patterns) first, then the system's hosts file (whole
// names), read each time the configuration is applied.
class DnsHosts {
public:
    using Warn = std::function<void(const QString &text)>;

    // The profile's "hosts" object (an entry with no address is left out
    // and named to `warn`) and, with `withSystem`, the system's file.
    void load(const nlohmann::json &hosts, bool withSystem, const Warn &warn);
    // The addresses of a plain name: the first of the profile's patterns
    // that matches it, else the system's entry.
    std::optional<std::vector<QHostAddress>> addressesOf(const QString &name) const;
    // The whole name given an address, for a reverse question: a pattern
    // names no one host.
    std::optional<QString> nameOf(const QHostAddress &address) const;

private:
    using Table = std::vector<std::pair<QString, std::vector<QHostAddress>>>;
    void loadSystem();

    Table profile_, system_;
};

} // namespace kerravo::corepeer
