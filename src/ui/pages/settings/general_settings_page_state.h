#pragma once

// The General sub-page of the settings hub: the basic core settings.

#include "ui/pages/settings/settings_list_state.h"

namespace kerravo {

class GeneralSettingsPageState : public SettingsListState {
    Q_OBJECT
    QML_ELEMENT

public:
    using SettingsListState::SettingsListState;

protected:
    QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const override {
        return settings::generalRows(s);
    }
};

} // namespace kerravo
