/*
 * Builds the sign-in side of the application in dependency order: the auth service, the state
 * holder that uses it, the sign-in listener, and last the start-up restore. The holder gets its
 * hooks into the application only when providers, controller and core are all given.
 */
#include "services/auth/app_session.h"

#include "services/panel/network_service.h"
#include "state/preferences.h"

namespace kerravo {

AppSession::AppSession(AppSessionParts parts) {
    AuthService::Options a;
    a.secrets = parts.secrets;
    a.preferences = Preferences::instance().store();
    a.cachedUserInfo = parts.cachedUserInfo;
    a.storeUserInfo = parts.storeUserInfo;
    auth_ = std::make_unique<AuthService>(std::move(a));

    AuthNotifierOptions n{.isOffline = [] { return NetworkService::instance().isOffline(); }};
    // A plain pointer is enough: auth_ is declared before notifier_ and so is destroyed after it.
    n.auth = auth_.get();
    if (parts.providers && parts.controller && parts.core)
        n.app = applicationAuthHooks(*parts.providers, *parts.controller, parts.importer, *parts.core);
    n.app.clearAccountCaches = parts.clearAccountCaches;
    n.app.clearAppConfigCache = parts.clearAppConfigCache;
    n.fetchPlans = parts.fetchPlans;
    // Listening comes first, so the start-up restore is heard too.
    n.initializeOnCreation = false;
    notifier_ = std::make_unique<AuthNotifier>(std::move(n));
    if (parts.onSignedIn) {
        // Remembers the last value told, so other state changes are not passed on. It starts
        // empty, so even a first false is told.
        auto last = std::make_shared<std::optional<bool>>();
        signedIn_ = notifier_->listen(
            [last, tell = parts.onSignedIn](const AuthState &state) {
                if (*last != state.isLoggedIn) {
                    *last = state.isLoggedIn;
                    tell(state.isLoggedIn);
                }
            },
            true);
    }
    notifier_->initialize();
}

AppSession::~AppSession() = default;

} // namespace kerravo
