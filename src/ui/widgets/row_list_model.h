#pragma once

// The rows of a page's list as a list model: one role per field of a row,
// named as the view binds it, the rows read from the page state's row
// builder. `refresh()` applies the builder's new rows as a view should hear
// them: the rows kept at both ends (by `key`, or by place without one) are
// changed in place where they differ, the ones between removed and inserted.
// A language change refreshes the texts.

#include "l10n/message_lookup.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kerravo {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A list model is made by its page state.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Rows = std::function<QVariantList()>;

    RowListModel(QList<QByteArray> roles, QString key, Rows rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const QList<QVariantMap> &rows() const { return rows_; }
    // The whole row, for a view that hands it on (an empty map out of range).
    Q_INVOKABLE QVariantMap get(int row) const;

    void refresh();

signals:
    void countChanged();

private:
    bool same(const QVariantMap &a, const QVariantMap &b) const;

    QList<QByteArray> roles_;
    QString key_;
    Rows source_;
    QList<QVariantMap> rows_;
    MessageLookup language_;
};

} // namespace kerravo
