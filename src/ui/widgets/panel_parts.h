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
class AuthService;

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

} // namespace kerravo
