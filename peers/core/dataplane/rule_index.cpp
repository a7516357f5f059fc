/*
 * Finds the lowest value among the stored patterns that match a name, a port or an address. Each
 * index is filled by its add methods, which put a pattern in the table that suits its shape, and
 * is then only read by lowest, which tries the tables in turn and carries the best value so far;
 * INT_MAX stands for nothing found yet and becomes none at the end. Nothing here is locked, so
 * filling has to end before other threads look up. The free functions bring addresses and regular
 * expressions into the form that indexes and rules compare.
 */
#include "rule_index.h"

#include <algorithm>
#include <climits>

namespace kerravo::corepeer {

QHostAddress plainAddress(const QHostAddress &ip) {
    if (ip.protocol() != QAbstractSocket::IPv6Protocol)
        return ip;
    bool v4 = false;
    const quint32 mapped = ip.toIPv4Address(&v4);
    return v4 ? QHostAddress(mapped) : ip;
}

namespace {
// PCRE reads this option only at the very start of a pattern, so it has to stay ahead of inline
// options such as (?i).
const QString matchBound = QStringLiteral("(*LIMIT_MATCH=100000)");
} // namespace

QRegularExpression boundedRegex(const QString &pattern) {
    QRegularExpression regex(matchBound + pattern, QRegularExpression::DontCaptureOption);
    // Compiled now: matching then only reads it, from any thread.
    if (regex.isValid())
        regex.optimize();
    return regex;
}

QString patternOf(const QRegularExpression &bounded) {
    const QString pattern = bounded.pattern();
    return pattern.startsWith(matchBound) ? pattern.mid(matchBound.size()) : pattern;
}

// ---- DomainIndex ----

void DomainIndex::keep(QHash<QString, int> &table, const QString &key, int value) {
    // A repeated key keeps its lowest value whatever the order of adding: 7 then 3 leaves 3, and
    // so does 3 then 7.
    auto it = table.find(key);
    if (it == table.end())
        table.insert(key, value);
    else if (value < *it)
        *it = value;
}

quint64 DomainIndex::trigram(const QChar *at) {
    // Three UTF-16 units fill the low 48 bits, so different triples never share a key. The caller
    // has to make sure that three characters can be read.
    return quint64(at[0].unicode()) << 32 | quint64(at[1].unicode()) << 16 | at[2].unicode();
}

void DomainIndex::addExact(const QString &name, int value) {
    keep(exact_, name, value);
    ++size_;
}

void DomainIndex::addSuffix(const QString &suffix, int value) {
    keep(suffix_, suffix, value);
    ++size_;
}

void DomainIndex::addBelow(const QString &suffix, int value) {
    keep(below_, suffix, value);
    ++size_;
}

void DomainIndex::addOneLevel(const QString &suffix, int value) {
    keep(oneLevel_, suffix, value);
    ++size_;
}

void DomainIndex::addKeyword(const QString &keyword, int value) {
    // One or two characters are too few for a key, so such keywords go to a list that lowest scans
    // in full.
    if (keyword.size() < 3)
        shortKeywords_.emplace_back(keyword, value);
    else
        keywords_[trigram(keyword.constData())].emplace_back(keyword, value);
    ++size_;
}

void DomainIndex::addRegex(const QRegularExpression &regex, int value) {
    regexes_.emplace_back(regex, value);
    ++size_;
}

int DomainIndex::lowest(const QString &host) const {
    if (host.isEmpty() || size_ == 0)
        return none;
    int best = INT_MAX;
    const auto take = [&best](const QHash<QString, int> &table, const QString &key) {
        if (table.isEmpty())
            return;
        const auto it = table.constFind(key);
        if (it != table.cend() && *it < best)
            best = *it;
    };
    const qsizetype n = host.size();
    take(exact_, host);
    take(suffix_, host);
    // Each suffix after a dot, without copying the name.
    bool first = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (host.at(i) != QLatin1Char('.') || i + 1 >= n)
            continue;
        // This string borrows the characters of host, so it serves for these look-ups and must not
        // be stored.
        const QString rest = QString::fromRawData(host.constData() + i + 1, n - i - 1);
        take(suffix_, rest);
        take(below_, rest);
        // Only the rest after the first dot is one label down: for "a.b.com" the entry of
        // "*.b.com" is tried and that of "*.com" is not.
        if (first)
            take(oneLevel_, rest);
        first = false;
    }
    if (!keywords_.isEmpty())
        for (qsizetype i = 0; i + 3 <= n; ++i) {
            // The key only finds candidates, which are then compared in full from this position:
            // in "myshop.com" the keyword "shop" is found under "sho" at i = 2.
            const auto it = keywords_.constFind(trigram(host.constData() + i));
            if (it == keywords_.cend())
                continue;
            const QStringView at = QStringView(host).mid(i);
            for (const auto &[keyword, value] : *it)
                if (value < best && at.startsWith(keyword))
                    best = value;
        }
    for (const auto &[keyword, value] : shortKeywords_)
        if (value < best && host.contains(keyword))
            best = value;
    // The costliest patterns come last, when best is already as low as the tables make it, and
    // those that could not lower it are not run.
    for (const auto &[regex, value] : regexes_)
        if (value < best && regex.match(host).hasMatch())
            best = value;
    return best == INT_MAX ? none : best;
}

// ---- PortIndex ----

void PortIndex::add(quint16 from, quint16 to, int value) {
    // A repeated single port keeps its lowest value, while repeated or overlapping ranges are all
    // kept for lowest to compare.
    if (from == to) {
        const auto it = single_.find(from);
        if (it == single_.end())
            single_.insert(from, value);
        else if (value < *it)
            *it = value;
        return;
    }
    ranges_.push_back({from, to, value});
}

int PortIndex::lowest(quint16 port) const {
    int best = INT_MAX;
    if (const auto it = single_.constFind(port); it != single_.cend())
        best = *it;
    for (const Range &r : ranges_)
        if (r.value < best && port >= r.from && port <= r.to)
            best = r.value;
    return best == INT_MAX ? none : best;
}

// ---- CidrIndex ----

CidrIndex::Key CidrIndex::masked(Key address, int length) {
    // Addresses sit in the high bits of the 128: an IPv4 one in the top 32.
    const int drop = 128 - length;
    if (drop >= 128)
        return {};
    if (drop >= 64)
        return {address.high & (~0ULL << (drop - 64)), 0};
    return {address.high, drop == 0 ? address.low : address.low & (~0ULL << drop)};
}

CidrIndex::Key CidrIndex::keyOf(const QHostAddress &ip) {
    if (ip.protocol() == QAbstractSocket::IPv4Protocol)
        return {quint64(ip.toIPv4Address()) << 32, 0};
    const Q_IPV6ADDR a = ip.toIPv6Address();
    Key key;
    for (int i = 0; i < 8; ++i) {
        key.high = key.high << 8 | a[i];
        key.low = key.low << 8 | a[i + 8];
    }
    return key;
}

std::vector<std::pair<int, CidrIndex::Table>>::iterator
CidrIndex::tableFor(std::vector<std::pair<int, Table>> &tables, int length) {
    // The first length not above the one sought is also the place where a new table keeps the
    // descending order: 16 goes between 24 and 8.
    auto it =
        std::find_if(tables.begin(), tables.end(), [length](const auto &t) { return t.first <= length; });
    if (it != tables.end() && it->first == length)
        return it;
    return tables.insert(it, {length, Table{}});
}

bool CidrIndex::add(const std::pair<QHostAddress, int> &subnet, int value) {
    QHostAddress net = subnet.first;
    int length = subnet.second;
    if (length < 0 ||
        (net.protocol() != QAbstractSocket::IPv4Protocol && net.protocol() != QAbstractSocket::IPv6Protocol))
        return false;
    // A range of IPv4-mapped addresses is the IPv4 range.
    if (net.protocol() == QAbstractSocket::IPv6Protocol && length >= 96) {
        bool v4 = false;
        const quint32 mapped = net.toIPv4Address(&v4);
        if (v4) {
            net = QHostAddress(mapped);
            length -= 96;
        }
    }
    const bool v4 = net.protocol() == QAbstractSocket::IPv4Protocol;
    if (length > (v4 ? 32 : 128))
        return false;
    std::vector<int> &values = tableFor(v4 ? v4_ : v6_, length)->second[masked(keyOf(net), length)];
    // Sorted values let lowest find the first one at or above its start by binary search;
    // duplicates are kept.
    values.insert(std::upper_bound(values.begin(), values.end(), value), value);
    ++size_;
    return true;
}

int CidrIndex::lowest(const QHostAddress &ip, int from) const {
    if (size_ == 0)
        return none;
    const QHostAddress plain = plainAddress(ip);
    const bool v4 = plain.protocol() == QAbstractSocket::IPv4Protocol;
    if (!v4 && plain.protocol() != QAbstractSocket::IPv6Protocol)
        return none;
    const Key address = keyOf(plain);
    int best = INT_MAX;
    // A longer prefix does not win over a shorter one: every length in use is tried, since only
    // the lowest value counts.
    for (const auto &[length, table] : v4 ? v4_ : v6_) {
        const auto it = table.find(masked(address, length));
        if (it == table.end())
            continue;
        const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
        if (at != it->second.end() && *at < best)
            best = *at;
    }
    return best == INT_MAX ? none : best;
}

} // namespace kerravo::corepeer
