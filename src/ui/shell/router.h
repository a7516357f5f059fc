#pragma once

// Route names to pages. Every page is a QML document of this module; a page
// family that is not built yet shows a placeholder under its title. Pages that
// need a session ("/home", and "/splash", which leads to it) are only served
// while a user is signed in; without one they answer the login page.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SessionState;

struct RoutePage {
    QString name;     // the route name that was served ("/login" for a fallback)
    QString document; // path of the page document inside the module
    // Shown while the page's own document is not part of the build.
    QString placeholder = QStringLiteral("shell/PagePlaceholder.qml");
    bool operator==(const RoutePage &) const = default;
};

// The page for a route name, with the session guard. Unknown names, like a
// typo, open the login page rather than an error page.
RoutePage routePage(const QString &name, bool loggedIn);

// The page the root shows first: home while signed in, else login.
RoutePage homeRoute(bool loggedIn);

class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The first page of the window, switched as soon as the session changes.
    Q_PROPERTY(QString homeName READ homeName NOTIFY homeChanged)
    Q_PROPERTY(QUrl homeUrl READ homeUrl NOTIFY homeChanged)

public:
    explicit Router(QObject *parent = nullptr);
    // Tests hand in a session of their own.
    Router(SessionState *session, QObject *parent);

    QString homeName() const;
    QUrl homeUrl() const;

    // The served route name and the page's URL for a navigation to `name`.
    Q_INVOKABLE QString resolveName(const QString &name) const;
    Q_INVOKABLE QUrl pageUrl(const QString &name) const;

    // True for the URL of the generic placeholder page, which takes the
    // route name as its `routeName`.
    Q_INVOKABLE bool isPlaceholder(const QUrl &url) const;

    // A module document's URL, or its placeholder's when the document is not
    // part of this build.
    static QUrl documentUrl(const QString &document,
                            const QString &placeholder = QStringLiteral("shell/PagePlaceholder.qml"));

signals:
    void homeChanged();

private:
    SessionState *session_;
};

} // namespace kerravo
