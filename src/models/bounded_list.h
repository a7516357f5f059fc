#pragma once

// A capacity-limited list that drops its oldest items. It is a handle: a
// copy of the handle is the same list (equal by identity, as the state's
// equality needs), copy() makes a distinct list with the same items.

#include <QList>

#include <memory>

namespace kerravo {

template <typename T> class BoundedList {
public:
    // capacity 0 keeps every item.
    explicit BoundedList(qsizetype capacity = 0, QList<T> items = {})
        : d_(std::make_shared<Data>(Data{capacity, std::move(items)})) {
        trim();
    }

    qsizetype capacity() const { return d_->capacity; }
    qsizetype size() const { return d_->items.size(); }
    bool isEmpty() const { return d_->items.isEmpty(); }

    void add(T item) {
        d_->items.append(std::move(item));
        trim();
    }
    void addAll(const QList<T> &items) {
        d_->items.append(items);
        trim();
    }
    void clear() { d_->items.clear(); }

    BoundedList copy() const { return BoundedList(d_->capacity, d_->items); }
    // The items, oldest first (a copy).
    QList<T> list() const { return d_->items; }

    bool operator==(const BoundedList &other) const { return d_ == other.d_; }
    const void *identity() const { return d_.get(); }

private:
    struct Data {
        qsizetype capacity;
        QList<T> items;
    };
    void trim() {
        auto &items = d_->items;
        if (d_->capacity > 0 && items.size() > d_->capacity)
            items.remove(0, items.size() - d_->capacity);
    }
    std::shared_ptr<Data> d_;
};

} // namespace kerravo
