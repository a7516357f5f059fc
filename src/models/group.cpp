#include "models/group.h"

#include "models/simdjson_view.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Proxy, field("name", &Proxy::name, record::required),
                      field("type", &Proxy::type, record::required), field("now", &Proxy::now));
KERRAVO_DEFINE_JSON_RECORD(Proxy)
KERRAVO_DEFINE_SIMDJSON_READER(Proxy)

KERRAVO_RECORD_FIELDS(Group, field("type", &Group::type, record::required), field("all", &Group::all),
                      field("now", &Group::now), field("hidden", &Group::hidden),
                      field("testUrl", &Group::testUrl), field("icon", &Group::icon),
                      field("name", &Group::name, record::required));
KERRAVO_DEFINE_JSON_RECORD(Group)
KERRAVO_DEFINE_SIMDJSON_READER(Group)

} // namespace kerravo
