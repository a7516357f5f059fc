/*
 * Swaps the rows a sheet shows: an equal list is ignored, and a closed state keeps the new ids
 * without a refresh.
 */
#include "ui/pages/settings/settings_sheet_state.h"

namespace kerravo {

void SettingsSheetState::setRowIds(const QStringList &ids) {
    if (ids == rowIds_)
        return;
    rowIds_ = ids;
    if (!closed())
        refresh();
    emit rowIdsChanged();
}

} // namespace kerravo
