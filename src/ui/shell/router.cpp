/*
 * Turns a route name into the page to serve and that page's URL. routePage applies the session
 * guard, documentUrl picks the document or its placeholder, and the Router methods join the two
 * using the session's current loggedIn value. A change of that value is passed on as homeChanged,
 * so bindings to the home page are read again.
 */
#include "ui/shell/router.h"

#include "ui/shell/session_state.h"

#include <QFile>

namespace kerravo {

namespace {

const QString modulePrefix = QStringLiteral("qrc:/Kerravo/Ui/");

RoutePage loginPage() {
    return {QStringLiteral("/login"), QStringLiteral("pages/account/LoginPage.qml"),
            QStringLiteral("shell/LoginPlaceholder.qml")};
}

} // namespace

// The name in the result is the one served, not the one asked for: "/home" without a session comes
// back as "/login". Registration and password reset are served with or without a session.
RoutePage routePage(const QString &name, bool loggedIn) {
    if (name == QLatin1String("/splash"))
        return loggedIn ? RoutePage{name, QStringLiteral("shell/SplashScreen.qml")} : loginPage();
    if (name == QLatin1String("/home"))
        return loggedIn ? RoutePage{name, QStringLiteral("shell/HomeFrame.qml")} : loginPage();
    if (name == QLatin1String("/register"))
        return {name, QStringLiteral("pages/account/RegisterPage.qml")};
    if (name == QLatin1String("/forgot-password"))
        return {name, QStringLiteral("pages/account/ForgotPasswordPage.qml")};
    return loginPage();
}

RoutePage homeRoute(bool loggedIn) {
    return routePage(QStringLiteral("/home"), loggedIn);
}

Router::Router(QObject *parent) : Router(SessionState::instance(), parent) {}

// The session is used without a null check and is not owned, so it must outlive the router.
Router::Router(SessionState *session, QObject *parent) : QObject(parent), session_(session) {
    connect(session_, &SessionState::loggedInChanged, this, &Router::homeChanged);
}

QString Router::homeName() const {
    return homeRoute(session_->loggedIn()).name;
}

QUrl Router::homeUrl() const {
    const RoutePage page = homeRoute(session_->loggedIn());
    return documentUrl(page.document, page.placeholder);
}

QString Router::resolveName(const QString &name) const {
    return routePage(name, session_->loggedIn()).name;
}

QUrl Router::pageUrl(const QString &name) const {
    const RoutePage page = routePage(name, session_->loggedIn());
    return documentUrl(page.document, page.placeholder);
}

// Matches the generic placeholder only; the login page's own placeholder answers false.
bool Router::isPlaceholder(const QUrl &url) const {
    return url == QUrl(modulePrefix + QStringLiteral("shell/PagePlaceholder.qml"));
}

// Only the document is looked up; the placeholder's URL is returned without a check that it
// exists.
QUrl Router::documentUrl(const QString &document, const QString &placeholder) {
    // Resources of the module live under ":/Kerravo/Ui/"; the URL form is qrc:.
    if (QFile::exists(QStringLiteral(":/Kerravo/Ui/") + document))
        return QUrl(modulePrefix + document);
    return QUrl(modulePrefix + placeholder);
}

} // namespace kerravo
