#include "services/auth/auth_notifier.h"

#include "runtime/event_bus.h"

namespace kerravo {

struct AuthNotifier::State {
    Options options;
    bool loggedIn = false;
    bool importInProgress = false;
    Subscription tokenInvalid;

    EventBus &bus() const { return options.bus ? *options.bus : EventBus::instance(); }
    void setLoggedIn(bool value) {
        if (loggedIn == value)
            return;
        loggedIn = value;
        if (options.onLoggedInChanged)
            options.onLoggedInChanged(value);
    }
};

AuthNotifier::AuthNotifier(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
    std::weak_ptr<State> weak = d_;
    // The forced logout: the token is already empty; the state returns to
    // signed-out and a running import's guard is released at once.
    d_->tokenInvalid = d_->bus().tokenInvalidStream().listen([weak] {
        if (std::shared_ptr<State> d = weak.lock()) {
            d->importInProgress = false;
            d->setLoggedIn(false);
        }
    });
}

AuthNotifier::~AuthNotifier() = default;

bool AuthNotifier::isLoggedIn() const {
    return d_->loggedIn;
}
bool AuthNotifier::importInProgress() const {
    return d_->importInProgress;
}

QCoro::Task<> AuthNotifier::checkLoginStatus() {
    std::weak_ptr<State> weak = d_;
    AuthService *auth = d_->options.auth;
    const std::optional<QString> token = co_await auth->getToken();
    if (std::shared_ptr<State> d = weak.lock())
        d->setLoggedIn(token && !token->isEmpty());
}

QCoro::Task<AuthResult> AuthNotifier::login(QString email, QString password) {
    std::weak_ptr<State> weak = d_;
    AuthService *auth = d_->options.auth;
    AuthResult result = co_await auth->loginWithFallback(email, password);
    if (std::shared_ptr<State> d = weak.lock(); d && result.success)
        d->setLoggedIn(true);
    co_return result;
}

QCoro::Task<> AuthNotifier::logout() {
    std::weak_ptr<State> weak = d_;
    AuthService *auth = d_->options.auth;
    co_await auth->clearSession();
    std::shared_ptr<State> d = weak.lock();
    if (!d)
        co_return;
    d->bus().emitLoginStateChanged(false);
    d->importInProgress = false;
    d->setLoggedIn(false);
}

} // namespace kerravo
