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

    // The icon of the first entry whose pattern matches the group's name; a
    // pattern that is not a valid regular expression matches nothing.
    std::optional<QString> iconFor(const QString &groupName) const;
};

} // namespace kerravo
