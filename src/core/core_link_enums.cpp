#include "core/core_link_enums.h"

#include <QHash>

#include <array>

namespace kerravo {

namespace {
constexpr std::array<const char *, 39> methodNames{
    "message",
    "initClash",
    "getIsInit",
    "forceGc",
    "shutdown",
    "validateConfig",
    "updateConfig",
    "getConfig",
    "getProxies",
    "changeProxy",
    "getTraffic",
    "getTotalTraffic",
    "resetTraffic",
    "asyncTestDelay",
    "getConnections",
    "closeConnections",
    "resetConnections",
    "closeConnection",
    "getExternalProviders",
    "getExternalProvider",
    "updateGeoData",
    "updateExternalProvider",
    "sideLoadExternalProvider",
    "startLog",
    "stopLog",
    "startListener",
    "stopListener",
    "getCountryCode",
    "getMemory",
    "crash",
    "setupConfig",
    "deleteFile",
    "setState",
    "startTun",
    "stopTun",
    "getRunTime",
    "updateDns",
    "getAndroidVpnOptions",
    "getCurrentProfileName",
};
constexpr std::array<const char *, 5> eventNames{"log", "delay", "request", "loaded", "crash"};

template <typename Enum, std::size_t N>
std::optional<Enum> lookUp(const std::array<const char *, N> &names, const QString &name) {
    static const QHash<QString, int> index = [&names] {
        QHash<QString, int> map;
        for (std::size_t i = 0; i < N; ++i)
            map.insert(QString::fromLatin1(names[i]), static_cast<int>(i));
        return map;
    }();
    const auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    return static_cast<Enum>(*it);
}
} // namespace

QString actionMethodName(ActionMethod method) {
    return QString::fromLatin1(methodNames[static_cast<std::size_t>(method)]);
}

std::optional<ActionMethod> actionMethodFromName(const QString &name) {
    return lookUp<ActionMethod>(methodNames, name);
}

QString coreEventTypeName(CoreEventType type) {
    return QString::fromLatin1(eventNames[static_cast<std::size_t>(type)]);
}

std::optional<CoreEventType> coreEventTypeFromName(const QString &name) {
    return lookUp<CoreEventType>(eventNames, name);
}

} // namespace kerravo
