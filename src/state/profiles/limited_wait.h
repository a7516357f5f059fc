#pragma once

#include "core/completion.h"
#include "state/profiles/profile_error.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace kerravo {

// Waits for `task` at most `limit` on `clock`: its value, or nothing when the
// limit passed first (the task goes on unattended and its late result is
// dropped). A failure of the task is passed on as a ProfileError (a
// ProfileError of a narrower kind keeps its kind).
template <typename T>
QCoro::Task<std::optional<T>> waitAtMost(QCoro::Task<T> task, Clock &clock, Clock::Duration limit) {
    using Outcome = std::variant<T, std::exception_ptr>;
    auto completion = std::make_shared<Completion<Outcome>>();
    auto watch = [](QCoro::Task<T> running, std::shared_ptr<Completion<Outcome>> done) -> QCoro::Task<> {
        try {
            done->finish(Outcome(std::in_place_index<0>, co_await running));
        } catch (const ProfileError &) {
            done->finish(Outcome(std::in_place_index<1>, std::current_exception()));
        } catch (const std::exception &e) {
            done->finish(Outcome(std::in_place_index<1>,
                                 std::make_exception_ptr(ProfileError(QString::fromUtf8(e.what())))));
        }
    };
    [[maybe_unused]] auto watcher = watch(std::move(task), completion);
    std::optional<Outcome> outcome = co_await completion->wait(clock, limit);
    if (!outcome)
        co_return std::nullopt;
    if (auto *error = std::get_if<1>(&*outcome))
        std::rethrow_exception(*error);
    co_return std::get<0>(std::move(*outcome));
}

} // namespace kerravo
