/*
 * Turns a settings snapshot into the application's rows; it adds no state of its own and leaves
 * the rest to the base list state.
 */
#pragma once

// The application's own switches.

#include "ui/pages/settings/settings_list_state.h"

namespace kerravo {

class ApplicationSettingsPageState : public SettingsListState {
    Q_OBJECT
    QML_ELEMENT

public:
    using SettingsListState::SettingsListState;

protected:
    QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const override {
        return settings::applicationRows(s);
    }
};

} // namespace kerravo
