#pragma once

// The rows of the logs page: the log lines it shows.

#include "models/core_log.h"
#include "models/view_states.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its page.")
public:
    enum Role { PayloadRole = Qt::UserRole + 1, LevelRole, ColorRole, DateTimeRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lines dropped at the front and added at the back reach the view as
    // such, so it keeps its place; any other list replaces the rows.
    void setRows(QList<Log> rows);
    const QList<Log> &rows() const { return rows_; }

private:
    template <typename T, typename Same, typename Model>
    friend void slideRows(Model &model, QList<T> &rows, QList<T> next, Same same, bool refreshKept);
    QList<Log> rows_;
};

} // namespace kerravo
