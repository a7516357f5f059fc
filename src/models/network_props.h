#pragma once

#include "models/settings_enums.h"

#include <QStringList>

namespace kerravo {

// Hosts and address patterns ("*" a wildcard) that bypass the system proxy.
QStringList defaultBypassDomain();

// The system proxy switch, its bypass list, the route mode and system DNS.
struct NetworkProps {
    bool systemProxy = true;
    QStringList bypassDomain = defaultBypassDomain();
    RouteMode routeMode = RouteMode::config;
    bool autoSetSystemDns = true;

    bool operator==(const NetworkProps &) const = default;

    static ReadResult<NetworkProps> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
