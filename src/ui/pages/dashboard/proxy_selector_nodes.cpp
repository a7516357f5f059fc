/*
 * Serves the picker's cells to QML as a flat list model. setCells compares a freshly built list
 * with the held one and chooses between a full reset and single-row updates. data() then works out
 * each role from the cell, the delay's figure, band, text and colour all coming from the same
 * DelayEntry.
 */
#include "ui/pages/dashboard/proxy_selector_nodes.h"

#include "l10n/app_messages.h"
#include "runtime/app_logger.h"
#include "runtime/event_bus.h"
#include "runtime/log_text.h"
#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "ui/widgets/delay_band.h"

#include <QColor>
#include <QMetaObject>

#include <exception>
#include <vector>

namespace kerravo {

int ProxySelectorNodes::rowCount(const QModelIndex &parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(cells_.size());
}

QVariant ProxySelectorNodes::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= cells_.size())
        return {};
    const ProxySelectorCell &c = cells_[index.row()];
    switch (role) {
    case LoadMoreRole:
        return c.loadMore;
    case NameRole:
        return c.name;
    case TypeRole:
        return c.type;
    case SelectedRole:
        return c.selected;
    case TestingRole:
        return c.testing;
    case DelayRole:
        // -1: untested, and any other value the view shows no figure for.
        return c.delay.value && *c.delay.value >= 1 ? QVariant(qlonglong(*c.delay.value))
                                                    : QVariant(qlonglong(-1));
    case DelayBandRole:
        return delayBandName(delayBand(c.delay.value));
    case DelayTextRole:
        // A failed test shows the speed icon alone, as an untested node does.
        return c.delay.value && *c.delay.value >= 1 ? delayText(c.delay, true) : QString();
    case DelayColorRole:
        return QColor::fromRgba(bandColor(delayBand(c.delay.value)));
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxySelectorNodes::roleNames() const {
    return {{LoadMoreRole, "loadMore"},   {NameRole, "name"},           {TypeRole, "type"},
            {SelectedRole, "selected"},   {TestingRole, "testing"},     {DelayRole, "delay"},
            {DelayBandRole, "delayBand"}, {DelayTextRole, "delayText"}, {DelayColorRole, "delayColor"}};
}

void ProxySelectorNodes::setCells(QList<ProxySelectorCell> cells) {
    // Rows count as the same when names and load-more flags match in order. A, B with a new delay
    // on B updates one row; A, B becoming B, A resets the model.
    bool sameRows = cells.size() == cells_.size();
    for (qsizetype i = 0; sameRows && i < cells.size(); ++i)
        sameRows = cells[i].name == cells_[i].name && cells[i].loadMore == cells_[i].loadMore;
    if (!sameRows) {
        beginResetModel();
        cells_ = std::move(cells);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < cells.size(); ++i)
        if (!(cells[i] == cells_[i])) {
            // Stored before the signal, because a view may call data() as soon as dataChanged
            // arrives.
            cells_[i] = cells[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
}

} // namespace kerravo
