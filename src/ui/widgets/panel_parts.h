#pragma once

// What a page family's services reach the panel through: where the panel is,
// its dialect and the stored token (`env`), and the sign-in, its auth service,
// the account session and the panel services the sign-in shares, each looked
// up when a hook runs. A panel family builds its set over them with
// `<Fam>Services::onPanel(parts)`; its `application()` is
// `onPanel(PanelParts::application())`, and end-to-end tests pass the parts
// of their own sign-in.

#include "services/panel/panel_values.h"

#include <functional>

namespace kerravo {

class AccountSession;
class AppConfigService;
class AppController;
class AuthNotifier;
class AuthService;
class CoreController;
class InviteService;
class NoticeService;
class OrderService;
class PlanService;
class ProfileImporter;
class ProviderContainer;
class SubscriptionService;
class TicketService;
class UpdateService;
class UserInfoService;

// The application's one panel-service graph, made once over the sign-in's
// auth service and shared by every page family, so the plan cache, the user
// record, the orders, the notices' state and the import stay one: the
// sign-in holder, the plans, orders, subscription, user record, update
// check, invitations, notices and tickets, and the profile importer. Each
// service reads the sign-in's current token when it is called. Null while
// there is no sign-in.
struct PanelServices {
    AuthNotifier *notifier = nullptr;
    PlanService *plans = nullptr;
    OrderService *orders = nullptr;
    SubscriptionService *subscriptions = nullptr;
    UserInfoService *userInfo = nullptr;
    UpdateService *updates = nullptr;
    InviteService *invites = nullptr;
    NoticeService *notices = nullptr;
    TicketService *tickets = nullptr;
    ProfileImporter *importer = nullptr;
};

struct PanelParts {
    PanelServiceEnv env;
    // The client configuration the families share; null: each family makes
    // one over `env`.
    AppConfigService *appConfig = nullptr;
    std::function<AuthService *()> auth;
    std::function<AccountSession *()> session;
    std::function<PanelServices()> signIn;

    AuthService *currentAuth() const { return auth ? auth() : nullptr; }
    AccountSession *currentSession() const { return session ? session() : nullptr; }
    PanelServices currentSignIn() const { return signIn ? signIn() : PanelServices{}; }

    // The installed sign-in's parts (the account family installs the sign-in,
    // account_services.cpp): the dynamic panel address, the preferences
    // store, and the token, auth service and session of the sign-in once
    // there is one.
    static PanelParts application();
};

// The sign-in and the panel services it owns are made once, by the start-up
// (`AccountServices::installApplication`, account_services.cpp); the
// families' services look them up through `PanelParts::application()`.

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

} // namespace kerravo
