#pragma once

#include "runtime/subscription.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace kerravo {

// A broadcast stream: every event goes to the listeners subscribed when it was
// added, later on the event loop (never inside add), in the order added.
// Nothing is kept for later listeners; adding to a closed stream does nothing.
template <typename... Args> class BroadcastStream {
public:
    using Listener = std::function<void(const Args &...)>;

    // `context` is the object whose thread delivers the events (the application
    // when none is given).
    explicit BroadcastStream(QObject *context = nullptr) : context_(context) {}
    ~BroadcastStream() { close(); }
    BroadcastStream(const BroadcastStream &) = delete;
    BroadcastStream &operator=(const BroadcastStream &) = delete;

    Subscription listen(Listener listener) {
        auto record = std::make_shared<Record>(Record{std::move(listener), true});
        state_->records.push_back(record);
        std::weak_ptr<State> weakState = state_;
        return Subscription([weakState, record] {
            record->active = false;
            if (auto state = weakState.lock())
                std::erase(state->records, record);
        });
    }

    void add(Args... args) {
        if (state_->closed)
            return;
        QObject *context = context_ ? context_.data() : QCoreApplication::instance();
        if (!context)
            return;
        // Only the listeners of this moment get the event; one that cancels
        // before the delivery gets nothing.
        QMetaObject::invokeMethod(
            context,
            [records = state_->records, payload = std::make_tuple(std::move(args)...)] {
                for (const auto &record : records)
                    if (record->active)
                        std::apply(record->listener, payload);
            },
            Qt::QueuedConnection);
    }

    void close() { state_->closed = true; }
    bool isClosed() const { return state_->closed; }
    std::size_t listenerCount() const { return state_->records.size(); }

private:
    struct Record {
        Listener listener;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Record>> records;
        bool closed = false;
    };

    QPointer<QObject> context_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace kerravo
