#include "models/vpn_props.h"

namespace kerravo {

using namespace settings_json;

ReadResult<AccessControl> AccessControl::fromJson(const ordered_json &o) {
    return guarded<AccessControl>([&] {
        AccessControl r;
        r.enable = readBool(o, "enable", r.enable);
        r.mode = readEnum(o, "mode", r.mode);
        r.acceptList = readOptionalTextList(o, "acceptList").value_or(QStringList());
        r.rejectList = readOptionalTextList(o, "rejectList").value_or(QStringList());
        r.sort = readEnum(o, "sort", r.sort);
        r.isFilterSystemApp = readBool(o, "isFilterSystemApp", r.isFilterSystemApp);
        r.isFilterNonInternetApp = readBool(o, "isFilterNonInternetApp", r.isFilterNonInternetApp);
        return ReadResult<AccessControl>(std::move(r));
    });
}

ordered_json AccessControl::toJson() const {
    return ordered_json{{"enable", enable},
                        {"mode", enumName(mode)},
                        {"acceptList", acceptList},
                        {"rejectList", rejectList},
                        {"sort", enumName(sort)},
                        {"isFilterSystemApp", isFilterSystemApp},
                        {"isFilterNonInternetApp", isFilterNonInternetApp}};
}

QString AccessControl::toString() const {
    return TextForm("AccessControl")
        .field("enable", enable)
        .field("mode", mode)
        .field("acceptList", acceptList)
        .field("rejectList", rejectList)
        .field("sort", sort)
        .field("isFilterSystemApp", isFilterSystemApp)
        .field("isFilterNonInternetApp", isFilterNonInternetApp)
        .done();
}

ReadResult<VpnProps> VpnProps::fromJson(const ordered_json &o) {
    return guarded<VpnProps>([&] {
        VpnProps r;
        r.enable = readBool(o, "enable", r.enable);
        r.systemProxy = readBool(o, "systemProxy", r.systemProxy);
        r.ipv6 = readBool(o, "ipv6", r.ipv6);
        r.allowBypass = readBool(o, "allowBypass", r.allowBypass);
        r.dnsHijacking = readBool(o, "dnsHijacking", r.dnsHijacking);
        if (const auto *access = readOptionalObject(o, "accessControl"))
            r.accessControl = readNested<AccessControl>(*access);
        return ReadResult<VpnProps>(std::move(r));
    });
}

ordered_json VpnProps::toJson() const {
    return ordered_json{{"enable", enable},
                        {"systemProxy", systemProxy},
                        {"ipv6", ipv6},
                        {"allowBypass", allowBypass},
                        {"dnsHijacking", dnsHijacking},
                        {"accessControl", accessControl.toJson()}};
}

QString VpnProps::toString() const {
    return TextForm("VpnProps")
        .field("enable", enable)
        .field("systemProxy", systemProxy)
        .field("ipv6", ipv6)
        .field("allowBypass", allowBypass)
        .field("dnsHijacking", dnsHijacking)
        .field("accessControl", accessControl)
        .done();
}

} // namespace kerravo
