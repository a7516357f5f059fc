/*
 * Hands out IPv4 addresses of a configured range to names and finds the name again from the
 * address. Two hashes map the two directions and a list keeps the addresses in order of use; the
 * three change together, and each entry holds its own place in the list. A new name takes a freed
 * address first, then a fresh one, and last the one unused for longest. The names can be saved as
 * JSON and restored, which needs the same range configured beforehand. The pool takes no lock
 * itself.
 */
#include "dns_fake_ip.h"

#include "runtime/clock.h"

#include <nlohmann/json.hpp>

namespace kerravo::corepeer {

using json = nlohmann::json;

bool FakeIpPool::configure(const QString &cidr) {
    const auto [address, prefix] = QHostAddress::parseSubnet(cidr.trimmed());
    if (address.protocol() != QAbstractSocket::IPv4Protocol || prefix < 8 || prefix > 30)
        return false;
    const quint32 mask = ~quint32(0) << (32 - prefix);
    const quint32 network = address.toIPv4Address() & mask;
    quint32 first = address.toIPv4Address();
    if (first == network)
        ++first;
    const quint32 last = (network | ~mask) - 1; // the broadcast address stays out
    if (first + 1 > last)
        return false;
    if (cidr.trimmed() == range_)
        return true; // names keep their addresses across a reload
    range_ = cidr.trimmed();
    network_ = network;
    mask_ = mask;
    first_ = first;
    capacity_ = std::min(last - first, maxNames);
    clear();
    return true;
}

void FakeIpPool::clear() {
    byName_.clear();
    byAddress_.clear();
    order_.clear();
    free_.clear();
    nextFresh_ = 0;
}

void FakeIpPool::flush() {
    clear();
}

bool FakeIpPool::contains(const QHostAddress &address) const {
    // Without a range the mask and network are zero and would match any IPv4 address.
    if (range_.isEmpty() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return (address.toIPv4Address() & mask_) == network_;
}

void FakeIpPool::use(quint32 ip, Entry &entry) {
    entry.lastUseMs = Clock::instance().nowMs();
    // Splicing moves the node without invalidating its iterator, so `entry.order` stays good.
    order_.splice(order_.end(), order_, entry.order);
    (void)ip;
}

QHostAddress FakeIpPool::addressFor(const QString &name) {
    if (range_.isEmpty())
        return {};
    if (const auto it = byName_.constFind(name); it != byName_.constEnd()) {
        use(*it, byAddress_[*it]);
        return QHostAddress(*it);
    }
    quint32 ip = 0;
    if (!free_.empty()) {
        ip = free_.back();
        free_.pop_back();
    } else if (nextFresh_ < capacity_) {
        ip = first_ + 1 + nextFresh_++;
    } else {
        const qint64 now = Clock::instance().nowMs();
        // The set of open addresses is taken at most once a second, as a full pool may ask for it
        // often; a clock set back forces a new one.
        if (open_ && (openTakenMs_ < 0 || now - openTakenMs_ >= 1000 || now < openTakenMs_)) {
            openNow_ = open_();
            openTakenMs_ = now;
        }
        // The least recently used address that no connection holds; one with
        // an open connection counts as used now and goes to the end.
        for (std::size_t looked = 0, all = order_.size(); looked < all && !order_.empty(); ++looked) {
            // The count of turns is fixed beforehand, because addresses in use move to the end and
            // the loop would otherwise go round forever when all are open.
            const quint32 candidate = order_.front();
            Entry &entry = byAddress_[candidate];
            if (now - entry.lastUseMs < reuseAfterMs)
                break; // every later one was used more recently still
            if (openNow_.contains(candidate)) {
                use(candidate, entry);
                continue;
            }
            ip = candidate;
            break;
        }
        if (ip == 0)
            return {};
        // The entry goes last: its name and list position are needed for the two removals before
        // it.
        byName_.remove(byAddress_[ip].name);
        order_.erase(byAddress_[ip].order);
        byAddress_.remove(ip);
    }
    order_.push_back(ip);
    Entry entry{name, Clock::instance().nowMs(), std::prev(order_.end())};
    byAddress_.insert(ip, entry);
    byName_.insert(name, ip);
    return QHostAddress(ip);
}

QString FakeIpPool::nameOf(const QHostAddress &address) const {
    if (!contains(address))
        return {};
    const auto it = byAddress_.constFind(address.toIPv4Address());
    return it == byAddress_.constEnd() ? QString() : it->name;
}

void FakeIpPool::touch(const QHostAddress &address) {
    if (!contains(address))
        return;
    const auto it = byAddress_.find(address.toIPv4Address());
    if (it != byAddress_.end())
        use(it.key(), *it);
}

// Written in order of use, so that restore() rebuilds the same order by appending.
QByteArray FakeIpPool::save() const {
    json names = json::array();
    for (const quint32 ip : order_) {
        const Entry &e = byAddress_[ip];
        names.push_back({e.name.toStdString(), QHostAddress(ip).toString().toStdString(), e.lastUseMs});
    }
    const json doc{{"range", range_.toStdString()}, {"names", std::move(names)}};
    return QByteArray::fromStdString(doc.dump());
}

bool FakeIpPool::restore(const QByteArray &document) {
    // Parsing without exceptions gives a discarded value on bad input, which fails the object
    // test. The pool is untouched until the whole header has passed.
    const json doc = json::parse(document.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("range") || !doc["range"].is_string() ||
        QString::fromStdString(doc["range"].get<std::string>()) != range_ || !doc.contains("names") ||
        !doc["names"].is_array())
        return false;
    clear();
    quint32 highest = 0;
    for (const json &item : doc["names"]) {
        if (!item.is_array() || item.size() != 3 || !item[0].is_string() || !item[1].is_string() ||
            !item[2].is_number_integer())
            continue;
        const QString name = QString::fromStdString(item[0].get<std::string>());
        const QHostAddress address(QString::fromStdString(item[1].get<std::string>()));
        if (name.isEmpty() || name.size() > 255 || !contains(address))
            continue;
        const quint32 ip = address.toIPv4Address();
        if (ip <= first_ || ip - first_ > capacity_ || byName_.contains(name) || byAddress_.contains(ip))
            continue;
        order_.push_back(ip);
        byAddress_.insert(ip, Entry{name, item[2].get<qint64>(), std::prev(order_.end())});
        byName_.insert(name, ip);
        highest = std::max(highest, ip - first_);
    }
    // Fresh addresses go on after the highest one held, those below it that
    // nobody holds first.
    nextFresh_ = highest;
    // Goes downwards so the lowest is taken first from the back. With offsets 2 and 4 held,
    // `free_` gets 3 then 1; new names receive 1, 3, and then the fresh 5.
    for (quint32 offset = highest; offset >= 1; --offset)
        if (!byAddress_.contains(first_ + offset))
            free_.push_back(first_ + offset);
    return true;
}

} // namespace kerravo::corepeer
