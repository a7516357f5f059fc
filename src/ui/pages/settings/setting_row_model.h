#pragma once

// The rows of a settings list for a view: one role per row field. A new list
// of the same rows (same ids in the same order) reports only the rows that
// differ; any other list resets the model.

#include "ui/pages/settings/settings_rules.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SettingRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by a settings page state.")

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void take(const QList<settings::SettingRow> &rows);
    const QList<QVariantMap> &rows() const { return rows_; }

private:
    QList<QVariantMap> rows_;
};

} // namespace kerravo
