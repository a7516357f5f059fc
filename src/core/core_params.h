#pragma once

// The parameter records carried inside actions. Each travels as the JSON text
// of its object in the action's "data".

#include "models/json.h"

#include <QMap>
#include <QString>

namespace kerravo {

struct InitParams {
    QString homeDir;
    int version = 0;

    ordered_json toJson() const;
    bool operator==(const InitParams &) const = default;
};

struct SetupParams {
    QMap<QString, QString> selectedMap;
    QString testUrl;

    ordered_json toJson() const;
    bool operator==(const SetupParams &) const = default;
};

// The settings the running core takes without a new set-up.
struct UpdateParams {
    ordered_json tun = ordered_json::object(); // the Tun record's JSON
    int mixedPort = 7890;
    bool allowLan = false;
    QString findProcessMode = QStringLiteral("off"); // "always" or "off"
    QString mode = QStringLiteral("rule");           // "rule", "global", "direct"
    QString logLevel = QStringLiteral("info");       // "debug" … "silent"
    bool ipv6 = false;
    bool tcpConcurrent = false;
    QString externalController; // "" closed, "127.0.0.1:9090" open
    bool unifiedDelay = false;

    ordered_json toJson() const;
    bool operator==(const UpdateParams &) const = default;
};

struct ChangeProxyParams {
    QString groupName;
    QString proxyName;

    ordered_json toJson() const;
    bool operator==(const ChangeProxyParams &) const = default;
};

struct UpdateGeoDataParams {
    QString geoType;
    QString geoName;

    ordered_json toJson() const;
    bool operator==(const UpdateGeoDataParams &) const = default;
};

// The JSON text of a record as it goes into "data".
template <typename Params> std::string paramsText(const Params &params) {
    return params.toJson().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace kerravo
