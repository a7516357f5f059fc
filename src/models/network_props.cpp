#include "models/network_props.h"

namespace kerravo {

using namespace settings_json;

QStringList defaultBypassDomain() {
    return {QStringLiteral("*zhihu.com"),     QStringLiteral("*zhimg.com"),
            QStringLiteral("*jd.com"),        QStringLiteral("100ime-iat-api.xfyun.cn"),
            QStringLiteral("*360buyimg.com"), QStringLiteral("localhost"),
            QStringLiteral("*.local"),        QStringLiteral("127.*"),
            QStringLiteral("10.*"),           QStringLiteral("172.16.*"),
            QStringLiteral("172.17.*"),       QStringLiteral("172.18.*"),
            QStringLiteral("172.19.*"),       QStringLiteral("172.2*"),
            QStringLiteral("172.30.*"),       QStringLiteral("172.31.*"),
            QStringLiteral("192.168.*")};
}

ReadResult<NetworkProps> NetworkProps::fromJson(const ordered_json &o) {
    return guarded<NetworkProps>([&] {
        NetworkProps r;
        r.systemProxy = readBool(o, "systemProxy", r.systemProxy);
        r.bypassDomain = readOptionalTextList(o, "bypassDomain").value_or(r.bypassDomain);
        r.routeMode = readEnum(o, "routeMode", r.routeMode);
        r.autoSetSystemDns = readBool(o, "autoSetSystemDns", r.autoSetSystemDns);
        return ReadResult<NetworkProps>(std::move(r));
    });
}

ordered_json NetworkProps::toJson() const {
    return ordered_json{{"systemProxy", systemProxy},
                        {"bypassDomain", bypassDomain},
                        {"routeMode", enumName(routeMode)},
                        {"autoSetSystemDns", autoSetSystemDns}};
}

QString NetworkProps::toString() const {
    return TextForm("NetworkProps")
        .field("systemProxy", systemProxy)
        .field("bypassDomain", bypassDomain)
        .field("routeMode", routeMode)
        .field("autoSetSystemDns", autoSetSystemDns)
        .done();
}

} // namespace kerravo
