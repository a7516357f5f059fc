/*
 * Holds the tracker rows of a page and makes their display text when the view asks for it. setRows
 * takes a complete new list and leaves it to the sliding helpers to bring rows_ over to it. Ages
 * are counted from the time passed in with the rows, so they move on only when setRows runs again.
 */
#include "ui/pages/traffic/tracker_list_model.h"

#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QMetaObject>

namespace kerravo {

int TrackerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TrackerListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const TrackerInfo &t = rows_[index.row()];
    switch (role) {
    case IdRole:
        return t.id;
    case AddressRole:
        return trackerAddressLine(t);
    case TimeAgoRole:
        return timeAgoText(nowUs_, t.start.microsSinceEpoch);
    case SourceRole:
        return trackerSourceLine(t);
    case ChainsRole:
        return t.chains;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackerListModel::roleNames() const {
    return {{IdRole, "trackerId"},
            {AddressRole, "addressLine"},
            {TimeAgoRole, "timeAgo"},
            {SourceRole, "sourceLine"},
            {ChainsRole, "chains"}};
}

void TrackerListModel::setRows(QList<TrackerInfo> rows, qint64 nowUs) {
    // Stored before the rows slide, so a row redrawn on the way reads its age from the new time.
    nowUs_ = nowUs;
    // Rows with the same ids keep their place and show their new data.
    const auto same = [](const TrackerInfo &a, const TrackerInfo &b) { return a.id == b.id; };
    if (newestFirst_)
        slideRowsNewestFirst(*this, rows_, std::move(rows), same, true);
    else
        slideRows(*this, rows_, std::move(rows), same, true);
}

} // namespace kerravo
