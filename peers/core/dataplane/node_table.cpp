/*
 * Builds the table of nodes and looks them up by name. add appends a node and records its position
 * in the index, so positions must not change afterwards. The configuration's nodes fill the first
 * own_ places and the providers' follow, which lets withProviders replace the latter while keeping
 * the former. Nodes stay as JSON text, parsed on demand by config or through hopConfig's cache.
 */
#include "node_table.h"

#include "json_fields.h"
#include "udp_outbound.h"

#include <functional>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
}

// Returns the stored copy, so through QString's implicit sharing the nodes of one type use a
// single buffer.
QString NodeTable::internedType(const QString &type) {
    const QString lower = type.toLower();
    const auto it = types_.constFind(lower);
    if (it != types_.constEnd())
        return *it;
    types_.insert(lower, lower);
    return lower;
}

void NodeTable::add(const json &proxy, QStringList *members) {
    QString name = jsonText(proxy, "name");
    if (name.isEmpty())
        return;
    // The node met first stays. A provider that repeats its name still lists it as a member,
    // through the table's copy of the text.
    if (const auto it = index_.constFind(name); it != index_.constEnd()) {
        if (members)
            *members << nodes_[*it].name;
        return;
    }
    Node node;
    node.name = name;
    node.type = internedType(jsonText(proxy, "type"));
    // With `replace`, invalid UTF-8 becomes the replacement character where dump would otherwise
    // throw.
    node.text = QByteArray::fromStdString(proxy.dump(-1, ' ', false, json::error_handler_t::replace));
    node.text.squeeze();
    node.udp = jsonBool(proxy, "udp");
    node.udpCarried = node.udp && udpProblem(proxy).isEmpty();
    // The size before push_back is the new node's position; the name is read before the node is
    // moved away.
    index_.insert(node.name, nodes_.size());
    if (members)
        *members << node.name;
    nodes_.push_back(std::move(node));
}

std::shared_ptr<const NodeTable> NodeTable::make(const json &proxies, const json &byProvider) {
    NodeTable base;
    if (proxies.is_array()) {
        base.nodes_.reserve(proxies.size());
        base.index_.reserve(static_cast<qsizetype>(proxies.size()));
        for (const json &p : proxies)
            base.add(p, nullptr);
    }
    // Counted before any provider's nodes are added, since this marks where the configuration's
    // own end.
    base.own_ = base.nodes_.size();
    if (byProvider.is_object() && !byProvider.empty())
        return withProviders(base, byProvider);
    base.nodes_.shrink_to_fit();
    return std::make_shared<const NodeTable>(std::move(base));
}

std::shared_ptr<const NodeTable> NodeTable::withProviders(const NodeTable &base, const json &byProvider) {
    NodeTable table;
    // Copying just the first own_ nodes drops those of the providers `base` was built with. The
    // new table starts with an empty parse cache, as positions past own_ may now mean other nodes.
    table.nodes_.assign(base.nodes_.begin(), base.nodes_.begin() + static_cast<std::ptrdiff_t>(base.own_));
    table.own_ = base.own_;
    for (std::size_t i = 0; i < table.nodes_.size(); ++i)
        table.index_.insert(table.nodes_[i].name, i);
    table.types_ = base.types_;
    if (byProvider.is_object())
        for (auto it = byProvider.begin(); it != byProvider.end(); ++it) {
            QStringList members;
            if (it->is_array())
                for (const json &p : *it)
                    table.add(p, &members);
            table.providers_.insert(QString::fromStdString(it.key()), members);
        }
    table.nodes_.shrink_to_fit();
    return std::make_shared<const NodeTable>(std::move(table));
}

const NodeTable::Node *NodeTable::find(const QString &name) const {
    const auto it = index_.constFind(name);
    return it == index_.constEnd() ? nullptr : &nodes_[*it];
}

json NodeTable::config(const Node &node) {
    json parsed =
        json::parse(node.text.constData(), node.text.constData() + node.text.size(), nullptr, false);
    return parsed.is_discarded() ? json::object() : parsed;
}

json NodeTable::hopConfig(const Node &node) const {
    // std::less orders pointers even into unrelated arrays, where a plain < gives no guaranteed
    // answer.
    const std::less<const Node *> before;
    const Node *first = nodes_.data();
    if (before(&node, first) || !before(&node, first + nodes_.size()))
        return config(node); // not one of this table's
    const auto index = static_cast<std::size_t>(&node - first);
    // The table is shared and const, yet this cache changes, hence the lock. Callers get a copy,
    // because a later clear would leave a reference dangling.
    const std::lock_guard lock(parsed_->mutex);
    auto &byIndex = parsed_->byIndex;
    if (const auto it = byIndex.find(index); it != byIndex.end())
        return it->second;
    if (byIndex.size() >= maxParsed)
        byIndex.clear();
    return byIndex.emplace(index, config(node)).first->second;
}

QString NodeTable::shared(const QString &name) const {
    const Node *node = find(name);
    return node ? node->name : name;
}

QStringList NodeTable::shared(const QStringList &names) const {
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names)
        out << shared(name);
    return out;
}

} // namespace kerravo::corepeer
