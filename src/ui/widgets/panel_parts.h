#pragma once

// What a page family's services reach the panel through: where the panel is,
// its dialect and the stored token (`env`), and the sign-in, its auth service
// and the account session, each looked up when a hook runs. A panel family
// builds its set over them with `<Fam>Services::onPanel(parts)`; its
// `application()` is `onPanel(PanelParts::application())`, and end-to-end
// tests pass the parts of their own sign-in.

#include "services/panel/panel_values.h"

#include <functional>

namespace kerravo {

class AccountSession;
class AppController;
class AuthNotifier;
class AuthService;
class CoreController;
class OrderService;
class PlanService;
class ProfileImporter;
class ProviderContainer;
class SubscriptionService;
class UpdateService;
class UserInfoService;

struct PanelParts {
    PanelServiceEnv env;
    std::function<AuthService *()> auth;
    std::function<AccountSession *()> session;

    AuthService *currentAuth() const { return auth ? auth() : nullptr; }
    AccountSession *currentSession() const { return session ? session() : nullptr; }

    // The installed sign-in's parts (the account family installs the sign-in,
    // account_services.cpp): the dynamic panel address, the preferences
    // store, and the token, auth service and session of the sign-in once
    // there is one.
    static PanelParts application();
};

// The sign-in and the panel services it owns are made once, by the start-up
// (`AccountServices::installApplication`, account_services.cpp); the
// families' services look them up here.

// What the sign-in holder works on: the profiles it imports into and the
// core whose groups it checks. Missing parts skip their steps.
struct AccountApplicationParts {
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;
    ProfileImporter *importer = nullptr;
    CoreController *core = nullptr;
};

// The current providers, the global state's controller and the process-wide
// core (no importer).
AccountApplicationParts currentApplicationParts();

// The installed application's auth service (other pages ask it for the
// subscribe URL); nullptr before `AccountServices::installApplication`.
AuthService *applicationAuthService();
// The installed application's update service; nullptr before it.
UpdateService *applicationUpdateService();

// The installed application's panel services and parts, for the store
// pages' services; nullptr (empty parts) before `installApplication`.
struct AccountApplicationServices {
    AuthService *auth = nullptr;
    AuthNotifier *notifier = nullptr;
    PlanService *plans = nullptr;
    OrderService *orders = nullptr;
    SubscriptionService *subscriptions = nullptr;
    UserInfoService *userInfo = nullptr;
    AccountApplicationParts parts;
};
AccountApplicationServices applicationAccountServices();

} // namespace kerravo
