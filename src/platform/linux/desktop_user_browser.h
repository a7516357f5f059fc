#pragma once

// Opening an address in a browser when the client runs as root. No browser
// runs for root (they refuse it, and a page of the user's session opened as
// root would leave root's files in the user's home), so the address goes to
// the browser of the desktop user who started the client through sudo or
// pkexec, started as that user with that user's session environment; when
// no such user is known, nothing can be opened and the page shows the
// address to copy.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace kerravo {

// The user whose session started the client as root.
struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
    QString home;
    bool operator==(const DesktopUser &) const = default;
};

// From SUDO_UID or PKEXEC_UID (the first that names an account other than
// root); `account` reads the password database (getpwuid in the application).
std::optional<DesktopUser>
invokingDesktopUser(const QProcessEnvironment &env,
                    const std::function<std::optional<DesktopUser>(uid_t)> &account);

// How an address is opened.
struct BrowserRoute {
    enum class Kind {
        system,      // not root: the desktop's own opener
        desktopUser, // root started from a user's session: that user's browser
        none,        // root with no user to open it for: the address is shown
    };
    Kind kind = Kind::system;
    QString userName;
    bool operator==(const BrowserRoute &) const = default;
};

// The program, its arguments and the environment that open `url` as
// `user`: runuser (or setpriv) and xdg-open by absolute path, no shell, the
// address one argument; the environment the user's session gives (HOME,
// USER, the display, the session bus under /run/user/UID) and nothing else
// of root's. None when a program is missing or the address is not http(s).
struct BrowserLaunch {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};
std::optional<BrowserLaunch> browserLaunchAs(const DesktopUser &user, const QUrl &url,
                                             const QProcessEnvironment &rootEnv,
                                             const std::function<bool(const QString &path)> &exists);

// The application's: the route for this process, and opening through it
// (false when it could not be started).
BrowserRoute applicationBrowserRoute();
bool openInBrowser(const QUrl &url);

} // namespace kerravo
