#pragma once

// Whether a user is signed in, as the root and the router see it. The
// authentication layer is the one writer; until it sets the state, nobody is
// signed in, so the window opens on the login page.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class SessionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)

public:
    // Not default-constructible, so QML takes the one instance through create().
    explicit SessionState(QObject *parent) : QObject(parent) {}

    // The process-wide state that QML sees as the singleton `SessionState`.
    static SessionState *instance();
    static SessionState *create(QQmlEngine *, QJSEngine *);

    bool loggedIn() const { return loggedIn_; }
    void setLoggedIn(bool loggedIn);

    // The authentication layer's log-out (forget the token, sign out); it
    // sets loggedIn itself. Without one, logging out only signs out here.
    using LogoutHandler = std::function<QCoro::Task<>()>;
    void setLogoutHandler(LogoutHandler handler) { logoutHandler_ = std::move(handler); }
    QCoro::Task<> logout();
    // The side bar's confirmed log-out; `loggedOut` follows when it is done.
    Q_INVOKABLE void requestLogout();

signals:
    void loggedInChanged();
    void loggedOut();

private:
    bool loggedIn_ = false;
    LogoutHandler logoutHandler_;
};

} // namespace kerravo
