#pragma once

#include "models/record_base.h"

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

    KERRAVO_JSON_RECORD(AccessControl);
};

// The VPN switches.
struct VpnProps {
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControl accessControl;

    KERRAVO_JSON_RECORD(VpnProps);
};

} // namespace kerravo
