#pragma once

// The process-wide panel address, as the client's address service holds it
// once a panel is chosen. Pictures the panel names on this machine or its
// local networks are fetched only while that panel is there too (the local
// demo panel's case, which the tests' picture servers on loopback stand in).

#include "services/panel/dynamic_base_url_service.h"

#include <QString>

namespace kerravo::test {

inline void usePanelAddress(const QString &url) {
    DynamicBaseUrlService::instance().forceSwitchBaseUrl(url);
}

inline void usePanelOnLoopback() {
    usePanelAddress(QStringLiteral("http://127.0.0.1:1"));
}

} // namespace kerravo::test
