#include "models/config.h"

namespace kerravo {

using namespace settings_json;

namespace {
template <typename R> QList<R> readList(const ordered_json &object, const char *key) {
    QList<R> out;
    if (const auto *list = readOptionalArray(object, key)) {
        out.reserve(static_cast<qsizetype>(list->size()));
        for (const auto &item : *list) {
            if (!item.is_object())
                typeError(key, "an array of objects", item);
            out.append(readNested<R>(item));
        }
    }
    return out;
}

template <typename R> ordered_json listJson(const QList<R> &list) {
    ordered_json out = ordered_json::array();
    for (const R &item : list)
        out.push_back(item.toJson());
    return out;
}

template <typename R> R readNestedOr(const ordered_json &object, const char *key) {
    const auto *nested = readOptionalObject(object, key);
    return nested ? readNested<R>(*nested) : R{};
}
} // namespace

std::optional<Profile> Config::currentProfile() const {
    if (!currentProfileId)
        return std::nullopt;
    for (const Profile &p : profiles)
        if (p.id == *currentProfileId)
            return p;
    return std::nullopt;
}

ReadResult<Config> Config::fromJson(const ordered_json &o) {
    return guarded<Config>([&] {
        Config r;
        r.appSetting = readNestedOr<AppSettingProps>(o, "appSetting");
        r.profiles = readList<Profile>(o, "profiles");
        r.hotKeyActions = readList<HotKeyAction>(o, "hotKeyActions");
        r.currentProfileId = readOptionalText(o, "currentProfileId");
        r.overrideDns = readBool(o, "overrideDns", false);
        if (const auto *dav = readOptionalObject(o, "dav"))
            r.dav = readNested<DAV>(*dav);
        r.networkProps = readNestedOr<NetworkProps>(o, "networkProps");
        r.vpnProps = readNestedOr<VpnProps>(o, "vpnProps");
        r.themeProps = ThemeProps::fromJsonOrDefault(readOptionalObject(o, "themeProps"));
        r.proxiesStyle = readNestedOr<ProxiesStyle>(o, "proxiesStyle");
        r.windowProps = readNestedOr<WindowProps>(o, "windowProps");
        r.patchClashConfig = readNestedOr<ClashConfig>(o, "patchClashConfig");
        r.scriptProps = readNestedOr<ScriptProps>(o, "scriptProps");
        return ReadResult<Config>(std::move(r));
    });
}

ReadResult<Config> Config::fromStoredJson(ordered_json o) {
    // The carry-over is best effort: whatever it cannot do is left as it is.
    if (o.is_object()) {
        const auto old = o.find("accessControl");
        if (old != o.end() && old->is_object()) {
            const auto enable = o.find("isAccessControl");
            (*old)["enable"] = enable == o.end() ? ordered_json(nullptr) : *enable;
            const auto vpn = o.find("vpnProps");
            if (vpn != o.end() && vpn->is_object())
                (*vpn)["accessControl"] = *old;
        }
    }
    return fromJson(o);
}

ordered_json Config::toJson() const {
    ordered_json o = ordered_json::object();
    o["appSetting"] = appSetting.toJson();
    o["profiles"] = listJson(profiles);
    o["hotKeyActions"] = listJson(hotKeyActions);
    o["currentProfileId"] = optionalJson(currentProfileId);
    o["overrideDns"] = overrideDns;
    o["dav"] = dav ? dav->toJson() : ordered_json(nullptr);
    o["networkProps"] = networkProps.toJson();
    o["vpnProps"] = vpnProps.toJson();
    o["themeProps"] = themeProps.toJson();
    o["proxiesStyle"] = proxiesStyle.toJson();
    o["windowProps"] = windowProps.toJson();
    o["patchClashConfig"] = patchClashConfig.toJson();
    o["scriptProps"] = scriptProps.toJson();
    return o;
}

QString Config::toString() const {
    return TextForm("Config")
        .field("appSetting", appSetting)
        .field("profiles", profiles)
        .field("hotKeyActions", hotKeyActions)
        .field("currentProfileId", currentProfileId)
        .field("overrideDns", overrideDns)
        .field("dav", dav)
        .field("networkProps", networkProps)
        .field("vpnProps", vpnProps)
        .field("themeProps", themeProps)
        .field("proxiesStyle", proxiesStyle)
        .field("windowProps", windowProps)
        .field("patchClashConfig", patchClashConfig)
        .field("scriptProps", scriptProps)
        .done();
}

} // namespace kerravo
