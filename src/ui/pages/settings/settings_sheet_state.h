#pragma once

// Settings rows shown outside the settings pages (a card's bottom sheet):
// the rows named in `rowIds`, in that order, with the same tiles, texts and
// changes as on their own page.

#include "ui/pages/settings/settings_list_state.h"

#include <QStringList>

namespace kerravo {

class SettingsSheetState : public SettingsListState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList rowIds READ rowIds WRITE setRowIds NOTIFY rowIdsChanged)

public:
    using SettingsListState::SettingsListState;

    QStringList rowIds() const { return rowIds_; }
    void setRowIds(const QStringList &ids);

signals:
    void rowIdsChanged();

protected:
    QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const override {
        return settings::rowsNamed(s, rowIds_);
    }

private:
    QStringList rowIds_;
};

} // namespace kerravo
