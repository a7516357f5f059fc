#pragma once

// The sign-in state holder: whether a user is signed in, kept in step with
// the token events of the bus. The shell's session state follows it.

#include "runtime/broadcast_stream.h"
#include "services/auth/auth_service.h"

#include <functional>
#include <memory>

namespace kerravo {

class AuthNotifier {
public:
    struct Options {
        AuthService *auth = nullptr;
        EventBus *bus = nullptr;
        // Called with every change of the signed-in state.
        std::function<void(bool loggedIn)> onLoggedInChanged;
    };

    explicit AuthNotifier(Options options);
    ~AuthNotifier();
    AuthNotifier(const AuthNotifier &) = delete;
    AuthNotifier &operator=(const AuthNotifier &) = delete;

    bool isLoggedIn() const;
    bool importInProgress() const;

    // Signed in when a non-empty token is stored.
    QCoro::Task<> checkLoginStatus();
    QCoro::Task<AuthResult> login(QString email, QString password);
    // Forgets the token and the signed-in e-mail, announces the sign-out,
    // and returns to the signed-out state.
    QCoro::Task<> logout();

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
