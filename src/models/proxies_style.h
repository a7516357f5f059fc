#pragma once

#include "models/record_base.h"

#include <QString>

#include <optional>

namespace kerravo {

// How the proxies page shows groups and nodes.
struct ProxiesStyle {
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;
    // Group-name patterns to icon addresses, in stored order.
    OrderedMap<QString> iconMap;

    KERRAVO_JSON_RECORD(ProxiesStyle);
};

} // namespace kerravo
