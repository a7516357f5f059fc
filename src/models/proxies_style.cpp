#include "models/proxies_style.h"

#include "models/record.h"

#include <QRegularExpression>

namespace kerravo {

using record::field;
using S = ProxiesStyle;

KERRAVO_RECORD_FIELDS(ProxiesStyle, field("type", &S::type), field("sortType", &S::sortType),
                      field("layout", &S::layout), field("iconStyle", &S::iconStyle),
                      field("cardType", &S::cardType), field("iconMap", &S::iconMap));
KERRAVO_DEFINE_JSON_RECORD(ProxiesStyle)

std::optional<QString> ProxiesStyle::iconFor(const QString &groupName) const {
    for (const auto &[pattern, icon] : iconMap) {
        const QRegularExpression re(pattern);
        if (re.isValid() && re.match(groupName).hasMatch())
            return icon;
    }
    return std::nullopt;
}

} // namespace kerravo
