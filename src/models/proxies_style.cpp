/*
 * Lists the JSON fields of the proxies page's style; iconMap is an OrderedMap because the order of
 * its patterns is kept.
 */
#include "models/proxies_style.h"

#include "models/record.h"

namespace kerravo {

using record::field;
using S = ProxiesStyle;

KERRAVO_RECORD_FIELDS(ProxiesStyle, field("type", &S::type), field("sortType", &S::sortType),
                      field("layout", &S::layout), field("iconStyle", &S::iconStyle),
                      field("cardType", &S::cardType), field("iconMap", &S::iconMap));
KERRAVO_DEFINE_JSON_RECORD(ProxiesStyle)

} // namespace kerravo
