#include "core/core_params.h"

namespace kerravo {

ordered_json InitParams::toJson() const {
    ordered_json out;
    out["home-dir"] = homeDir;
    out["version"] = version;
    return out;
}

ordered_json SetupParams::toJson() const {
    ordered_json map = ordered_json::object();
    for (auto it = selectedMap.cbegin(); it != selectedMap.cend(); ++it)
        map[toStd(it.key())] = it.value();
    ordered_json out;
    out["selected-map"] = std::move(map);
    out["test-url"] = testUrl;
    return out;
}

ordered_json UpdateParams::toJson() const {
    ordered_json out;
    out["tun"] = tun;
    out["mixed-port"] = mixedPort;
    out["allow-lan"] = allowLan;
    out["find-process-mode"] = findProcessMode;
    out["mode"] = mode;
    out["log-level"] = logLevel;
    out["ipv6"] = ipv6;
    out["tcp-concurrent"] = tcpConcurrent;
    out["external-controller"] = externalController;
    out["unified-delay"] = unifiedDelay;
    return out;
}

ordered_json ChangeProxyParams::toJson() const {
    ordered_json out;
    out["group-name"] = groupName;
    out["proxy-name"] = proxyName;
    return out;
}

ordered_json UpdateGeoDataParams::toJson() const {
    ordered_json out;
    out["geo-type"] = geoType;
    out["geo-name"] = geoName;
    return out;
}

} // namespace kerravo
