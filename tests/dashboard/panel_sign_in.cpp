/*
 * Runs a real auth notifier over the auth fixture and offers it as a session backend. Login and
 * backend share that one notifier, so listeners follow the same holder the login acts on.
 */
#include "panel_sign_in.h"

#define KERRAVO_AUTH_FIXTURE_NO_PRINTTO
#include "../auth/auth_fixture.h"
#include "services/auth/auth_notifier.h"

namespace kerravo::test {

QByteArray demoPanelState() {
    return QByteArray::fromStdString(demoState().dump());
}

// The notifier points into the fixture, so it is declared second and destroyed first.
struct PanelSignIn::Parts {
    Fixture f;
    std::unique_ptr<AuthNotifier> notifier;
    Parts(const QString &baseUrl) : f(QStringLiteral("xboard"), baseUrl) {}
};

PanelSignIn::PanelSignIn(const QString &baseUrl, Clock &clock, AuthAppHooks app)
    : d_(std::make_unique<Parts>(baseUrl)) {
    AuthNotifierOptions o{.isOffline = [] { return false; }};
    o.auth = d_->f.auth.get();
    o.bus = &d_->f.bus;
    o.clock = &clock;
    o.app = std::move(app);
    o.initializeOnCreation = false;
    d_->notifier = std::make_unique<AuthNotifier>(std::move(o));
}

PanelSignIn::~PanelSignIn() = default;

AccountBackend PanelSignIn::backend() {
    // The backend keeps a raw pointer and must not be used after this object is gone.
    AuthNotifier *holder = d_->notifier.get();
    AccountBackend b;
    b.listen = [holder](std::function<void(const AuthState &)> listener) -> std::function<void()> {
        auto held = std::make_shared<Subscription>(holder->listen(std::move(listener), true));
        return [held] { held->cancel(); };
    };
    return b;
}

QCoro::Task<bool> PanelSignIn::loginDemo() {
    return d_->notifier->login(demoEmail, demoPassword);
}

} // namespace kerravo::test
