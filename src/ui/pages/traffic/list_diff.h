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

// Moves a list model's `rows` to `next` as the view should hear it: rows
// dropped at the front are removed, new rows at the back inserted, and the
// kept rows (when `refreshKept`: their data may differ) reported changed;
// any other list resets the model. `same` tells a row that stays. The model
// names this function its friend (it calls the model's protected signals).
template <typename T, typename Same, typename Model>
void slideRows(Model &model, QList<T> &rows, QList<T> next, Same same, bool refreshKept) {
    const std::optional<SlidingChange> change = slidingChange(rows, next, same);
    if (!change) {
        model.beginResetModel();
        rows = std::move(next);
        model.endResetModel();
        return;
    }
    if (change->dropped > 0) {
        model.beginRemoveRows({}, 0, int(change->dropped) - 1);
        rows.remove(0, change->dropped);
        model.endRemoveRows();
    }
    const qsizetype kept = rows.size();
    if (refreshKept && kept > 0) {
        for (qsizetype i = 0; i < kept; ++i)
            rows[i] = next[i];
        emit model.dataChanged(model.index(0), model.index(int(kept) - 1));
    }
    if (change->appended > 0) {
        model.beginInsertRows({}, int(kept), int(kept + change->appended) - 1);
        rows = std::move(next);
        model.endInsertRows();
    }
}

// The same for rows kept newest first: new rows come in at the front, the
// oldest leave at the back.
template <typename T, typename Same, typename Model>
void slideRowsNewestFirst(Model &model, QList<T> &rows, QList<T> next, Same same, bool refreshKept) {
    const QList<T> before(rows.crbegin(), rows.crend());
    const QList<T> after(next.crbegin(), next.crend());
    const std::optional<SlidingChange> change = slidingChange(before, after, same);
    if (!change) {
        model.beginResetModel();
        rows = std::move(next);
        model.endResetModel();
        return;
    }
    if (change->dropped > 0) {
        const qsizetype from = rows.size() - change->dropped;
        model.beginRemoveRows({}, int(from), int(rows.size()) - 1);
        rows.remove(from, change->dropped);
        model.endRemoveRows();
    }
    const qsizetype kept = rows.size();
    if (refreshKept && kept > 0) {
        for (qsizetype i = 0; i < kept; ++i)
            rows[i] = next[change->appended + i];
        emit model.dataChanged(model.index(0), model.index(int(kept) - 1));
    }
    if (change->appended > 0) {
        model.beginInsertRows({}, 0, int(change->appended) - 1);
        rows = std::move(next);
        model.endInsertRows();
    }
}

} // namespace kerravo
