#pragma once

// A map from text that keeps its entries in insertion order (the order they
// were read or written in) and compares in that order: the same entries in
// another order are a different map, so a moved entry is a change that the
// providers pass on. Used where the order reaches the core's configuration
// or decides which entry matches first.

#include <QList>
#include <QString>

#include <utility>

namespace kerravo {

template <typename V> class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto &e : entries)
            insert(e.first, e.second);
    }

    // Replaces the value of an existing key in place, or appends.
    void insert(const QString &key, V value) {
        for (auto &e : entries_)
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        entries_.append({key, std::move(value)});
    }
    bool remove(const QString &key) {
        return entries_.removeIf([&](const Entry &e) { return e.first == key; }) > 0;
    }
    const V *find(const QString &key) const {
        for (const auto &e : entries_)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    V value(const QString &key, const V &fallback = V()) const {
        const V *v = find(key);
        return v ? *v : fallback;
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    bool operator==(const OrderedMap &o) const { return entries_ == o.entries_; }

private:
    QList<Entry> entries_;
};

} // namespace kerravo
