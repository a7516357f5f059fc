#pragma once

// What a page family's services reach the panel through: where the panel is,
// its dialect and the stored token (`env`), the client configuration, and the
// sign-in's auth service, the account session and the panel services the
// sign-in shares. A panel family builds its set over them with
// `<Fam>Services::onPanel(parts)`: the application's composition hands each
// family the parts of its one panel graph (src/app/panel_graph.h) when it
// makes the family's set, and end-to-end tests pass the parts of their own
// sign-in.

#include "services/panel/panel_values.h"

namespace kerravo {

class AccountSession;
class AppConfigService;
class AuthNotifier;
class AuthService;
class InviteService;
class NoticeService;
class OrderService;
class PlanService;
class ProfileImporter;
class SubscriptionService;
class TicketService;
class UpdateService;
class UserInfoService;

// The application's one panel-service graph, made once over the sign-in's
// auth service and shared by every page family, so the plan cache, the user
// record, the orders, the notices' state and the import stay one: the
// sign-in holder, the plans, orders, subscription, user record, update
// check, invitations, notices and tickets, and the profile importer. Each
// service reads the sign-in's current token when it is called, so a sign-out
// and a new sign-in keep the same instances. A test's parts fill the ones its
// pages reach; the others stay null.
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
    // The sign-in's auth service and the account pages' session over it.
    AuthService *auth = nullptr;
    AccountSession *session = nullptr;
    PanelServices services;
};

} // namespace kerravo
