/*
 * Lists the fields of the parameter records that the controller sends for init, setupConfig,
 * updateConfig, changeProxy and updateGeoData. Each table ties a member to its name, with a
 * second, hyphenated name where the member's name has several words. A JSON definition for the
 * same record follows each table.
 */
#include "core/core_params.h"

#include "models/record.h"

namespace kerravo {

using record::field;

// The compiler checks the member pointers but not the quoted names: renaming a member breaks the
// build until its entry is changed, while a mistyped name still compiles.
KERRAVO_RECORD_FIELDS(InitParams, field("homeDir", "home-dir", &InitParams::homeDir),
                      field("version", &InitParams::version));
KERRAVO_DEFINE_JSON_RECORD(InitParams)

KERRAVO_RECORD_FIELDS(SetupParams, field("selectedMap", "selected-map", &SetupParams::selectedMap),
                      field("testUrl", "test-url", &SetupParams::testUrl));
// Both fields of this record also need their hyphenated names, "selected-map" and "test-url".
KERRAVO_DEFINE_JSON_RECORD(SetupParams)

KERRAVO_RECORD_FIELDS(UpdateParams, field("tun", &UpdateParams::tun),
                      field("mixedPort", "mixed-port", &UpdateParams::mixedPort),
                      field("allowLan", "allow-lan", &UpdateParams::allowLan),
                      field("findProcessMode", "find-process-mode", &UpdateParams::findProcessMode),
                      field("mode", &UpdateParams::mode),
                      field("logLevel", "log-level", &UpdateParams::logLevel),
                      field("ipv6", &UpdateParams::ipv6),
                      field("tcpConcurrent", "tcp-concurrent", &UpdateParams::tcpConcurrent),
                      field("externalController", "external-controller", &UpdateParams::externalController),
                      field("unifiedDelay", "unified-delay", &UpdateParams::unifiedDelay),
                      field("port", &UpdateParams::port),
                      field("socksPort", "socks-port", &UpdateParams::socksPort),
                      field("redirPort", "redir-port", &UpdateParams::redirPort),
                      field("tproxyPort", "tproxy-port", &UpdateParams::tproxyPort),
                      field("keepAliveInterval", "keep-alive-interval", &UpdateParams::keepAliveInterval),
                      field("globalUa", "global-ua", &UpdateParams::globalUa),
                      field("geodataLoader", "geodata-loader", &UpdateParams::geodataLoader),
                      field("testUrl", "test-url", &UpdateParams::testUrl),
                      field("secret", &UpdateParams::secret, record::secret));
// In the table above, `secret` is the only field with the extra record::secret argument; keep it
// when the entry is edited.
KERRAVO_DEFINE_JSON_RECORD(UpdateParams)

KERRAVO_RECORD_FIELDS(ChangeProxyParams, field("groupName", "group-name", &ChangeProxyParams::groupName),
                      field("proxyName", "proxy-name", &ChangeProxyParams::proxyName));
KERRAVO_DEFINE_JSON_RECORD(ChangeProxyParams)

KERRAVO_RECORD_FIELDS(UpdateGeoDataParams, field("geoType", "geo-type", &UpdateGeoDataParams::geoType),
                      field("geoName", "geo-name", &UpdateGeoDataParams::geoName));
KERRAVO_DEFINE_JSON_RECORD(UpdateGeoDataParams)

} // namespace kerravo
