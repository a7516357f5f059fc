#pragma once

// The two parts of the stored configuration that are records of their own:
// the user's core settings (ClashConfig) and the subscription profiles
// (Profile). Config reaches them only through the adaptors below, so that
// their records can change without touching Config.

#if __has_include("models/clash_config.h") && __has_include("models/profile.h")
#include "models/clash_config.h"
#include "models/profile.h"
#else
#include "models/settings_json.h"

namespace kerravo {

// Stand-ins while the core settings and profile records are not in the tree:
// the stored JSON objects pass through unchanged, so nothing stored is lost.
struct ClashConfig {
    ordered_json json = ordered_json::object();
    bool operator==(const ClashConfig &) const = default;
    static ReadResult<ClashConfig> fromJson(const ordered_json &object) { return ClashConfig{object}; }
    ordered_json toJson() const { return json; }
    QString toString() const {
        return QStringLiteral("ClashConfig(") + fromStd(json.dump()) + QLatin1Char(')');
    }
};

struct Profile {
    QString id;
    ordered_json json = ordered_json::object();
    bool operator==(const Profile &) const = default;
    static ReadResult<Profile> fromJson(const ordered_json &object) {
        return settings_json::guarded<Profile>([&] {
            return ReadResult<Profile>(Profile{settings_json::requireText(object, "id"), object});
        });
    }
    ordered_json toJson() const { return json; }
    QString toString() const { return QStringLiteral("Profile(id: ") + id + QLatin1Char(')'); }
};

} // namespace kerravo
#endif
