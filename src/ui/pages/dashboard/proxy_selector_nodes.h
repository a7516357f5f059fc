#pragma once

// The cells of the node picker's grid: the nodes of a group, a page at a
// time, and the load-more tile at the end.

#include "models/delay.h"
#include "models/enums.h"
#include "models/group.h"
#include "runtime/clock.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AppController;
class EventBus;
class ProviderContainer;

// One cell of the grid: a node, or the load-more tile at the end.
struct ProxySelectorCell {
    bool loadMore = false;
    QString name;
    QString type;
    bool selected = false;
    bool testing = false;
    DelayEntry delay;
    bool operator==(const ProxySelectorCell &) const = default;
};

class ProxySelectorNodes : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its picker.")

public:
    enum Role {
        LoadMoreRole = Qt::UserRole + 1,
        NameRole,
        TypeRole,
        SelectedRole,
        TestingRole,
        DelayRole,
        // The shared delay rule's band name, text and colour.
        DelayBandRole,
        DelayTextRole,
        DelayColorRole
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The same nodes in the same order change only the rows that differ.
    void setCells(QList<ProxySelectorCell> cells);
    const QList<ProxySelectorCell> &cells() const { return cells_; }

private:
    QList<ProxySelectorCell> cells_;
};

} // namespace kerravo
