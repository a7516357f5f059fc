/*
 * Pairs the settings enumerations with tables of texts that enumName and enumFromName share.
 * enumName uses the enumerator's integer value as the index into names, and enumFromName casts the
 * matching index back, so an enumerator and its text must stand at the same position. Inserting,
 * moving or removing one means the same edit in the other and in the array length. The JSON
 * carries the text and not the number, so reordering both together leaves stored settings
 * readable, while changing a text does not.
 */
#pragma once

// The enumerations of the settings records, with their names in declared
// order (the names are also their JSON texts).

#include "models/settings_json.h"

#include <QHashFunctions>

namespace kerravo {

// The values run from 0 to 10 to match the 11 names: websiteAccess is 10 and reads names[10]. An
// enumerator without a text would index past the end, since enumName checks no range.
enum class DashboardWidget {
    networkSpeed,
    outboundModeV2,
    outboundMode,
    trafficUsage,
    networkDetection,
    tunButton,
    vpnButton,
    systemProxyButton,
    intranetIp,
    memoryInfo,
    websiteAccess
};
template <> struct EnumNames<DashboardWidget> {
    static constexpr const char *typeName = "DashboardWidget";
    // A list shorter than the stated length still compiles and leaves null pointers at the end,
    // which enumFromName would compare as text; a longer list is a compile error.
    static constexpr std::array<const char *, 11> names = {
        "networkSpeed", "outboundModeV2",    "outboundMode", "trafficUsage", "networkDetection", "tunButton",
        "vpnButton",    "systemProxyButton", "intranetIp",   "memoryInfo",   "websiteAccess"};
};

// override is special to C++ only in certain places of a declaration, so it can name a value here.
enum class RecoveryStrategy { compatible, override };
template <> struct EnumNames<RecoveryStrategy> {
    static constexpr const char *typeName = "RecoveryStrategy";
    static constexpr std::array<const char *, 2> names = {"compatible", "override"};
};

// AppThemeMode{} is system, the value 0, while ThemeProps starts from light.
enum class AppThemeMode { system, light, dark };
template <> struct EnumNames<AppThemeMode> {
    static constexpr const char *typeName = "AppThemeMode";
    static constexpr std::array<const char *, 3> names = {"system", "light", "dark"};
};

enum class ColorSchemeVariant {
    tonalSpot,
    fidelity,
    monochrome,
    neutral,
    vibrant,
    expressive,
    content,
    rainbow,
    fruitSalad
};
template <> struct EnumNames<ColorSchemeVariant> {
    static constexpr const char *typeName = "ColorSchemeVariant";
    static constexpr std::array<const char *, 9> names = {"tonalSpot", "fidelity", "monochrome",
                                                          "neutral",   "vibrant",  "expressive",
                                                          "content",   "rainbow",  "fruitSalad"};
};

enum class RouteMode { bypassPrivate, config };
template <> struct EnumNames<RouteMode> {
    static constexpr const char *typeName = "RouteMode";
    static constexpr std::array<const char *, 2> names = {"bypassPrivate", "config"};
};

enum class AccessControlMode { acceptSelected, rejectSelected };
template <> struct EnumNames<AccessControlMode> {
    static constexpr const char *typeName = "AccessControlMode";
    static constexpr std::array<const char *, 2> names = {"acceptSelected", "rejectSelected"};
};

enum class AccessSortType { none, name, time };
template <> struct EnumNames<AccessSortType> {
    static constexpr const char *typeName = "AccessSortType";
    static constexpr std::array<const char *, 3> names = {"none", "name", "time"};
};

enum class ProxiesType { tab, list };
template <> struct EnumNames<ProxiesType> {
    static constexpr const char *typeName = "ProxiesType";
    static constexpr std::array<const char *, 2> names = {"tab", "list"};
};

enum class ProxiesSortType { none, delay, name };
template <> struct EnumNames<ProxiesSortType> {
    static constexpr const char *typeName = "ProxiesSortType";
    static constexpr std::array<const char *, 3> names = {"none", "delay", "name"};
};

enum class ProxiesLayout { loose, standard, tight };
template <> struct EnumNames<ProxiesLayout> {
    static constexpr const char *typeName = "ProxiesLayout";
    static constexpr std::array<const char *, 3> names = {"loose", "standard", "tight"};
};

// Position, not text, gives the value: "none" is 1 here but 0 in ProxiesSortType, so a lookup must
// name the right enumeration.
enum class ProxiesIconStyle { standard, none, icon };
template <> struct EnumNames<ProxiesIconStyle> {
    static constexpr const char *typeName = "ProxiesIconStyle";
    static constexpr std::array<const char *, 3> names = {"standard", "none", "icon"};
};

enum class ProxyCardType { expand, shrink, min };
template <> struct EnumNames<ProxyCardType> {
    static constexpr const char *typeName = "ProxyCardType";
    static constexpr std::array<const char *, 3> names = {"expand", "shrink", "min"};
};

enum class HotAction { start, view, mode, proxy, tun };
template <> struct EnumNames<HotAction> {
    static constexpr const char *typeName = "HotAction";
    static constexpr std::array<const char *, 5> names = {"start", "view", "mode", "proxy", "tun"};
};

// enumFromName compares exactly: "capsLock" gives the value 1, "capslock" gives nothing.
enum class KeyboardModifier { alt, capsLock, control, fn, meta, shift };
template <> struct EnumNames<KeyboardModifier> {
    static constexpr const char *typeName = "KeyboardModifier";
    static constexpr std::array<const char *, 6> names = {"alt", "capsLock", "control",
                                                          "fn",  "meta",     "shift"};
};

// Hot-key modifiers are kept in a set.
inline size_t qHash(KeyboardModifier m, size_t seed = 0) noexcept {
    // The leading :: is needed: an unqualified call would find this namespace's qHash first, and
    // an int does not convert to a scoped enumeration.
    return ::qHash(static_cast<int>(m), seed);
}

} // namespace kerravo
