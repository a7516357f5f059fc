#pragma once

// The Network sub-page: system proxy, its bypass list (with a reset) and TUN.

#include "ui/pages/settings/settings_list_state.h"

namespace kerravo {

class NetworkSettingsPageState : public SettingsListState {
    Q_OBJECT
    QML_ELEMENT

public:
    using SettingsListState::SettingsListState;

    // The bypass list back to the built-in one, after a confirmation.
    Q_INVOKABLE void resetBypass() { resetBypassTask(); }
    QCoro::Task<> resetBypassTask();

protected:
    QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const override {
        return settings::networkRows(s);
    }
};

} // namespace kerravo
