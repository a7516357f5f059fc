#pragma once

#include "models/settings_enums.h"

#include <QStringList>

namespace kerravo {

// Per-application access control of the VPN: which list applies and the lists.
struct AccessControl {
    bool enable = false;
    AccessControlMode mode = AccessControlMode::rejectSelected;
    QStringList acceptList;
    QStringList rejectList;
    AccessSortType sort = AccessSortType::none;
    bool isFilterSystemApp = true;
    bool isFilterNonInternetApp = true;

    bool operator==(const AccessControl &) const = default;

    static ReadResult<AccessControl> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

// The VPN switches.
struct VpnProps {
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControl accessControl;

    bool operator==(const VpnProps &) const = default;

    static ReadResult<VpnProps> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
