#include "ui/shell/session_state.h"

#include <QQmlEngine>

namespace kerravo {

SessionState *SessionState::instance() {
    static SessionState *state = [] {
        auto *s = new SessionState;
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
