#pragma once

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// Domain patterns, each with a value (a rule's position, say), looked up by
// name in a few hash look-ups whatever their number: a name's own entry, one
// per label of it for the suffixes, and one per position for the keywords.
// Names are looked up as normalisedHost gives them. Read-only once built.
class DomainIndex {
public:
    static constexpr int none = -1;

    void addExact(const QString &name, int value);
    // The name itself and every name below it.
    void addSuffix(const QString &suffix, int value);
    // Only the names below it (".example.com").
    void addBelow(const QString &suffix, int value);
    // The names one label below it ("*.example.com").
    void addOneLevel(const QString &suffix, int value);
    // Names that contain it.
    void addKeyword(const QString &keyword, int value);
    // Names it finds a match in (already compiled).
    void addRegex(const QRegularExpression &regex, int value);

    // The lowest value of the patterns `host` matches; `none` when none does.
    int lowest(const QString &host) const;
    bool contains(const QString &host) const { return lowest(host) != none; }
    bool empty() const { return size_ == 0; }
    int size() const { return size_; }

private:
    static void keep(QHash<QString, int> &table, const QString &key, int value);
    // Keywords by their first three characters; shorter ones apart.
    static quint64 trigram(const QChar *at);

    QHash<QString, int> exact_, suffix_, below_, oneLevel_;
    QHash<quint64, std::vector<std::pair<QString, int>>> keywords_;
    std::vector<std::pair<QString, int>> shortKeywords_;
    std::vector<std::pair<QRegularExpression, int>> regexes_;
    int size_ = 0;
};

// Address ranges, each with a value, looked up by address in one hash look-up
// per prefix length in use. IPv4-mapped IPv6 addresses and ranges count as
// IPv4. Read-only once built.
class CidrIndex {
public:
    static constexpr int none = -1;

    // False for a range that is not one.
    bool add(const std::pair<QHostAddress, int> &subnet, int value);
    // The lowest value at or above `from` of the ranges that hold `ip`.
    int lowest(const QHostAddress &ip, int from = 0) const;
    bool empty() const { return size_ == 0; }

private:
    struct Key {
        quint64 high = 0, low = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &k) const noexcept {
            return std::hash<quint64>()(k.high * 31 + k.low);
        }
    };
    using Table = std::unordered_map<Key, std::vector<int>, KeyHash>;
    static Key masked(Key address, int length);
    static Key keyOf(const QHostAddress &ip);
    static std::vector<std::pair<int, Table>>::iterator tableFor(std::vector<std::pair<int, Table>> &tables,
                                                                 int length);

    // By prefix length, longest first.
    std::vector<std::pair<int, Table>> v4_, v6_;
    int size_ = 0;
};

// Port ranges, each with a value, looked up by port: single ports in one
// hash look-up, ranges one by one.
class PortIndex {
public:
    static constexpr int none = -1;

    void add(quint16 from, quint16 to, int value);
    // The lowest value of the ranges that hold `port`.
    int lowest(quint16 port) const;
    bool empty() const { return single_.isEmpty() && ranges_.empty(); }

private:
    QHash<quint16, int> single_;
    struct Range {
        quint16 from, to;
        int value;
    };
    std::vector<Range> ranges_;
};

// A regular expression of a document (a rule, a geosite list), compiled for
// matching from any thread, with a bound on the work one match may take: a
// pattern that backtracks without end fails to match instead of holding the
// connection. Invalid when the pattern is.
QRegularExpression boundedRegex(const QString &pattern);
// The pattern as written, without the bound.
QString patternOf(const QRegularExpression &bounded);

// An address as the indexes and rules compare it: IPv4 for IPv4-mapped ones.
QHostAddress plainAddress(const QHostAddress &ip);

} // namespace kerravo::corepeer
