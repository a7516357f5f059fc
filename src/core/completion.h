#pragma once

#include "runtime/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kerravo {

// A one-shot result that coroutines wait for, each with its own time limit on
// the injected clock. Waiters that give up early get nothing; finishing wakes
// every waiter still waiting with the value (or with nothing).
template <typename T> class Completion {
public:
    bool isDone() const { return done_; }
    const std::optional<T> &value() const { return value_; }

    // Ends the completion; later calls are ignored.
    void finish(std::optional<T> value) {
        if (done_)
            return;
        done_ = true;
        value_ = std::move(value);
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (const auto &w : waiters)
            w->wake(value_);
    }

    // Ends the completion and moves the value to the waiter rather than
    // keeping it: for results only one caller ever waits for (a big answer is
    // then never copied). value() stays empty.
    void handOver(std::optional<T> value) {
        if (done_)
            return;
        done_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (std::size_t i = 0; i < waiters.size(); ++i) {
            if (i + 1 == waiters.size())
                waiters[i]->wake(std::move(value));
            else
                waiters[i]->wake(value);
        }
    }

    struct Waiter {
        std::coroutine_handle<> handle;
        std::optional<T> result;
        bool woken = false;
        Clock *clock = nullptr;
        Clock::TimerId timer = 0;

        void wake(const std::optional<T> &value) {
            if (woken)
                return;
            std::optional<T> copy = value;
            wake(std::move(copy));
        }
        void wake(std::optional<T> &&value) {
            if (woken)
                return;
            woken = true;
            if (timer)
                clock->cancel(timer);
            result = std::move(value);
            handle.resume();
        }
    };

    struct Awaiter {
        Completion &completion;
        Clock &clock;
        std::optional<Clock::Duration> limit;
        std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

        bool await_ready() const noexcept { return completion.done_; }
        void await_suspend(std::coroutine_handle<> handle) {
            waiter->handle = handle;
            waiter->clock = &clock;
            if (limit) {
                std::weak_ptr<Waiter> weak = waiter;
                waiter->timer = clock.singleShot(*limit, [weak] {
                    if (auto w = weak.lock(); w && !w->woken) {
                        w->woken = true;
                        w->handle.resume();
                    }
                });
            }
            completion.prune();
            completion.waiters_.push_back(waiter);
        }
        // The waiter's own copy is handed out, not copied again.
        std::optional<T> await_resume() const {
            return waiter->handle ? std::move(waiter->result) : completion.value_;
        }
    };

    // Resumes with the value once finished, or with nothing when `limit` passes
    // first (no limit: waits for the finish).
    Awaiter wait(Clock &clock, std::optional<Clock::Duration> limit = std::nullopt) {
        return Awaiter{*this, clock, limit};
    }

private:
    void prune() {
        std::erase_if(waiters_, [](const auto &w) { return w->woken; });
    }

    bool done_ = false;
    std::optional<T> value_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// Waits until `object` emits `success` (true), any of `failures` (false), or
// `limit` passes on `clock` (false).
template <typename Object, typename Success, typename... Failures>
auto waitForSignal(Object *object, Success success, Clock &clock, Clock::Duration limit,
                   Failures... failures) {
    struct Op {
        std::shared_ptr<Completion<bool>> completion = std::make_shared<Completion<bool>>();
        std::vector<QMetaObject::Connection> connections;
    };
    auto op = std::make_shared<Op>();
    std::weak_ptr<Completion<bool>> weak = op->completion;
    // The waiting coroutine resumes on the next turn of the event loop, never
    // inside the signal's emission: it may well delete the object. That loop is
    // the waiting thread's own (a relay loop of the core, say), never another's.
    QPointer<QObject> loop = QAbstractEventDispatcher::instance();
    if (!loop)
        loop = QCoreApplication::instance();
    auto later = [weak, loop](bool value) {
        QMetaObject::invokeMethod(
            loop.data(),
            [weak, value] {
                if (auto c = weak.lock())
                    c->finish(value);
            },
            Qt::QueuedConnection);
    };
    op->connections.push_back(
        QObject::connect(object, success, object, [later](auto &&...) { later(true); }));
    (op->connections.push_back(
         QObject::connect(object, failures, object, [later](auto &&...) { later(false); })),
     ...);
    struct Awaitable {
        std::shared_ptr<Op> op;
        Clock &clock;
        Clock::Duration limit;
        std::optional<typename Completion<bool>::Awaiter> inner;
        bool await_ready() {
            inner.emplace(op->completion->wait(clock, limit));
            return inner->await_ready();
        }
        void await_suspend(std::coroutine_handle<> h) { inner->await_suspend(h); }
        bool await_resume() {
            for (const auto &c : op->connections)
                QObject::disconnect(c);
            return inner->await_resume().value_or(false);
        }
    };
    return Awaitable{op, clock, limit, std::nullopt};
}

// Runs `task` (already started) against a limit on `clock`: its value, or
// nothing when the limit passes first. A failure of the task is passed on.
// The task itself runs on to its own end.
template <typename T>
QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> task, Clock &clock, Clock::Duration limit) {
    using Outcome = std::variant<T, std::exception_ptr>;
    auto done = std::make_shared<Completion<Outcome>>();
    [](QCoro::Task<T> running, std::shared_ptr<Completion<Outcome>> result) -> QCoro::Task<> {
        try {
            T value = co_await running;
            result->finish(Outcome(std::in_place_index<0>, std::move(value)));
        } catch (...) {
            result->finish(Outcome(std::in_place_index<1>, std::current_exception()));
        }
    }(std::move(task), done);
    auto outcome = co_await done->wait(clock, limit);
    if (!outcome)
        co_return std::nullopt;
    if (auto *error = std::get_if<1>(&*outcome))
        std::rethrow_exception(*error);
    co_return std::move(std::get<0>(*outcome));
}

} // namespace kerravo
