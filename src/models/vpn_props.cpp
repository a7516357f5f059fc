/*
 * Ties the members of the VPN switches and of the nested access control record to their JSON keys.
 * The key is a string of its own, so renaming a member leaves it unchanged, while editing the
 * string changes the name the value is stored and looked up under.
 */
#include "models/vpn_props.h"

#include "models/record.h"

namespace kerravo {

using record::field;
using A = AccessControl;

KERRAVO_RECORD_FIELDS(AccessControl, field("enable", &A::enable), field("mode", &A::mode),
                      field("acceptList", &A::acceptList), field("rejectList", &A::rejectList),
                      field("sort", &A::sort), field("isFilterSystemApp", &A::isFilterSystemApp),
                      field("isFilterNonInternetApp", &A::isFilterNonInternetApp));
KERRAVO_DEFINE_JSON_RECORD(AccessControl)

KERRAVO_RECORD_FIELDS(VpnProps, field("enable", &VpnProps::enable),
                      field("systemProxy", &VpnProps::systemProxy), field("ipv6", &VpnProps::ipv6),
                      field("allowBypass", &VpnProps::allowBypass),
                      field("dnsHijacking", &VpnProps::dnsHijacking),
                      field("accessControl", &VpnProps::accessControl));
KERRAVO_DEFINE_JSON_RECORD(VpnProps)

} // namespace kerravo
