#pragma once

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

// The result code of an answer: 0 success, -1 error.
enum class ResultType { success, error };

enum class CoreEventType { log, delay, request, loaded, crash };

// The state of the link as the user sees it.
enum class CoreStatus { connected, connecting, disconnected };

QString actionMethodName(ActionMethod method);
std::optional<ActionMethod> actionMethodFromName(const QString &name);
QString coreEventTypeName(CoreEventType type);
std::optional<CoreEventType> coreEventTypeFromName(const QString &name);

} // namespace kerravo
