#pragma once

// The application's sign-in, made once the secret store, the providers, the
// controller and the importer exist: the auth service over the secret store
// and the application's preferences, and the state holder over the
// application (applicationAuthHooks), started at once.
//
// The window's side connects `onSignedIn` to the shell's session state
// (SessionState::setLoggedIn), so the root shows login or home; it hears the
// current value at once and then every change.

#include "services/auth/auth_notifier.h"

#include <functional>
#include <memory>

namespace kerravo {

class AppController;
class CoreController;
class ProfileImporter;
class ProviderContainer;

struct AppSessionParts {
    // The platform SecretStore's readSecret, writeSecret and removeSecret.
    SecretAccess secrets;
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;
    ProfileImporter *importer = nullptr;
    CoreController *core = nullptr;
    std::function<void(bool signedIn)> onSignedIn;
    // The panel services' caches the logout clears (empty: none yet).
    std::function<QCoro::Task<>()> clearAccountCaches;
    std::function<QCoro::Task<>()> clearAppConfigCache;
    std::function<QCoro::Task<PanelResult<PlanList>>()> fetchPlans;
    // The user-record cache behind AuthService::fetchUserInfo (empty: none).
    std::function<std::optional<json>()> cachedUserInfo;
    std::function<void(const json &)> storeUserInfo;
};

class AppSession {
public:
    explicit AppSession(AppSessionParts parts);
    ~AppSession();
    AppSession(const AppSession &) = delete;
    AppSession &operator=(const AppSession &) = delete;

    AuthService &auth() { return *auth_; }
    AuthNotifier &notifier() { return *notifier_; }

private:
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<AuthNotifier> notifier_;
    Subscription signedIn_;
};

} // namespace kerravo
