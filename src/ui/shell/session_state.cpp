#include "ui/shell/session_state.h"

#include <QPointer>
#include <QQmlEngine>

namespace kerravo {

SessionState *SessionState::instance() {
    static SessionState *state = [] {
        auto *s = new SessionState(nullptr);
        QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
        return s;
    }();
    return state;
}

SessionState *SessionState::create(QQmlEngine *, QJSEngine *) {
    return instance();
}

void SessionState::setLoggedIn(bool loggedIn) {
    if (loggedIn_ == loggedIn)
        return;
    loggedIn_ = loggedIn;
    emit loggedInChanged();
}

} // namespace kerravo

namespace kerravo {

QCoro::Task<> SessionState::logout() {
    QPointer<SessionState> self(this);
    if (logoutHandler_) {
        // The handler is copied: it may replace itself while it runs.
        LogoutHandler handler = logoutHandler_;
        co_await handler();
        if (!self)
            co_return;
    }
    setLoggedIn(false);
    emit loggedOut();
}

void SessionState::requestLogout() {
    // Runs on by itself; the window follows loggedIn.
    [](QPointer<SessionState> self) -> QCoro::Task<> {
        if (self)
            co_await self->logout();
    }(this);
}

} // namespace kerravo
