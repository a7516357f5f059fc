#pragma once

// The DNS sub-page: the override switch, the options and the fallback filter.

#include "ui/pages/settings/settings_list_state.h"

namespace kerravo {

class DnsSettingsPageState : public SettingsListState {
    Q_OBJECT
    QML_ELEMENT

public:
    using SettingsListState::SettingsListState;

protected:
    QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const override {
        return settings::dnsRows(s);
    }
};

} // namespace kerravo
