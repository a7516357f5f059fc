#pragma once

// Whether a user is signed in, as the root and the router see it. The
// authentication layer is the one writer; until it sets the state, nobody is
// signed in, so the window opens on the login page.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class SessionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)

public:
    explicit SessionState(QObject *parent = nullptr) : QObject(parent) {}

    // The process-wide state that QML sees as the singleton `SessionState`.
    static SessionState *instance();
    static SessionState *create(QQmlEngine *, QJSEngine *);

    bool loggedIn() const { return loggedIn_; }
    void setLoggedIn(bool loggedIn);

signals:
    void loggedInChanged();

private:
    bool loggedIn_ = false;
};

} // namespace kerravo
