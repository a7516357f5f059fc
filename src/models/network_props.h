#pragma once

#include "models/record_base.h"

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

    KERRAVO_JSON_RECORD(NetworkProps);
};

} // namespace kerravo
