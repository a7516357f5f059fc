#pragma once

// For a test that opens the whole window (shell/Main.qml) without services of
// its own: every page family's set holding nothing but the window's dialogs
// (`windowDialogs()`), in place for the object's scope. A family's own
// override made later, in the same scope, takes over from its set here.

#include "support/quiet_services.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/pages/dashboard/homepage_settings_state.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/pages/store/store_services.h"
#include "ui/pages/support/support_services.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/dialogs.h"

namespace kerravo::test {

struct WindowDialogSets {
    PageServices<AccountServices>::Override account{quiet<AccountServices>()};
    PageServices<DashboardServices>::Override dashboard{quiet<DashboardServices>()};
    PageServices<HomepageSettingsHooks>::Override homepage{quiet<HomepageSettingsHooks>()};
    PageServices<ProxiesPageServices>::Override proxies{quiet<ProxiesPageServices>()};
    PageServices<SettingsServices>::Override settings{quiet<SettingsServices>()};
    PageServices<StoreServices>::Override store{quiet<StoreServices>()};
    PageServices<SupportServices>::Override support{quiet<SupportServices>()};
    PageServices<TrafficServices>::Override traffic{quiet<TrafficServices>()};
    PageServices<WalletServices>::Override wallet{quiet<WalletServices>()};
};

} // namespace kerravo::test
