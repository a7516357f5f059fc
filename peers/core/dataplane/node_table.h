#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>

#include <nlohmann/json.hpp>

#include <memory>
#include <unordered_map>
#include <vector>

namespace kerravo::corepeer {

// The nodes of the running configuration and of its proxy providers, built
// once for each configuration and then only read, shared by the routes and
// the proxy registry. A subscription may bring a hundred thousand nodes, so
// each is held as its compact JSON text (read again when a connection or a
// delay test goes through it) beside the few fields read often; names live
// once here and the groups' member lists share them.
class NodeTable {
public:
    struct Node {
        QString name;
        QString type;            // the configuration's type, lower case
        QByteArray text;         // the node's configuration as compact JSON
        bool udp = false;        // as the configuration says
        bool udpCarried = false; // and this core carries UDP through it
    };

    // `proxies` as the configuration lists them; `byProvider` maps a proxy
    // provider's name to the proxies it brought. A name met again is skipped
    // (the configuration's own first), and so is a node without a name.
    static std::shared_ptr<const NodeTable> make(const nlohmann::json &proxies,
                                                 const nlohmann::json &byProvider = nlohmann::json::object());
    // The configuration's own nodes of `base` and the providers' proxies.
    static std::shared_ptr<const NodeTable> withProviders(const NodeTable &base,
                                                          const nlohmann::json &byProvider);

    const Node *find(const QString &name) const;
    // The node's configuration object, read from its text.
    static nlohmann::json config(const Node &node);
    // The same for a node that a connection goes through: the few nodes that
    // carry traffic are read for every connection, so they are kept parsed.
    nlohmann::json hopConfig(const Node &node) const;
    // The configuration's own nodes first, in order, then the providers'.
    const std::vector<Node> &nodes() const { return nodes_; }
    std::size_t ownCount() const { return own_; }
    // A provider's proxies in its order; empty for a provider not known.
    QStringList providerMembers(const QString &provider) const { return providers_.value(provider); }
    // `name` holding the table's own copy of the text when the table knows
    // it, so that lists of names take no room of their own.
    QString shared(const QString &name) const;
    QStringList shared(const QStringList &names) const;

private:
    void add(const nlohmann::json &proxy, QStringList *members);
    QString internedType(const QString &type);

    std::vector<Node> nodes_;
    QHash<QString, std::size_t> index_;
    std::size_t own_ = 0;
    QHash<QString, QStringList> providers_;
    QHash<QString, QString> types_; // the few type names, held once

    // The parsed configurations of the nodes `hopConfig` read, by index;
    // forgotten all at once when they grow many (delay tests do not come here).
    struct Parsed {
        std::mutex mutex;
        std::unordered_map<std::size_t, nlohmann::json> byIndex;
    };
    static constexpr std::size_t maxParsed = 256;
    std::unique_ptr<Parsed> parsed_ = std::make_unique<Parsed>();
};

} // namespace kerravo::corepeer
