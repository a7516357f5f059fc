#pragma once

#include "models/app_setting.h"
#include "models/clash_config.h"
#include "models/dav.h"
#include "models/hot_key_action.h"
#include "models/network_props.h"
#include "models/profile.h"
#include "models/proxies_style.h"
#include "models/script_props.h"
#include "models/theme_props.h"
#include "models/vpn_props.h"
#include "models/window_props.h"

#include <QList>

#include <optional>

namespace kerravo {

// Everything the user sets and the client keeps between runs, stored as one
// JSON text under the preferences key "config".
struct Config {
    AppSettingProps appSetting;
    QList<Profile> profiles;
    QList<HotKeyAction> hotKeyActions;
    std::optional<QString> currentProfileId;
    bool overrideDns = false;
    std::optional<DAV> dav;
    NetworkProps networkProps;
    VpnProps vpnProps;
    ThemeProps themeProps;
    ProxiesStyle proxiesStyle;
    WindowProps windowProps;
    ClashConfig patchClashConfig;
    ScriptProps scriptProps;

    KERRAVO_JSON_RECORD(Config);

    // The first profile whose id is currentProfileId.
    std::optional<Profile> currentProfile() const;

    // The stored form: carries an older top-level "accessControl" (with
    // "isAccessControl" as its switch) into "vpnProps" first.
    static ReadResult<Config> fromStoredJson(ordered_json object);
};

} // namespace kerravo
