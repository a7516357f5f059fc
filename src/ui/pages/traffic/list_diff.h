#pragma once

// How a bounded buffer moved between two looks: the oldest rows dropped at
// the front and new ones appended at the back. A view told only that keeps
// its place; anything else is a new list.

#include <QList>

#include <functional>
#include <optional>

namespace kerravo {

struct SlidingChange {
    qsizetype dropped = 0;  // rows gone from the front
    qsizetype appended = 0; // rows new at the back
};

template <typename T, typename Same>
std::optional<SlidingChange> slidingChange(const QList<T> &before, const QList<T> &after, Same same) {
    if (before.isEmpty())
        return SlidingChange{0, after.size()};
    if (after.isEmpty())
        return SlidingChange{before.size(), 0};
    for (qsizetype k = 0; k < before.size(); ++k) {
        const qsizetype kept = before.size() - k;
        if (kept > after.size() || !same(before[k], after[0]))
            continue;
        bool equal = true;
        for (qsizetype i = 1; equal && i < kept; ++i)
            equal = same(before[k + i], after[i]);
        if (equal)
            return SlidingChange{k, after.size() - kept};
    }
    return std::nullopt;
}

} // namespace kerravo
