#pragma once

// The parameter records carried inside actions. Each travels as the JSON text
// of its object in the action's "data".

#include "models/clash_config.h"
#include "models/record_base.h"

#include <QMap>
#include <QString>

namespace kerravo {

struct InitParams {
    QString homeDir;
    qint64 version = 0;

    KERRAVO_JSON_RECORD(InitParams);
};

struct SetupParams {
    QMap<QString, QString> selectedMap;
    QString testUrl;

    KERRAVO_JSON_RECORD(SetupParams);
};

// The settings the running core takes without a new set-up.
struct UpdateParams {
    Tun tun;
    qint64 mixedPort = 7890;
    bool allowLan = false;
    FindProcessMode findProcessMode = FindProcessMode::off;
    Mode mode = Mode::rule;
    LogLevel logLevel = LogLevel::info;
    bool ipv6 = false;
    bool tcpConcurrent = false;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    bool unifiedDelay = false;
    // The other listeners of the ports dialog and the General page's core
    // options, so that they act at once too (0: no such listener; an empty
    // agent: the core's own).
    qint64 port = 0;
    qint64 socksPort = 0;
    qint64 redirPort = 0;
    qint64 tproxyPort = 0;
    qint64 keepAliveInterval = 30;
    QString globalUa;
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    // The General page's test address: the core's own for tests that name none.
    QString testUrl;
    // The controller's secret, sent with an open controller (the core opens
    // none without one); empty with a closed one.
    QString secret;

    KERRAVO_JSON_RECORD(UpdateParams);
};

struct ChangeProxyParams {
    QString groupName;
    QString proxyName;

    KERRAVO_JSON_RECORD(ChangeProxyParams);
};

struct UpdateGeoDataParams {
    QString geoType;
    QString geoName;

    KERRAVO_JSON_RECORD(UpdateGeoDataParams);
};

// The JSON text of a record as it goes into "data".
template <typename Params> std::string paramsText(const Params &params) {
    return params.toJson().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace kerravo
