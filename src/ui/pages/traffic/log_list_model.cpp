/*
 * Serves log lines to a list view, giving a Log's own fields or texts derived from its level.
 * Lists come in whole through setRows, which compares them with the held rows and signals the
 * difference.
 */
#include "ui/pages/traffic/log_list_model.h"

#include "core/worker_task.h"
#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>

namespace kerravo {

int LogListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Log &log = rows_[index.row()];
    switch (role) {
    case PayloadRole:
        return log.payload;
    case LevelRole:
        return logLevelName(log.logLevel);
    case ColorRole: {
        const auto colour = logLevelColor(log.logLevel);
        // A level without a colour gives an empty string, so the role's type stays the same.
        return colour ? colour->name(QColor::HexArgb) : QString();
    }
    case DateTimeRole:
        return log.dateTime;
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{PayloadRole, "payload"},
            {LevelRole, "level"},
            {ColorRole, "levelColor"},
            {DateTimeRole, "dateTime"}};
}

void LogListModel::setRows(QList<Log> rows) {
    // Whole lines are compared, so a kept row is identical and needs no refresh. Going from a, b,
    // c to b, c, d removes row 0 and inserts row 2.
    slideRows(
        *this, rows_, std::move(rows), [](const Log &a, const Log &b) { return a == b; }, false);
}

} // namespace kerravo
