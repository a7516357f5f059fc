#include "proxy_registry.h"

#include "dataplane/json_fields.h"

#include <QDateTime>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

const QString globalName = QStringLiteral("GLOBAL");
} // namespace

QString ProxyRegistry::proxyTypeName(const QString &configType) {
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

QString ProxyRegistry::groupTypeName(const QString &configType) {
    static const QHash<QString, QString> names{{"select", "Selector"},
                                               {"url-test", "URLTest"},
                                               {"fallback", "Fallback"},
                                               {"load-balance", "LoadBalance"},
                                               {"relay", "Relay"}};
    return names.value(configType.toLower());
}

ProxyRegistry::Entry *ProxyRegistry::find(const QString &name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[*it];
}

const ProxyRegistry::Entry *ProxyRegistry::find(const QString &name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[*it];
}

void ProxyRegistry::add(Entry entry) {
    if (index_.contains(entry.name))
        return;
    index_.insert(entry.name, entries_.size());
    entries_.push_back(std::move(entry));
}

void ProxyRegistry::load(const json &config, const json &providerProxies) {
    load(config, NodeTable::make(config.is_object() ? config.value("proxies", json::array()) : json(),
                                 providerProxies));
}

void ProxyRegistry::load(const json &config, std::shared_ptr<const NodeTable> nodes) {
    std::vector<Entry> old = std::move(entries_);
    QHash<QString, std::size_t> oldIndex = std::move(index_);
    // The old entries point into the old table until their history moved.
    const std::shared_ptr<const NodeTable> oldNodes = std::move(nodes_);
    nodes_ = std::move(nodes);
    entries_.clear();
    index_.clear();
    entries_.reserve(nodes_->nodes().size() + 3);
    index_.reserve(static_cast<qsizetype>(nodes_->nodes().size() + 3));

    const json empty = json::array();
    const json &groups =
        config.contains("proxy-groups") && config["proxy-groups"].is_array() ? config["proxy-groups"] : empty;
    const auto nodeEntry = [](const NodeTable::Node &node) {
        return Entry{.name = node.name, .type = proxyTypeName(node.type), .node = &node};
    };

    Entry global;
    global.name = globalName;
    global.type = QStringLiteral("Selector");
    global.group = true;
    add(std::move(global));
    add({.name = "DIRECT", .type = "Direct"});
    add({.name = "REJECT", .type = "Reject"});

    QStringList globalAll;
    std::vector<Entry> groupEntries;
    for (const auto &g : groups) {
        Entry e;
        e.name = jsonText(g, "name");
        e.type = groupTypeName(jsonText(g, "type"));
        if (e.name.isEmpty() || e.type.isEmpty() || e.name == globalName)
            continue;
        e.group = true;
        e.all = nodes_->shared(jsonTexts(g, "proxies"));
        for (const QString &provider : jsonTexts(g, "use"))
            for (const QString &name : nodes_->providerMembers(provider)) {
                e.all << name;
                if (const NodeTable::Node *node = nodes_->find(name))
                    add(nodeEntry(*node));
            }
        e.hidden = jsonBool(g, "hidden");
        e.testUrl = jsonText(g, "url");
        e.icon = jsonText(g, "icon");
        globalAll << e.name;
        groupEntries.push_back(std::move(e));
    }
    for (auto &e : groupEntries)
        add(std::move(e));
    globalAll << QStringLiteral("DIRECT") << QStringLiteral("REJECT");
    globalAll.reserve(globalAll.size() + static_cast<qsizetype>(nodes_->ownCount()));
    for (std::size_t i = 0; i < nodes_->ownCount(); ++i) {
        const NodeTable::Node &node = nodes_->nodes()[i];
        add(nodeEntry(node));
        globalAll << node.name;
    }
    // Provider proxies are members of their groups but, as in the core family,
    // not of the global selector's list.
    entries_[0].all = globalAll;

    for (auto &e : entries_) {
        if (const auto it = oldIndex.find(e.name); it != oldIndex.end()) {
            Entry &before = old[*it];
            e.history = std::move(before.history);
            if (e.group && e.all.contains(before.selected))
                e.selected = before.selected;
        }
    }
}

void ProxyRegistry::applySelections(const std::map<QString, QString> &selectedMap) {
    for (const auto &[group, proxy] : selectedMap)
        if (Entry *e = find(group); e && e->type == QLatin1String("Selector") && e->all.contains(proxy))
            e->selected = proxy;
}

QString ProxyRegistry::changeProxy(const QString &group, const QString &proxy) {
    Entry *e = find(group);
    if (!e || !e->group)
        return QStringLiteral("proxy group \"%1\" not found").arg(group);
    if (e->type != QLatin1String("Selector"))
        return QStringLiteral("proxy group \"%1\" is not a selector").arg(group);
    if (proxy.isEmpty()) {
        e->selected.clear();
        return {};
    }
    if (!e->all.contains(proxy))
        return QStringLiteral("proxy \"%1\" is not in group \"%2\"").arg(proxy, group);
    e->selected = proxy;
    return {};
}

bool ProxyRegistry::isGroup(const QString &name) const {
    const Entry *e = find(name);
    return e && e->group;
}

std::optional<json> ProxyRegistry::node(const QString &name) const {
    const Entry *e = find(name);
    if (!e || e->group)
        return std::nullopt;
    if (e->node)
        return NodeTable::config(*e->node);
    return json{{"name", e->name.toStdString()}, {"type", e->type.toLower().toStdString()}};
}

QString ProxyRegistry::currentOf(const QString &group) const {
    const Entry *e = find(group);
    if (!e || e->type != QLatin1String("Selector"))
        return {};
    Memo memo;
    return nowOf(*e, memo, 0);
}

QString ProxyRegistry::nowOf(const QString &group) const {
    const Entry *e = find(group);
    Memo memo;
    return e ? nowOf(*e, memo, 0) : QString();
}

QString ProxyRegistry::nowOf(const Entry &e, Memo &memo, int depth) const {
    if (!e.group || e.all.isEmpty())
        return {};
    if (e.type == QLatin1String("Selector"))
        return e.selected.isEmpty() ? e.all.first() : e.selected;
    if (const auto known = memo.now.constFind(e.name); known != memo.now.constEnd())
        return *known;
    if (memo.pending.contains(e.name) || depth > maxDepth)
        return {};
    memo.pending.insert(e.name);
    QString now;
    if (e.type == QLatin1String("URLTest")) {
        int bestDelay = 0;
        for (const QString &m : e.all) {
            const int d = lastDelayOf(m, memo, depth + 1);
            if (d > 0 && (now.isEmpty() || d < bestDelay)) {
                now = m;
                bestDelay = d;
            }
        }
        if (now.isEmpty())
            now = e.all.first();
    } else if (e.type == QLatin1String("Fallback")) {
        for (const QString &m : e.all)
            if (lastDelayOf(m, memo, depth + 1) >= 0) {
                now = m;
                break;
            }
        if (now.isEmpty())
            now = e.all.first();
    }
    memo.pending.remove(e.name);
    memo.now.insert(e.name, now);
    return now;
}

int ProxyRegistry::lastDelayOf(const QString &name) const {
    Memo memo;
    return lastDelayOf(name, memo, 0);
}

int ProxyRegistry::lastDelayOf(const QString &name, Memo &memo, int depth) const {
    const Entry *e = find(name);
    if (!e || depth > maxDepth)
        return 0;
    if (e->group) {
        if (memo.pending.contains(e->name))
            return 0;
        const QString now = nowOf(*e, memo, depth);
        if (now.isEmpty())
            return 0;
        memo.pending.insert(e->name);
        const int delay = lastDelayOf(now, memo, depth + 1);
        memo.pending.remove(e->name);
        return delay;
    }
    return e->history.empty() ? 0 : e->history.back().delay;
}

bool ProxyRegistry::udpOf(const Entry &e, Memo &memo, int depth) const {
    if (depth > maxDepth)
        return false;
    if (!e.group)
        return e.node ? e.node->udpCarried
                      : e.type == QLatin1String("Direct") || e.type == QLatin1String("Reject");
    if (e.type == QLatin1String("LoadBalance")) {
        for (const QString &m : e.all) {
            const Entry *member = find(m);
            if (!member || !udpOf(*member, memo, depth + 1))
                return false;
        }
        return !e.all.isEmpty();
    }
    const Entry *now = find(nowOf(e, memo, depth));
    return now && now != &e && udpOf(*now, memo, depth + 1);
}

void ProxyRegistry::recordDelay(const QString &name, int delay, qint64 timeMs) {
    Entry *e = find(name);
    if (!e || e->group)
        return;
    e->history.push_back({timeMs, delay});
    if (e->history.size() > historyLength)
        e->history.erase(e->history.begin(), e->history.end() - static_cast<std::ptrdiff_t>(historyLength));
}

nlohmann::ordered_json ProxyRegistry::item(const Entry &e, Memo &memo) const {
    nlohmann::ordered_json item;
    item["name"] = e.name.toStdString();
    item["type"] = e.type.toStdString();
    if (e.group) {
        auto all = nlohmann::ordered_json::array();
        for (const QString &m : e.all)
            all.push_back(m.toStdString());
        item["all"] = std::move(all);
        const QString now = nowOf(e, memo, 0);
        if (!now.isEmpty() || e.type == QLatin1String("Selector"))
            item["now"] = now.toStdString();
        item["hidden"] = e.hidden;
        item["testUrl"] = e.testUrl.toStdString();
        item["icon"] = e.icon.toStdString();
        item["udp"] = udpOf(e, memo, 0);
    } else {
        item["udp"] = udpOf(e, memo, 0);
    }
    auto history = nlohmann::ordered_json::array();
    for (const History &h : e.history)
        history.push_back(
            {{"time", QDateTime::fromMSecsSinceEpoch(h.timeMs).toString(Qt::ISODateWithMs).toStdString()},
             {"delay", h.delay}});
    item["history"] = std::move(history);
    // Alive until a test of its own failed, as the family's dashboards read it.
    item["alive"] = e.history.empty() || e.history.back().delay > 0;
    return item;
}

std::string ProxyRegistry::report() const {
    std::string out;
    out.reserve(entries_.size() * 96);
    out += '{';
    bool first = true;
    Memo memo;
    for (const Entry &e : entries_) {
        if (!first)
            out += ',';
        first = false;
        out += nlohmann::json(e.name.toStdString())
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ':';
        out += item(e, memo).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += '}';
    return out;
}

std::optional<std::string> ProxyRegistry::reportOf(const QString &name) const {
    const Entry *e = find(name);
    if (!e)
        return std::nullopt;
    Memo memo;
    return item(*e, memo).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kerravo::corepeer
