/*
 * Defines the vocabulary of the core link: the actions that requests and answers name, and the
 * kinds of event the core reports. Each enum is paired with a list of wire names, and the
 * conversions rely on both running in the same order. A new value therefore needs its name at the
 * same position in the list.
 */
#pragma once

#include "models/enums.h"

#include <QString>

#include <optional>

namespace kerravo {

// Every action of the core link, in declared order; on the wire each is its name.
enum class ActionMethod {
    message,
    initClash,
    getIsInit,
    forceGc,
    shutdown,
    validateConfig,
    updateConfig,
    getConfig,
    getProxies,
    changeProxy,
    getTraffic,
    getTotalTraffic,
    resetTraffic,
    asyncTestDelay,
    getConnections,
    closeConnections,
    resetConnections,
    closeConnection,
    getExternalProviders,
    getExternalProvider,
    updateGeoData,
    updateExternalProvider,
    sideLoadExternalProvider,
    startLog,
    stopLog,
    startListener,
    stopListener,
    getCountryCode,
    getMemory,
    crash,
    setupConfig,
    deleteFile,
    setState,
    startTun,
    stopTun,
    getRunTime,
    updateDns,
    getAndroidVpnOptions,
    getCurrentProfileName,
};

// ResultType (0 success, -1 error on the wire) is in models/enums.h.
enum class CoreEventType { log, delay, request, loaded, crash };

// Names are matched to values by position: "shutdown" is at index 4, as is ActionMethod::shutdown.
// Swapping two names would still compile but send one action under the other's name.
KERRAVO_ENUM_NAMES(ActionMethod, "message", "initClash", "getIsInit", "forceGc", "shutdown", "validateConfig",
                   "updateConfig", "getConfig", "getProxies", "changeProxy", "getTraffic", "getTotalTraffic",
                   "resetTraffic", "asyncTestDelay", "getConnections", "closeConnections", "resetConnections",
                   "closeConnection", "getExternalProviders", "getExternalProvider", "updateGeoData",
                   "updateExternalProvider", "sideLoadExternalProvider", "startLog", "stopLog",
                   "startListener", "stopListener", "getCountryCode", "getMemory", "crash", "setupConfig",
                   "deleteFile", "setState", "startTun", "stopTun", "getRunTime", "updateDns",
                   "getAndroidVpnOptions", "getCurrentProfileName");
KERRAVO_ENUM_NAMES(CoreEventType, "log", "delay", "request", "loaded", "crash");

QString actionMethodName(ActionMethod method);
// The match is exact and case-sensitive, so "getconfig" gives nothing.
std::optional<ActionMethod> actionMethodFromName(const QString &name);
QString coreEventTypeName(CoreEventType type);
std::optional<CoreEventType> coreEventTypeFromName(const QString &name);

} // namespace kerravo
