#include "models/proxies_style.h"

#include <QRegularExpression>

namespace kerravo {

using namespace settings_json;

bool IconMap::operator==(const IconMap &o) const {
    if (entries.size() != o.entries.size())
        return false;
    for (const auto &entry : entries)
        if (!o.entries.contains(entry))
            return false;
    return true;
}

std::optional<QString> ProxiesStyle::iconFor(const QString &groupName) const {
    for (const auto &[pattern, icon] : iconMap.entries) {
        const QRegularExpression re(pattern);
        if (re.isValid() && re.match(groupName).hasMatch())
            return icon;
    }
    return std::nullopt;
}

ReadResult<ProxiesStyle> ProxiesStyle::fromJson(const ordered_json &o) {
    return guarded<ProxiesStyle>([&] {
        ProxiesStyle r;
        r.type = readEnum(o, "type", r.type);
        r.sortType = readEnum(o, "sortType", r.sortType);
        r.layout = readEnum(o, "layout", r.layout);
        r.iconStyle = readEnum(o, "iconStyle", r.iconStyle);
        r.cardType = readEnum(o, "cardType", r.cardType);
        if (auto entries = readOptionalTextMap(o, "iconMap"))
            r.iconMap.entries = std::move(*entries);
        return ReadResult<ProxiesStyle>(std::move(r));
    });
}

ordered_json ProxiesStyle::toJson() const {
    ordered_json map = ordered_json::object();
    for (const auto &[pattern, icon] : iconMap.entries)
        map[toStd(pattern)] = icon;
    return ordered_json{{"type", enumName(type)},         {"sortType", enumName(sortType)},
                        {"layout", enumName(layout)},     {"iconStyle", enumName(iconStyle)},
                        {"cardType", enumName(cardType)}, {"iconMap", std::move(map)}};
}

QString ProxiesStyle::toString() const {
    QStringList entries;
    for (const auto &[pattern, icon] : iconMap.entries)
        entries.append(pattern + QStringLiteral(": ") + icon);
    return TextForm("ProxiesStyle")
        .field("type", type)
        .field("sortType", sortType)
        .field("layout", layout)
        .field("iconStyle", iconStyle)
        .field("cardType", cardType)
        .field("iconMap", QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}'))
        .done();
}

} // namespace kerravo
