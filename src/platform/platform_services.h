#pragma once

// This machine's platform services, each created on first use over the
// application home and living for the process. The start-up fills the
// controller's platform seams from them:
//   updateSystemProxy  → systemProxyManager().onProxyState(state)
//   clearSystemProxy   → systemProxyManager().stop()
//   updateAutoLaunch   → autoLaunchService().updateStatus(enable)
//   requestAdmin       → helperService().authorizeCore()
// and, in this order before anything else: singleInstance().acquire() (else
// hand the arguments over and end), then systemProxy().clearStale().

#include "platform/exit_manager.h"
#include "platform/helper_service.h"
#include "platform/hot_keys.h"
#include "platform/network_recovery.h"
#include "platform/single_instance.h"
#include "platform/system_proxy.h"
#include "platform/url_schemes.h"
#include "platform/web_view_env.h"

namespace kerravo::platform {

SystemProxy &systemProxy();
SystemProxyManager &systemProxyManager();
SingleInstance &singleInstance();
ProtocolRegistrar &protocolRegistrar();
AutoLaunch &autoLaunch();
AutoLaunchService &autoLaunchService();
HelperService &helperService();
HotKeyFacility &hotKeys();
inline ExitManager &exitManager() {
    return ExitManager::instance();
}
inline NetworkRecovery &networkRecovery() {
    return NetworkRecovery::instance();
}
inline WebViewEnv &webViewEnv() {
    return WebViewEnv::instance();
}

} // namespace kerravo::platform
