#pragma once

// The rows of the connections and requests pages.

#include "models/tracker_info.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The rows a page shows: one per passing connection, every row of the same
// height, so the view places rows without measuring them.
class TrackerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its page.")
public:
    enum Role { IdRole = Qt::UserRole + 1, AddressRole, TimeAgoRole, SourceRole, ChainsRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows with the same ids in the same order change in place; any other
    // list replaces them.
    void setRows(QList<TrackerInfo> rows, qint64 nowUs);
    // The rows come newest first: new ones enter at the front (the requests).
    void setNewestFirst(bool newestFirst) { newestFirst_ = newestFirst; }
    const QList<TrackerInfo> &rows() const { return rows_; }

private:
    template <typename T, typename Same, typename Model>
    friend void slideRows(Model &model, QList<T> &rows, QList<T> next, Same same, bool refreshKept);
    template <typename T, typename Same, typename Model>
    friend void slideRowsNewestFirst(Model &model, QList<T> &rows, QList<T> next, Same same,
                                     bool refreshKept);
    QList<TrackerInfo> rows_;
    bool newestFirst_ = false;
    qint64 nowUs_ = 0;
};

} // namespace kerravo
