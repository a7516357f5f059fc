#pragma once

// The reactive core of the providers: a value with listeners, selections of a
// part of it, and computed values that follow their inputs. Everything runs on
// the UI thread; nothing here locks.

#include "models/bounded_list.h"
#include "runtime/subscription.h"

#include <QList>
#include <QMap>
#include <QSizeF>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo {

// The change test of the mirrored providers: records, texts and numbers by
// value; lists, maps and buffers by identity, so a new list with the same
// items still counts as a change.
template <typename T> bool sameState(const T &a, const T &b) {
    return a == b;
}
template <typename T> bool sameState(const QList<T> &a, const QList<T> &b) {
    // Empty lists share no storage worth the name: a new empty list is new.
    return !a.isEmpty() && a.isSharedWith(b);
}
template <typename K, typename V> bool sameState(const QMap<K, V> &a, const QMap<K, V> &b) {
    return !a.isEmpty() && a.isSharedWith(b);
}
template <typename T> bool sameState(const BoundedList<T> &a, const BoundedList<T> &b) {
    return a.identity() == b.identity();
}
inline bool sameState(const QSizeF &a, const QSizeF &b) {
    // Exact, not Qt's fuzzy comparison; NaN never equals.
    return a.width() == b.width() && a.height() == b.height();
}

class ComputedNode;

// One change at a time settles before anyone hears of it: computed
// providers dirtied by a change run lowest rank first, and only then are the
// outside listeners told, in the order of the changes. So a listener that
// reads several providers sees them all up to date, and a computed provider
// reading two related inputs notifies once.
class Propagation {
public:
    // Held while a source tells its listeners; the outermost one settles.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    };
    static void schedule(ComputedNode *node);
    static void unschedule(ComputedNode *node);
    // Queues a call to an outside listener until the change has settled.
    static void deliver(std::function<void()> delivery);

private:
    static void run();
};

// What every provider has: its rank in the graph (0 for a source) and a
// process-unique id.
class ProviderNode {
public:
    ProviderNode();
    virtual ~ProviderNode() = default;
    ProviderNode(const ProviderNode &) = delete;
    ProviderNode &operator=(const ProviderNode &) = delete;

    int rank() const { return rank_; }
    quint64 nodeId() const { return id_; }

protected:
    int rank_ = 0;

private:
    quint64 id_;
};

class ComputedNode : public ProviderNode {
public:
    ~ComputedNode() override { Propagation::unschedule(this); }
    virtual void recompute() = 0;

protected:
    void markDirty() { Propagation::schedule(this); }
};

// A value that tells its listeners when it changes. Subclasses decide when
// it changes; listeners get the previous and the new value.
template <typename T> class Listenable {
public:
    using Value = T;
    using Listener = std::function<void(const std::optional<T> &previous, const T &next)>;

    const T &state() const { return state_; }
    virtual const ProviderNode &node() const = 0;

    // fireImmediately: the listener runs once now with no previous value.
    // Listeners hear of a change once it has settled (see Propagation).
    Subscription listen(Listener listener, bool fireImmediately = false) {
        return add(std::move(listener), fireImmediately, false);
    }

    // Watches a part of the value: the listener runs only when the selected
    // part differs by value from the one seen before.
    template <typename Selector, typename S = std::decay_t<std::invoke_result_t<Selector, const T &>>>
    Subscription select(Selector selector, std::function<void(const std::optional<S> &, const S &)> listener,
                        bool fireImmediately = false) {
        return selectWith(std::move(selector), std::move(listener), fireImmediately, false);
    }

protected:
    friend class ComputedNode;
    template <typename> friend class Computed;
    // Inputs of computed providers are told at once, so that they can be
    // marked for working out again before anyone reads them.
    Subscription add(Listener listener, bool fireImmediately, bool immediate) {
        const quint64 id = registry_->nextId++;
        auto held = std::make_shared<Listener>(std::move(listener));
        (immediate ? registry_->immediate : registry_->listeners).emplace(id, held);
        std::weak_ptr<Registry> weak = registry_;
        Subscription subscription([weak, id] {
            if (auto registry = weak.lock()) {
                registry->listeners.erase(id);
                registry->immediate.erase(id);
            }
        });
        if (fireImmediately)
            (*held)(std::nullopt, state_);
        return subscription;
    }
    template <typename Selector, typename S = std::decay_t<std::invoke_result_t<Selector, const T &>>>
    Subscription selectWith(Selector selector,
                            std::function<void(const std::optional<S> &, const S &)> listener,
                            bool fireImmediately, bool immediate) {
        auto last = std::make_shared<S>(selector(state_));
        if (fireImmediately)
            listener(std::nullopt, *last);
        return add(
            [selector, listener = std::move(listener), last](const std::optional<T> &, const T &next) {
                S part = selector(next);
                if (part == *last)
                    return;
                S previous = std::exchange(*last, std::move(part));
                listener(previous, *last);
            },
            false, immediate);
    }

public:
    qsizetype listenerCount() const {
        return qsizetype(registry_->listeners.size() + registry_->immediate.size());
    }

protected:
    Listenable() { registry_->owner = this; }
    Listenable(const Listenable &) = delete;
    Listenable &operator=(const Listenable &) = delete;

    // Marks the computed providers over this value at once and queues the
    // outside listeners registered before the call, in registration order;
    // one removed before its turn is skipped, and each is told the value as
    // it stands when its turn comes.
    void notify(const std::optional<T> &previous) {
        Propagation::Batch batch;
        for (const auto &weak : snapshot(registry_->immediate))
            if (auto listener = weak.lock())
                (*listener)(previous, state_);
        if (registry_->listeners.empty())
            return;
        std::weak_ptr<Registry> registry = registry_;
        for (auto &weak : snapshot(registry_->listeners))
            Propagation::deliver([registry, weak, previous] {
                auto r = registry.lock();
                auto listener = weak.lock();
                if (r && r->owner && listener)
                    (*listener)(previous, r->owner->state_);
            });
    }

    T state_{};

private:
    struct Registry {
        Listenable *owner = nullptr;
        quint64 nextId = 1;
        std::map<quint64, std::shared_ptr<Listener>> immediate;
        std::map<quint64, std::shared_ptr<Listener>> listeners;
    };
    static std::vector<std::weak_ptr<Listener>>
    snapshot(const std::map<quint64, std::shared_ptr<Listener>> &map) {
        std::vector<std::weak_ptr<Listener>> out;
        out.reserve(map.size());
        for (const auto &[id, listener] : map)
            out.push_back(listener);
        return out;
    }
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();

public:
    virtual ~Listenable() { registry_->owner = nullptr; }
};

// A value with a setter: notifies when the new value differs by value.
template <typename T> class StateProvider : public Listenable<T>, public ProviderNode {
public:
    explicit StateProvider(T initial = {}) { this->state_ = std::move(initial); }
    const ProviderNode &node() const override { return *this; }

    void setValue(T value) {
        if (this->state_ == value)
            return;
        std::optional<T> previous = std::exchange(this->state_, std::move(value));
        this->notify(previous);
    }
};

// A value holder that notifies on every new value, equal or not.
template <typename T> class ValueNotifier : public Listenable<T>, public ProviderNode {
public:
    explicit ValueNotifier(T initial = {}) { this->state_ = std::move(initial); }
    const ProviderNode &node() const override { return *this; }

    void setValue(T value) {
        std::optional<T> previous = std::exchange(this->state_, std::move(value));
        this->notify(previous);
    }
};

// A memoised function of other providers: worked out at creation and again
// after an input it watches changed; notifies only when the result differs by
// value from the previous one.
template <typename T> class Computed : public Listenable<T>, public ComputedNode {
public:
    explicit Computed(std::function<T()> compute) : compute_(std::move(compute)) {}
    const ProviderNode &node() const override { return *this; }

    // Inputs are declared before start().
    template <typename P> void watch(P &input) {
        raiseRank(input.node());
        inputs_.push_back(input.add([this](const auto &, const auto &) { markDirty(); }, false, true));
    }
    template <typename P, typename Selector> void watchSelect(P &input, Selector selector) {
        raiseRank(input.node());
        using S = std::decay_t<std::invoke_result_t<Selector, const typename P::Value &>>;
        inputs_.push_back(input.selectWith(selector,
                                           std::function<void(const std::optional<S> &, const S &)>(
                                               [this](const auto &, const auto &) { markDirty(); }),
                                           false, true));
    }
    void start() { this->state_ = compute_(); }

    void recompute() override {
        T next = compute_();
        if (next == this->state_)
            return;
        std::optional<T> previous = std::exchange(this->state_, std::move(next));
        this->notify(previous);
    }

private:
    void raiseRank(const ProviderNode &input) { rank_ = std::max(rank_, input.rank() + 1); }

    std::function<T()> compute_;
    std::vector<Subscription> inputs_;
};

// Members keyed by their arguments, created on first read and kept while the
// family lives. Two reads with equal arguments give the same member.
template <typename Key, typename Member> class Family {
public:
    using Factory = std::function<std::unique_ptr<Member>(const Key &)>;
    explicit Family(Factory factory) : factory_(std::move(factory)) {}

    Member &operator()(const Key &key) {
        auto found = members_.find(key);
        if (found != members_.end())
            return *found->second;
        auto member = factory_(key);
        Member &ref = *member;
        members_.emplace(key, std::move(member));
        return ref;
    }
    bool contains(const Key &key) const { return members_.contains(key); }
    qsizetype size() const { return qsizetype(members_.size()); }

private:
    Factory factory_;
    std::map<Key, std::unique_ptr<Member>> members_;
};

} // namespace kerravo
