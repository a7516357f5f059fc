#pragma once

#include "runtime/broadcast_stream.h"

#include <QString>

#include <memory>

namespace kerravo {

// A subscription another part owns and lets the background managers pause,
// resume and cancel. A paused subscription drops the events that arrive
// meanwhile; a cancelled one never delivers again.
class PausableSubscription {
public:
    virtual ~PausableSubscription() = default;
    virtual QString name() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool isPaused() const = 0;
    virtual bool isCancelled() const = 0;
};

// A stream subscription with a gate in front of its listener.
class GatedSubscription final : public PausableSubscription {
public:
    explicit GatedSubscription(QString name) : name_(std::move(name)) {}

    template <typename... Args, typename Listener>
    static std::shared_ptr<GatedSubscription> listen(QString name, BroadcastStream<Args...> &stream,
                                                     Listener listener) {
        auto gate = std::make_shared<GatedSubscription>(std::move(name));
        std::weak_ptr<GatedSubscription> weak = gate;
        gate->inner_ = stream.listen([weak, listener = std::move(listener)](const Args &...args) {
            if (auto self = weak.lock(); self && self->isOpen())
                listener(args...);
        });
        return gate;
    }

    QString name() const override { return name_; }
    void pause() override { paused_ = !cancelled_; }
    void resume() override { paused_ = false; }
    void cancel() override {
        cancelled_ = true;
        paused_ = false;
        inner_.cancel();
    }
    bool isPaused() const override { return paused_; }
    bool isCancelled() const override { return cancelled_; }
    bool isOpen() const { return !paused_ && !cancelled_; }

private:
    QString name_;
    Subscription inner_;
    bool paused_ = false;
    bool cancelled_ = false;
};

} // namespace kerravo
