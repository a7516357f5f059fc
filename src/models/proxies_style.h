#pragma once

#include "models/settings_enums.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kerravo {

// Group-name patterns to icon addresses, in stored order (the first match
// wins). Two maps with the same entries are equal whatever their order.
struct IconMap {
    QList<std::pair<QString, QString>> entries;

    bool operator==(const IconMap &o) const;
    bool isEmpty() const { return entries.isEmpty(); }
};

// How the proxies page shows groups and nodes.
struct ProxiesStyle {
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;
    IconMap iconMap;

    bool operator==(const ProxiesStyle &) const = default;

    // The icon of the first entry whose pattern matches the group's name; a
    // pattern that is not a valid regular expression matches nothing.
    std::optional<QString> iconFor(const QString &groupName) const;

    static ReadResult<ProxiesStyle> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
