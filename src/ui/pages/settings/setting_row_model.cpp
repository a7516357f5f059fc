/*
 * Serves setting rows to a view as maps, where a key's position in one fixed list is also its role
 * offset. New rows are first compared by id: the same ids in the same order are updated in place,
 * which lets a view keep its delegates and scroll position, and anything else resets the model.
 */
#include "ui/pages/settings/setting_row_model.h"

namespace kerravo {

namespace {

// Both data and roleNames index this list, and its names must match the keys that a row's
// toVariant writes, or the lookup gives an empty value.
const QList<QByteArray> &roleKeys() {
    static const QList<QByteArray> keys{"rowId",        "kind",   "title",   "subtitle",    "icon",
                                        "checked",      "value",  "options", "optionTexts", "suffix",
                                        "defaultValue", "editor", "help"};
    return keys;
}

} // namespace

int SettingRowModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SettingRowModel::data(const QModelIndex &index, int role) const {
    // UserRole + 1 gives key 1, "kind"; DisplayRole lies below UserRole, so its key is negative
    // and the answer is empty.
    const int key = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows_.size() || key < 0 || key >= roleKeys().size())
        return {};
    return rows_[index.row()].value(QString::fromLatin1(roleKeys()[key]));
}

QHash<int, QByteArray> SettingRowModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roleKeys().size(); ++i)
        names.insert(Qt::UserRole + i, roleKeys()[i]);
    return names;
}

void SettingRowModel::take(const QList<settings::SettingRow> &rows) {
    QList<QVariantMap> next;
    next.reserve(rows.size());
    for (const settings::SettingRow &row : rows)
        next << row.toVariant();
    // Lists of different sizes skip the loop, which keeps rows_[i] within range.
    bool sameRows = next.size() == rows_.size();
    for (qsizetype i = 0; sameRows && i < next.size(); ++i)
        sameRows = next[i].value(QStringLiteral("rowId")) == rows_[i].value(QStringLiteral("rowId"));
    if (!sameRows) {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (next[i] == rows_[i])
            continue;
        rows_[i] = std::move(next[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

} // namespace kerravo
