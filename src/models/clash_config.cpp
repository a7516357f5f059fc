/*
 * Maps the proxy core's settings to and from JSON under the core's own key names. Each record
 * lists its fields once, and the macro after the list defines its JSON functions from them. Tun,
 * Dns and GeoXUrl can also be read leniently: their safeReadJson overloads all pass through one
 * template that turns absent or unreadable input into the defaults. ClashConfig gathers these
 * records, together with the proxy groups, into the whole configuration.
 */
#include "models/clash_config.h"

#include "models/record.h"

namespace kerravo {

namespace {
// The core's spelling of the group types, used in place of the enumerator names:
// GroupType::Selector travels as "select". The array holds texts alone, so their order is what
// pairs them with the enumerators; keep the two in step.
struct CoreGroupTypeTexts {
    static constexpr std::array texts{"select", "url-test", "fallback", "load-balance", "relay"};
};
using CoreGroupTypeCodec = record::EnumCodec<GroupType, CoreGroupTypeTexts>;

// Shared by both JSON flavours, since J is taken from the pointer. The result is all or nothing:
// when fromJson fails, even the fields that were fine are dropped. A Tun object with enable true
// that does not read comes back with enable false and the device "Kerravo".
template <typename R, typename J> R safeRead(const J *object) {
    // The null test has to precede is_object(), which would otherwise go through a null pointer.
    if (!object || !object->is_object())
        return R{};
    auto read = R::fromJson(*object);
    // The caller can't tell a failed read from an object that really holds the defaults; use
    // fromJson directly where that matters.
    return read ? std::move(*read) : R{};
}
} // namespace

using record::field;

// Where a field has two texts, the first is the member's name and the second the JSON key, as with
// autoRoute and "auto-route". One text serves as both. Changing a key makes configurations already
// stored under it lose that setting.
KERRAVO_RECORD_FIELDS(Tun, field("enable", &Tun::enable), field("device", &Tun::device),
                      field("autoRoute", "auto-route", &Tun::autoRoute), field("stack", &Tun::stack),
                      field("dnsHijack", "dns-hijack", &Tun::dnsHijack),
                      field("routeAddress", "route-address", &Tun::routeAddress));
KERRAVO_DEFINE_JSON_RECORD(Tun)

Tun Tun::safeReadJson(const ordered_json *object) {
    return safeRead<Tun>(object);
}
// Same rules as the ordered_json overload; both hand over to safeRead so that they can't drift
// apart.
Tun Tun::safeReadJson(const json *object) {
    return safeRead<Tun>(object);
}

// Works on a copy, so the settings it is called on keep their own auto-route and addresses. The
// mode has no influence on the result: each route mode gives the same tun.
Tun Tun::forRouteMode(RouteMode) const {
    Tun next = *this;
    next.autoRoute = true;
    next.routeAddress = {};
    return next;
}

// This record has no safeReadJson of its own. If a bad filter makes Dns::fromJson fail,
// Dns::safeReadJson returns the defaults for all of Dns, not just for the filter.
KERRAVO_RECORD_FIELDS(FallbackFilter, field("geoip", &FallbackFilter::geoip),
                      field("geoipCode", "geoip-code", &FallbackFilter::geoipCode),
                      field("geosite", &FallbackFilter::geosite), field("ipcidr", &FallbackFilter::ipcidr),
                      field("domain", &FallbackFilter::domain));
KERRAVO_DEFINE_JSON_RECORD(FallbackFilter)

KERRAVO_RECORD_FIELDS(Dns, field("enable", &Dns::enable), field("listen", &Dns::listen),
                      field("preferH3", "prefer-h3", &Dns::preferH3),
                      field("useHosts", "use-hosts", &Dns::useHosts),
                      field("useSystemHosts", "use-system-hosts", &Dns::useSystemHosts),
                      field("respectRules", "respect-rules", &Dns::respectRules), field("ipv6", &Dns::ipv6),
                      field("defaultNameserver", "default-nameserver", &Dns::defaultNameserver),
                      field("enhancedMode", "enhanced-mode", &Dns::enhancedMode),
                      field("fakeIpRange", "fake-ip-range", &Dns::fakeIpRange),
                      field("fakeIpFilter", "fake-ip-filter", &Dns::fakeIpFilter),
                      field("nameserverPolicy", "nameserver-policy", &Dns::nameserverPolicy),
                      field("nameserver", &Dns::nameserver), field("fallback", &Dns::fallback),
                      field("proxyServerNameserver", "proxy-server-nameserver", &Dns::proxyServerNameserver),
                      field("fallbackFilter", "fallback-filter", &Dns::fallbackFilter));
KERRAVO_DEFINE_JSON_RECORD(Dns)

Dns Dns::safeReadJson(const ordered_json *object) {
    return safeRead<Dns>(object);
}
Dns Dns::safeReadJson(const json *object) {
    return safeRead<Dns>(object);
}

KERRAVO_RECORD_FIELDS(GeoXUrl, field("mmdb", &GeoXUrl::mmdb), field("asn", &GeoXUrl::asn),
                      field("geoip", &GeoXUrl::geoip), field("geosite", &GeoXUrl::geosite));
KERRAVO_DEFINE_JSON_RECORD(GeoXUrl)

GeoXUrl GeoXUrl::safeReadJson(const ordered_json *object) {
    return safeRead<GeoXUrl>(object);
}
GeoXUrl GeoXUrl::safeReadJson(const json *object) {
    return safeRead<GeoXUrl>(object);
}

// Only name and type are required, as a group means nothing to the core without them. The type
// goes through the core's texts rather than the enumerator names.
KERRAVO_RECORD_FIELDS(ProxyGroup, field("name", &ProxyGroup::name, record::required),
                      field<CoreGroupTypeCodec>("type", &ProxyGroup::type, record::required),
                      field("proxies", &ProxyGroup::proxies), field("use", &ProxyGroup::use),
                      field("interval", &ProxyGroup::interval), field("lazy", &ProxyGroup::lazy),
                      field("url", &ProxyGroup::url), field("timeout", &ProxyGroup::timeout),
                      field("maxFailedTimes", "max-failed-times", &ProxyGroup::maxFailedTimes),
                      field("filter", &ProxyGroup::filter),
                      field("excludeFilter", "expected-filter", &ProxyGroup::excludeFilter),
                      field("excludeType", "exclude-type", &ProxyGroup::excludeType),
                      field("expectedStatus", "expected-status", &ProxyGroup::expectedStatus),
                      field("hidden", &ProxyGroup::hidden), field("icon", &ProxyGroup::icon));
KERRAVO_DEFINE_JSON_RECORD(ProxyGroup)

KERRAVO_RECORD_FIELDS(Rule, field("id", &Rule::id, record::required),
                      field("value", &Rule::value, record::required));
KERRAVO_DEFINE_JSON_RECORD(Rule)

KERRAVO_RECORD_FIELDS(
    ClashConfig, field("mixedPort", "mixed-port", &ClashConfig::mixedPort),
    field("socksPort", "socks-port", &ClashConfig::socksPort), field("port", &ClashConfig::port),
    field("redirPort", "redir-port", &ClashConfig::redirPort),
    field("tproxyPort", "tproxy-port", &ClashConfig::tproxyPort), field("mode", &ClashConfig::mode),
    field("allowLan", "allow-lan", &ClashConfig::allowLan),
    field("logLevel", "log-level", &ClashConfig::logLevel), field("ipv6", &ClashConfig::ipv6),
    field<record::EnumOrCodec<FindProcessMode::always>>("findProcessMode", "find-process-mode",
                                                        &ClashConfig::findProcessMode),
    field("keepAliveInterval", "keep-alive-interval", &ClashConfig::keepAliveInterval),
    field("unifiedDelay", "unified-delay", &ClashConfig::unifiedDelay),
    field("tcpConcurrent", "tcp-concurrent", &ClashConfig::tcpConcurrent),
    field<record::SafeRecordCodec<Tun>>("tun", &ClashConfig::tun),
    field<record::SafeRecordCodec<Dns>>("dns", &ClashConfig::dns),
    field<record::SafeRecordCodec<GeoXUrl>>("geoXUrl", "geox-url", &ClashConfig::geoXUrl),
    field("geodataLoader", "geodata-loader", &ClashConfig::geodataLoader),
    field("proxyGroups", "proxy-groups", &ClashConfig::proxyGroups), field("rule", &ClashConfig::rule),
    field("globalUa", "global-ua", &ClashConfig::globalUa),
    field("externalController", "external-controller", &ClashConfig::externalController),
    field("hosts", &ClashConfig::hosts));
// The tun, dns and geox-url fields name SafeRecordCodec, matching the three types that have a
// safeReadJson. The proxy-groups field uses the plain codec, so the required fields of ProxyGroup
// apply there in full.
KERRAVO_DEFINE_JSON_RECORD(ClashConfig)

} // namespace kerravo
