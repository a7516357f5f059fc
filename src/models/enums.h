#pragma once

// The system's enumerations with their name tables. A value's name is its
// identifier; its JSON text is the name unless EnumJsonTexts gives another
// table. The settings enumerations live in settings_enums.h; the core-link
// ones (ActionMethod, CoreEventType) in core/core_link_enums.h.

#include "models/settings_enums.h"

namespace kerravo {

// The texts an enumeration is written as and read from in JSON, by index.
template <typename E> struct EnumJsonTexts { static constexpr const auto &texts = EnumNames<E>::names; };

#define KERRAVO_ENUM_NAMES(E, ...)                                                                           \
    template <> struct EnumNames<E> {                                                                        \
        static constexpr const char *typeName = #E;                                                          \
        static constexpr std::array names{__VA_ARGS__};                                                      \
    }

#define KERRAVO_ENUM_JSON_TEXTS(E, ...)                                                                      \
    template <> struct EnumJsonTexts<E> {                                                                    \
        static constexpr std::array texts{__VA_ARGS__};                                                      \
        static_assert(texts.size() == EnumNames<E>::names.size());                                           \
    }

// The JSON text of a value, and the value of a JSON text (nothing when the
// text names none).
template <typename E> QString enumJsonText(E value) {
    return QString::fromLatin1(EnumJsonTexts<E>::texts[static_cast<std::size_t>(value)]);
}
// The value whose text in a table (by index) is text.
template <typename E, std::size_t N>
std::optional<E> enumFromTable(const std::array<const char *, N> &texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == texts[i])
            return static_cast<E>(i);
    return std::nullopt;
}
template <typename E> std::optional<E> enumFromJsonText(std::string_view text) {
    return enumFromTable<E>(EnumJsonTexts<E>::texts, text);
}

enum class GroupType { Selector, URLTest, Fallback, LoadBalance, Relay };
KERRAVO_ENUM_NAMES(GroupType, "Selector", "URLTest", "Fallback", "LoadBalance", "Relay");

enum class Mode { rule, global, direct };
KERRAVO_ENUM_NAMES(Mode, "rule", "global", "direct");

enum class ViewMode { desktop, laptop, mobile };
KERRAVO_ENUM_NAMES(ViewMode, "desktop", "laptop", "mobile");

enum class TrafficUnit { B, KB, MB, GB, TB };
KERRAVO_ENUM_NAMES(TrafficUnit, "B", "KB", "MB", "GB", "TB");

enum class NavigationItemMode { desktop, mobile, more };
KERRAVO_ENUM_NAMES(NavigationItemMode, "desktop", "mobile", "more");

enum class TunStack { gvisor, system, mixed };
KERRAVO_ENUM_NAMES(TunStack, "gvisor", "system", "mixed");

enum class FindProcessMode { always, off };
KERRAVO_ENUM_NAMES(FindProcessMode, "always", "off");

enum class ChipType { action, delete_ };
template <> struct EnumNames<ChipType> {
    static constexpr const char *typeName = "ChipType";
    static constexpr std::array names{"action", "delete"};
};

enum class CommonCardType { filled, plain };
KERRAVO_ENUM_NAMES(CommonCardType, "filled", "plain");

enum class DnsMode { normal, fakeIp, redirHost, hosts };
KERRAVO_ENUM_NAMES(DnsMode, "normal", "fakeIp", "redirHost", "hosts");
KERRAVO_ENUM_JSON_TEXTS(DnsMode, "normal", "fake-ip", "redir-host", "hosts");

enum class ExternalControllerStatus { close, open };
KERRAVO_ENUM_NAMES(ExternalControllerStatus, "close", "open");
KERRAVO_ENUM_JSON_TEXTS(ExternalControllerStatus, "", "127.0.0.1:9090");

enum class AuthorizeCode { error, none, success };
KERRAVO_ENUM_NAMES(AuthorizeCode, "error", "none", "success");

enum class WindowsHelperServiceStatus { none, presence, running };
KERRAVO_ENUM_NAMES(WindowsHelperServiceStatus, "none", "presence", "running");

enum class GeodataLoader { standard, memconservative };
KERRAVO_ENUM_NAMES(GeodataLoader, "standard", "memconservative");

enum class PageLabel {
    config,
    connections,
    dashboard,
    logs,
    mine,
    profiles,
    proxies,
    requests,
    resources,
    website
};
KERRAVO_ENUM_NAMES(PageLabel, "config", "connections", "dashboard", "logs", "mine", "profiles", "proxies",
                   "requests", "resources", "website");

enum class OverrideRuleType { override, added };
KERRAVO_ENUM_NAMES(OverrideRuleType, "override", "added");

enum class QueryTag { proxies };
KERRAVO_ENUM_NAMES(QueryTag, "proxies");

enum class CoreStatus { connected, connecting, disconnected };
KERRAVO_ENUM_NAMES(CoreStatus, "connected", "connecting", "disconnected");

enum class PanelType { xboard, v2board, xiaoV2board };
KERRAVO_ENUM_NAMES(PanelType, "xboard", "v2board", "xiaoV2board");
KERRAVO_ENUM_JSON_TEXTS(PanelType, "XBoard", "V2Board", "xiaoV2Board");

enum class DeviceMemoryLevel { medium };
KERRAVO_ENUM_NAMES(DeviceMemoryLevel, "medium");

enum class MemoryLevel { normal, warning, critical, emergency };
KERRAVO_ENUM_NAMES(MemoryLevel, "normal", "warning", "critical", "emergency");

enum class SubscriptionStatus { active, exhausted, expired, none };
KERRAVO_ENUM_NAMES(SubscriptionStatus, "active", "exhausted", "expired", "none");

// The core's log level (core settings, core log lines, the logs page).
enum class LogLevel { debug, info, warning, error, silent };
KERRAVO_ENUM_NAMES(LogLevel, "debug", "info", "warning", "error", "silent");

enum class LeakType { state };
KERRAVO_ENUM_NAMES(LeakType, "state");

enum class NetworkStatus { checking, offline, online };
KERRAVO_ENUM_NAMES(NetworkStatus, "checking", "offline", "online");

enum class VersionCompareResult { newer, older, same };
KERRAVO_ENUM_NAMES(VersionCompareResult, "newer", "older", "same");

enum class NetworkErrorType {
    dnsPollution,
    gfwBlocked,
    gfwInterference,
    noConnection,
    serverUnavailable,
    timeout,
    unknown
};
KERRAVO_ENUM_NAMES(NetworkErrorType, "dnsPollution", "gfwBlocked", "gfwInterference", "noConnection",
                   "serverUnavailable", "timeout", "unknown");

enum class SheetType { bottomSheet, page, sideSheet };
KERRAVO_ENUM_NAMES(SheetType, "bottomSheet", "page", "sideSheet");

// The result code of a core-link answer; on the wire 0 for success and -1
// for error, not a text.
enum class ResultType { success, error };
KERRAVO_ENUM_NAMES(ResultType, "success", "error");

// The platform's light or dark setting.
enum class Brightness { light, dark };
KERRAVO_ENUM_NAMES(Brightness, "light", "dark");

} // namespace kerravo
