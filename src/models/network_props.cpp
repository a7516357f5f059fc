/*
 * Supplies the default bypass list and names the JSON fields of the network settings. The list
 * also initialises bypassDomain in each new NetworkProps.
 */
#include "models/network_props.h"

#include "models/record.h"

namespace kerravo {

QStringList defaultBypassDomain() {
    // The 172 patterns work together: "172.2*" takes in 172.20 to 172.29, and with its neighbours
    // the list spans the private block from 172.16 to 172.31.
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

using record::field;

KERRAVO_RECORD_FIELDS(NetworkProps, field("systemProxy", &NetworkProps::systemProxy),
                      field("bypassDomain", &NetworkProps::bypassDomain),
                      field("routeMode", &NetworkProps::routeMode),
                      field("autoSetSystemDns", &NetworkProps::autoSetSystemDns));
KERRAVO_DEFINE_JSON_RECORD(NetworkProps)

} // namespace kerravo
