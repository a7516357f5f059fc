#pragma once

// A notifier that mirrors one field of the configuration or the application
// state: it starts from the field's value in GlobalState and writes every
// accepted change back there, so code without providers sees it too.

#include "state/providers/provider.h"

namespace kerravo {

template <typename T> class MirroredNotifier : public Listenable<T>, public ProviderNode {
public:
    using WriteBack = std::function<void(const T &)>;

    MirroredNotifier(T first, WriteBack writeBack) : writeBack_(std::move(writeBack)) {
        this->state_ = std::move(first);
    }
    const ProviderNode &node() const override { return *this; }

    // Never fails: once detached from its container the value goes straight
    // into GlobalState and no one is told.
    void setValue(T value) {
        if (!attached_) {
            writeBack_(value);
            return;
        }
        if (sameState(this->state_, value))
            return;
        writeBack_(value);
        std::optional<T> previous = std::exchange(this->state_, std::move(value));
        this->notify(previous);
    }

    template <typename Fn> void updateState(Fn fn) { setValue(fn(this->state_)); }

    bool attached() const { return attached_; }
    // The container calls this when it disposes the provider.
    virtual void detach() { attached_ = false; }

private:
    WriteBack writeBack_;
    bool attached_ = true;
};

} // namespace kerravo
