/*
 * Opens a web address in the desktop's browser, and when the process runs as root, does so as the
 * user who started it. openInBrowser() decides by the effective user id: an ordinary process uses
 * Qt's opener, while root has invokingDesktopUser() find the account and browserLaunchAs() build
 * the command and its environment, which is then started detached. Those two get the account
 * lookup and the file check passed in as functions, so their decisions depend on their arguments
 * alone. applicationBrowserRoute() answers only which way would be taken and starts nothing.
 */
#include "platform/linux/desktop_user_browser.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace kerravo {

std::optional<DesktopUser>
invokingDesktopUser(const QProcessEnvironment &env,
                    const std::function<std::optional<DesktopUser>(uid_t)> &account) {
    for (const char *key : {"SUDO_UID", "PKEXEC_UID"}) {
        bool ok = false;
        const qulonglong uid = env.value(QString::fromLatin1(key)).toULongLong(&ok);
        // An unset variable reads as an empty string and fails the conversion. The upper limit
        // leaves out 0xFFFFFFFF, which as uid_t(-1) means "no user" to system calls, and larger
        // numbers that the cast would cut: 4294967296 would turn into 0, which is root.
        if (!ok || uid == 0 || uid > 0xFFFFFFFEull)
            continue;
        // The account found is checked again, because its own uid and name are what the launch
        // uses. An unsuitable one moves on to the next variable.
        if (std::optional<DesktopUser> user = account(uid_t(uid));
            user && user->uid != 0 && !user->name.isEmpty())
            return user;
    }
    return std::nullopt;
}

std::optional<BrowserLaunch> browserLaunchAs(const DesktopUser &user, const QUrl &url,
                                             const QProcessEnvironment &rootEnv,
                                             const std::function<bool(const QString &path)> &exists) {
    const QString scheme = url.scheme().toLower();
    // xdg-open hands other schemes, such as file:, to whatever program is registered for them, so
    // only web addresses with a host pass.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() || user.uid == 0)
        return std::nullopt;
    QString opener;
    for (const char *path : {"/usr/bin/xdg-open", "/bin/xdg-open"})
        if (exists(QString::fromLatin1(path))) {
            opener = QString::fromLatin1(path);
            break;
        }
    if (opener.isEmpty())
        return std::nullopt;

    // Built up from nothing instead of copied from root's environment, so a variable reaches the
    // user's browser only when it is named below.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), user.home);
    env.insert(QStringLiteral("USER"), user.name);
    env.insert(QStringLiteral("LOGNAME"), user.name);
    // Copied only when set, so an absent variable stays absent and does not become an empty one.
    for (const char *key : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL",
                            "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION"})
        if (rootEnv.contains(QString::fromLatin1(key)))
            env.insert(QString::fromLatin1(key), rootEnv.value(QString::fromLatin1(key)));
    // Without a passed-on XAUTHORITY, the cookie file in the user's home lets the browser connect
    // to the X display.
    if (!env.contains(QStringLiteral("XAUTHORITY")) && exists(user.home + QStringLiteral("/.Xauthority")))
        env.insert(QStringLiteral("XAUTHORITY"), user.home + QStringLiteral("/.Xauthority"));
    // For uid 1000 this is /run/user/1000. The directory and the bus socket in it are checked one
    // after the other, as a user without a running session may have neither.
    const QString runtime = QStringLiteral("/run/user/%1").arg(user.uid);
    if (exists(runtime)) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (exists(runtime + QStringLiteral("/bus")))
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
    }
    // The address is one argument after "--": nothing in it is read as an option.
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const char *path : {"/usr/sbin/runuser", "/sbin/runuser"})
        if (exists(QString::fromLatin1(path)))
            return BrowserLaunch{QString::fromLatin1(path),
                                 {QStringLiteral("-u"), user.name, QStringLiteral("--"), opener, address},
                                 env};
    // The second choice when runuser is missing. setpriv takes numeric ids, and --init-groups
    // gives the process the user's supplementary groups in place of root's.
    for (const char *path : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (exists(QString::fromLatin1(path)))
            return BrowserLaunch{QString::fromLatin1(path),
                                 {QStringLiteral("--reuid=%1").arg(user.uid),
                                  QStringLiteral("--regid=%1").arg(user.gid), QStringLiteral("--init-groups"),
                                  QStringLiteral("--"), opener, address},
                                 env};
    return std::nullopt;
}

namespace {

std::optional<DesktopUser> passwdAccount(uid_t uid) {
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    // A return of 0 with a null result means there is no such account, so both are tested. The
    // strings in the entry point into the local buffer and are copied into QStrings before it goes
    // away.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return DesktopUser{found->pw_uid, found->pw_gid, QString::fromLocal8Bit(found->pw_name),
                       QString::fromLocal8Bit(found->pw_dir)};
}

std::optional<DesktopUser> applicationDesktopUser() {
    return invokingDesktopUser(QProcessEnvironment::systemEnvironment(), passwdAccount);
}

} // namespace

BrowserRoute applicationBrowserRoute() {
    if (::geteuid() != 0)
        return {};
    // Looks only for the user; whether xdg-open and runuser or setpriv are installed shows when an
    // address is opened.
    if (const std::optional<DesktopUser> user = applicationDesktopUser())
        return {BrowserRoute::Kind::desktopUser, user->name};
    return {BrowserRoute::Kind::none, {}};
}

bool openInBrowser(const QUrl &url) {
    if (::geteuid() != 0)
        return QDesktopServices::openUrl(url);
    const std::optional<DesktopUser> user = applicationDesktopUser();
    if (!user)
        return false;
    const std::optional<BrowserLaunch> launch =
        browserLaunchAs(*user, url, QProcessEnvironment::systemEnvironment(),
                        [](const QString &path) { return QFileInfo::exists(path); });
    if (!launch)
        return false;
    QProcess process;
    process.setProgram(launch->program);
    process.setArguments(launch->arguments);
    process.setProcessEnvironment(launch->environment);
    // The child would otherwise start in root's current directory, which the user may not be able
    // to enter.
    process.setWorkingDirectory(user->home);
    // The detached program outlives this call, so it gets the null device in place of this
    // process's streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means that the command was started, not that a browser showed the page.
    return process.startDetached();
}

} // namespace kerravo
