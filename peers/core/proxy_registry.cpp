/*
 * Keeps nodes, groups and built-ins in a vector with a name-to-position index, and works out from
 * it which member a group uses, whether that member is alive and whether it carries UDP. load()
 * builds the table; applySelections(), changeProxy() and recordDelay() alter choices and delays
 * and raise generation_, which makes stored automatic choices stale. Queries go from group to
 * member through the mutual recursion of nowOf(), automaticNow() and healthOf(), sharing one Memo
 * per request. Though const, they write an entry's mutable now and nowAt, so two of them must not
 * run at the same time.
 */
#include "proxy_registry.h"

#include "dataplane/json_fields.h"

#include <QDateTime>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

const QString globalName = QStringLiteral("GLOBAL");
} // namespace

// The pointer leads into entries_, so it must not be kept across a load(), which rebuilds that
// vector.
ProxyRegistry::Entry *ProxyRegistry::find(const QString &name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[*it];
}

const ProxyRegistry::Entry *ProxyRegistry::find(const QString &name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[*it];
}

// The first entry of a name wins and a later one is dropped, so a node called DIRECT cannot
// replace the built-in added before it. The size is read before the push, which makes it the new
// entry's position.
void ProxyRegistry::add(Entry entry) {
    if (index_.contains(entry.name))
        return;
    index_.insert(entry.name, entries_.size());
    entries_.push_back(std::move(entry));
}

void ProxyRegistry::load(const json &config, const json &providerProxies) {
    // value() throws on anything but an object, so a configuration of another kind is passed on as
    // null. The nodes come first because the groups are read against them and the provider names.
    auto nodes = NodeTable::make(config.is_object() ? config.value("proxies", json::array()) : json(),
                                 providerProxies);
    QStringList providers;
    if (providerProxies.is_object())
        for (auto it = providerProxies.begin(); it != providerProxies.end(); ++it)
            providers << QString::fromStdString(it.key());
    auto groups = ProxyGroups::read(config.is_object() ? config.value("proxy-groups", json::array()) : json(),
                                    *nodes, providers);
    load(std::move(nodes), std::move(groups));
}

void ProxyRegistry::load(std::shared_ptr<const NodeTable> nodes, std::shared_ptr<const ProxyGroups> groups) {
    // The old table is moved aside whole: the new one is filled under the same members, and the
    // last loop still looks up old entries by name.
    std::vector<Entry> old = std::move(entries_);
    QHash<QString, std::size_t> oldIndex = std::move(index_);
    // The old entries point into the old tables until their history moved.
    const std::shared_ptr<const NodeTable> oldNodes = std::move(nodes_);
    const std::shared_ptr<const ProxyGroups> oldGroups = std::move(groups_);
    nodes_ = std::move(nodes);
    groups_ = std::move(groups);
    ++generation_;
    entries_.clear();
    index_.clear();
    // The 4 leaves room for GLOBAL, DIRECT, REJECT and the compatible entry.
    entries_.reserve(nodes_->nodes().size() + groups_->all().size() + 4);
    index_.reserve(static_cast<qsizetype>(nodes_->nodes().size() + groups_->all().size() + 4));

    const auto nodeEntry = [](const NodeTable::Node &node) {
        return Entry{.name = node.name, .type = proxyTypeName(node.type), .node = &node};
    };

    // GLOBAL has to be added first: its member list is filled in through entries_[0] once the
    // groups and nodes are known.
    Entry global;
    global.name = globalName;
    global.type = QStringLiteral("Selector");
    global.group = true;
    add(std::move(global));
    add({.name = "DIRECT", .type = "Direct"});
    add({.name = "REJECT", .type = "Reject"});
    // The direct member of groups that were left with none, as the core family names it.
    if (std::any_of(groups_->all().begin(), groups_->all().end(),
                    [](const ProxyGroup &g) { return g.members.contains(compatibleName); }))
        add({.name = compatibleName, .type = "Compatible"});

    QStringList globalAll;
    for (const ProxyGroup &g : groups_->all()) {
        Entry e;
        e.name = g.name;
        e.type = groupTypeName(g.type);
        // A group whose kind has no reported name, or one that calls itself GLOBAL, gets no entry
        // and does not join the global selector.
        if (e.type.isEmpty() || e.name == globalName)
            continue;
        e.group = true;
        e.all = g.members;
        e.hidden = g.hidden;
        e.testUrl = g.url;
        e.icon = g.icon;
        e.spec = &g;
        globalAll << e.name;
        add(std::move(e));
    }
    globalAll << QStringLiteral("DIRECT") << QStringLiteral("REJECT");
    globalAll.reserve(globalAll.size() + static_cast<qsizetype>(nodes_->ownCount()));
    // Provider proxies are listed (the providers' reports show them) but, as
    // in the core family, are not members of the global selector.
    for (std::size_t i = 0; i < nodes_->nodes().size(); ++i) {
        // Positions below ownCount() are the configuration's own nodes. With 5 nodes and a count
        // of 3, all five get an entry, and positions 0 to 2 join GLOBAL.
        const NodeTable::Node &node = nodes_->nodes()[i];
        add(nodeEntry(node));
        if (i < nodes_->ownCount())
            globalAll << node.name;
    }
    entries_[0].all = globalAll;

    // State is carried over by name. A choice survives only if the new group still lists that
    // member; otherwise selected stays empty and nowOf() answers with the first member.
    for (auto &e : entries_) {
        if (const auto it = oldIndex.find(e.name); it != oldIndex.end()) {
            Entry &before = old[*it];
            e.history = std::move(before.history);
            e.lastByUrl = std::move(before.lastByUrl);
            if (e.group && e.all.contains(before.selected))
                e.selected = before.selected;
            if (e.group && e.all.contains(before.now))
                e.now = before.now; // url-test's tolerance goes on from it
        }
    }
}

// Pairs that do not fit are skipped without an error: an unknown group, one that is not a
// selector, or a proxy the group does not list.
void ProxyRegistry::applySelections(const std::map<QString, QString> &selectedMap) {
    for (const auto &[group, proxy] : selectedMap)
        if (Entry *e = find(group); e && e->type == QLatin1String("Selector") && e->all.contains(proxy))
            e->selected = proxy;
    ++generation_;
}

QString ProxyRegistry::changeProxy(const QString &group, const QString &proxy) {
    Entry *e = find(group);
    if (!e || !e->group)
        return QStringLiteral("proxy group \"%1\" not found").arg(group);
    if (e->type != QLatin1String("Selector"))
        return QStringLiteral("proxy group \"%1\" is not a selector").arg(group);
    // Handled before the membership test, which would turn an empty name down as a proxy that is
    // not in the group.
    if (proxy.isEmpty()) {
        e->selected.clear();
        ++generation_;
        return {};
    }
    if (!e->all.contains(proxy))
        return QStringLiteral("proxy \"%1\" is not in group \"%2\"").arg(proxy, group);
    e->selected = proxy;
    ++generation_;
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
    // A built-in has no node behind it, so a small object is made up from its entry: DIRECT gives
    // the type "direct".
    return json{{"name", e->name.toStdString()}, {"type", e->type.toLower().toStdString()}};
}

QString ProxyRegistry::nowOf(const QString &group) const {
    const Entry *e = find(group);
    Memo memo;
    return e ? nowOf(*e, memo, 0) : QString();
}

// A selector answers with its choice at once. URLTest and Fallback look in the memo, then at the
// answer stored in the entry, and only then compute. Other kinds, such as LoadBalance, have no
// single member in use and give an empty string, which callers must expect.
QString ProxyRegistry::nowOf(const Entry &e, Memo &memo, int depth) const {
    if (!e.group || e.all.isEmpty())
        return {};
    if (e.type == QLatin1String("Selector"))
        return e.selected.isEmpty() ? e.all.first() : e.selected;
    if (e.type != QLatin1String("URLTest") && e.type != QLatin1String("Fallback"))
        return {};
    if (const auto known = memo.now.constFind(e.name); known != memo.now.constEnd())
        return *known;
    // The stored answer holds while no load, choice or delay has raised generation_ since. A new
    // entry has nowAt 0 and generation_ starts at 1, so a member carried over by load() is not
    // taken for a fresh answer.
    if (e.nowAt == generation_ && !e.now.isEmpty())
        return e.now;
    // This empty answer is not put in the memo, as it only says that the group is still being
    // worked out further up the call chain.
    if (memo.pending.contains(e.name) || depth > maxDepth)
        return {};
    memo.pending.insert(e.name);
    const QString now = automaticNow(e, memo, depth);
    memo.pending.remove(e.name);
    memo.now.insert(e.name, now);
    // Stored only after automaticNow() has returned, because that method reads the old e.now as
    // the member in use.
    e.now = now;
    e.nowAt = generation_;
    return now;
}

// Example for url-test with tolerance 50: A is in use at 120 ms, B has 80 and C has 100. B is
// fastest, but 120 <= 80 + 50, so A stays. At 140 ms A would lose to B. For a fallback with A
// failed and B untested, B is chosen; if all have failed, the first member is.
QString ProxyRegistry::automaticNow(const Entry &e, Memo &memo, int depth) const {
    const QString url = e.spec ? e.spec->url : QString();
    if (e.type == QLatin1String("Fallback")) {
        // The first member alive; one never tested counts as alive.
        for (const QString &m : e.all)
            if (healthOf(m, url, memo, depth + 1).alive)
                return m;
        return e.all.first();
    }
    // url-test: the fastest member alive, against the first; the member in
    // use stays while it lives and is no more than `tolerance` slower.
    QString fast = e.all.first();
    // A failed first member has the largest delay, 65535, so any living member with a smaller
    // measured delay replaces it. An untested one has 65535 too and never does, as the comparison
    // is strict; on equal delays the earlier member stays.
    int fastest = healthOf(fast, url, memo, depth + 1).delay;
    for (qsizetype i = 1; i < e.all.size(); ++i) {
        const Health h = healthOf(e.all[i], url, memo, depth + 1);
        if (h.alive && h.delay < fastest) {
            fast = e.all[i];
            fastest = h.delay;
        }
    }
    if (!e.now.isEmpty() && e.now != fast && e.all.contains(e.now)) {
        const Health current = healthOf(e.now, url, memo, depth + 1);
        const int tolerance = e.spec ? e.spec->tolerance : 0;
        if (current.alive && current.delay <= fastest + tolerance)
            return e.now;
    }
    return fast;
}

// The default result, alive with delay 65535, stands for everything not known: an unlisted name, a
// cycle, too deep a chain, a group without a single member in use, or a proxy never tested.
ProxyRegistry::Health ProxyRegistry::healthOf(const QString &name, const QString &url, Memo &memo,
                                              int depth) const {
    const Entry *e = find(name);
    if (!e || depth > maxDepth)
        return {};
    if (e->group) {
        if (memo.pending.contains(e->name))
            return {};
        const QString now = nowOf(*e, memo, depth);
        if (now.isEmpty() || now == e->name)
            return {};
        // nowOf() marks only automatic groups as pending, and only while it computes. Marking the
        // group here as well stops a loop of selectors: with A set to B and B set to A, the second
        // visit to A returns the default.
        memo.pending.insert(e->name);
        const Health h = healthOf(now, url, memo, depth + 1);
        memo.pending.remove(e->name);
        return h;
    }
    std::optional<int> last;
    if (!url.isEmpty())
        for (const auto &[tested, delay] : e->lastByUrl)
            if (tested == url)
                last = delay;
    // Without a result for this very address, the latest test of any address decides.
    if (!last && !e->history.empty())
        last = e->history.back().delay;
    if (!last)
        return {};
    // A recorded delay of zero or less counts as a failed test, so -1 gives not alive with delay
    // 65535.
    return *last > 0 ? Health{true, *last} : Health{false, unknownDelay};
}

bool ProxyRegistry::aliveOf(const QString &name, const QString &url) const {
    Memo memo;
    return healthOf(name, url, memo, 0).alive;
}

int ProxyRegistry::lastDelayOf(const QString &name) const {
    Memo memo;
    return lastDelayOf(name, memo, 0);
}

// Follows groups as healthOf() does, but reads only the newest history entry, whatever address it
// tested, and returns the raw value, so a failure stays -1. A group without a single member in use
// gives 0, the same as untested.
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

// Nodes answer from their own flag and built-ins by type. A load balancer needs every member to
// carry UDP, and an empty one does not.
bool ProxyRegistry::udpOf(const Entry &e, Memo &memo, int depth) const {
    if (depth > maxDepth)
        return false;
    if (!e.group)
        return e.node ? e.node->udpCarried
                      : e.type == QLatin1String("Direct") || e.type == QLatin1String("Reject") ||
                            e.type == QLatin1String("Compatible");
    if (e.type == QLatin1String("LoadBalance")) {
        for (const QString &m : e.all) {
            const Entry *member = find(m);
            if (!member || !udpOf(*member, memo, depth + 1))
                return false;
        }
        return !e.all.isEmpty();
    }
    const Entry *now = find(nowOf(e, memo, depth));
    // The pointer test ends a group that uses itself at once; a longer loop runs on until maxDepth
    // and then gives false. A group with an empty nowOf() finds no entry and gives false too.
    return now && now != &e && udpOf(*now, memo, depth + 1);
}

// Groups are left out, as their delay comes from the member they use. Raising generation_ makes
// the automatic groups choose again at the next query.
void ProxyRegistry::recordDelay(const QString &name, int delay, qint64 timeMs, const QString &url) {
    Entry *e = find(name);
    if (!e || e->group)
        return;
    ++generation_;
    if (!url.isEmpty()) {
        const auto at = std::find_if(e->lastByUrl.begin(), e->lastByUrl.end(),
                                     [&](const auto &tested) { return tested.first == url; });
        if (at != e->lastByUrl.end())
            at->second = delay;
        else
            e->lastByUrl.emplace_back(url, delay);
    }
    e->history.push_back({timeMs, delay});
    // Drops the oldest results: the eleventh entry pushes out the first.
    if (e->history.size() > historyLength)
        e->history.erase(e->history.begin(), e->history.end() - static_cast<std::ptrdiff_t>(historyLength));
}

// The ordered JSON type keeps the fields in the order they are set here. The caller passes the
// memo in, so a report over all entries works out a shared group once.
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
        // A selector reports "now" even when it is empty; other groups leave the field out if they
        // have no single member in use.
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

// The outer object is written by hand, so only one entry at a time exists as a JSON tree. Its keys
// are unique because add() refuses a second entry of the same name.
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
        // The name goes through dump() for quoting and escaping. The replace handler puts a
        // substitute character for invalid UTF-8, where the default one would throw.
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
