/*
 * Holds the maps a row builder returns as list rows and compares each new result with the held
 * ones, so that a view hears narrow removals, insertions and changes. The constructor leaves the
 * list empty: it fills at the first `refresh()`, which a language change also triggers.
 */
#include "ui/widgets/row_list_model.h"

#include <utility>

namespace kerravo {

RowListModel::RowListModel(QList<QByteArray> roles, QString key, Rows rows, QObject *parent)
    : QAbstractListModel(parent), roles_(std::move(roles)), key_(std::move(key)), source_(std::move(rows)) {
    connect(&language_, &MessageLookup::localeChanged, this, &RowListModel::refresh);
}

int RowListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RowListModel::data(const QModelIndex &index, int role) const {
    // Role numbers start at Qt::UserRole + 1, as `roleNames()` hands them out, so the first role
    // gives 0 here; Qt's built-in roles fall below 0 and get an empty value.
    const int at = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= rows_.size() || at < 0 || at >= roles_.size())
        return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[at]));
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, roles_[i]);
    return names;
}

QVariantMap RowListModel::get(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row] : QVariantMap();
}

bool RowListModel::same(const QVariantMap &a, const QVariantMap &b) const {
    // Without a key any two rows match, so the list grows or shrinks at its end and the rest
    // changes in place.
    return key_.isEmpty() || a.value(key_) == b.value(key_);
}

void RowListModel::refresh() {
    QList<QVariantMap> next;
    if (source_)
        for (const QVariant &row : source_())
            next.append(row.toMap());
    const qsizetype before = rows_.size();
    const qsizetype after = next.size();
    qsizetype head = 0;
    while (head < before && head < after && same(rows_[head], next[head]))
        ++head;
    // The tail stops where the head ended, so no row counts twice. Keys A B C D becoming A C D
    // give head 1 and tail 2, and B alone is removed.
    qsizetype tail = 0;
    while (tail < before - head && tail < after - head &&
           same(rows_[before - 1 - tail], next[after - 1 - tail]))
        ++tail;
    if (before - tail > head) {
        beginRemoveRows({}, int(head), int(before - tail - 1));
        rows_.remove(head, before - tail - head);
        endRemoveRows();
    }
    if (after - tail > head) {
        beginInsertRows({}, int(head), int(after - tail - 1));
        for (qsizetype i = head; i < after - tail; ++i)
            rows_.insert(i, next[i]);
        endInsertRows();
    }
    // By now `rows_` is as long as `next`. Matching compared keys at most, so a kept row may still
    // differ in its other fields.
    for (qsizetype i = 0; i < after; ++i) {
        if (rows_[i] == next[i])
            continue;
        rows_[i] = std::move(next[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (before != after)
        emit countChanged();
}

} // namespace kerravo
