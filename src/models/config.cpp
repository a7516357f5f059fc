/*
 * Ties the stored configuration's fields to JSON and picks out the profile in use. A stored object
 * goes through fromStoredJson, which adapts older access-control keys in its own copy and then
 * leaves the reading to fromJson. Calling fromJson directly skips that step.
 */
#include "models/config.h"

#include "models/record.h"

namespace kerravo {

using record::field;
using C = Config;

// themeProps alone is read tolerantly: any fault inside it gives the default theme.
KERRAVO_RECORD_FIELDS(Config, field("appSetting", &C::appSetting), field("profiles", &C::profiles),
                      field("hotKeyActions", &C::hotKeyActions),
                      field("currentProfileId", &C::currentProfileId), field("overrideDns", &C::overrideDns),
                      field("dav", &C::dav), field("networkProps", &C::networkProps),
                      field("vpnProps", &C::vpnProps),
                      field<record::SafeRecordCodec<ThemeProps>>("themeProps", &C::themeProps),
                      field("proxiesStyle", &C::proxiesStyle), field("windowProps", &C::windowProps),
                      field("patchClashConfig", &C::patchClashConfig), field("scriptProps", &C::scriptProps));
KERRAVO_DEFINE_JSON_RECORD(Config)
KERRAVO_DEFINE_SECRET_WALK(Config)

std::optional<Profile> Config::currentProfile() const {
    if (!currentProfileId)
        return std::nullopt;
    for (const Profile &p : profiles)
        if (p.id == *currentProfileId)
            return p;
    // An id that matches no profile gives the same empty result as no id.
    return std::nullopt;
}

ReadResult<Config> Config::fromStoredJson(ordered_json o) {
    // The carry-over is best effort: whatever it cannot do is left as it is.
    if (o.is_object()) {
        const auto old = o.find("accessControl");
        if (old != o.end() && old->is_object()) {
            // A missing switch is stored as null. The writes here go into nested objects, not into
            // o itself, so the iterators found in o stay valid.
            const auto enable = o.find("isAccessControl");
            (*old)["enable"] = enable == o.end() ? ordered_json(nullptr) : *enable;
            const auto vpn = o.find("vpnProps");
            // Replaces an accessControl already present in vpnProps.
            if (vpn != o.end() && vpn->is_object())
                (*vpn)["accessControl"] = *old;
        }
    }
    return fromJson(o);
}

} // namespace kerravo
