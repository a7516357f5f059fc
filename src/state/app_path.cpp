/*
 * Settles the application's folders once and builds file paths from them. The first instance()
 * call asks the platform for its locations; the constructor then creates the home folder, moves in
 * what a former home held and picks the downloads folder, in that order because the later steps
 * need the home. Methods that take a profile id check its form first, so text from a stored
 * configuration cannot bring separators or ".." into a path.
 */
#include "state/app_path.h"

#include "models/md5_hex.h"
#include "runtime/program_dir.h"
#include "state/private_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace kerravo {

namespace {
QString join(const QString &dir, const QString &name) {
    // QDir::filePath returns an absolute name unchanged, so names passed here must be relative.
    return QDir(dir).filePath(name);
}

// The application's own folders hold sessions and node passwords: for the
// user alone.
QString created(const QString &path) {
    makePrivateDir(path);
    return QDir::cleanPath(path);
}

std::optional<QString> standardLocation(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    // Qt reports an unknown location as an empty string; turning it into no value lets the
    // constructor choose its fall-back.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
// Moves what `from` holds into `to` when `to` holds nothing yet, entry by
// entry (a rename, so nothing is copied and nothing lost), then removes the
// emptied folder and its emptied parents up to `to`'s parent.
void moveFormerHome(const QString &from, const QString &to) {
    const QDir former(from);
    // Nothing to do on a fresh install, or when both paths name the same folder, which must not be
    // emptied into itself.
    if (!former.exists() || QDir::cleanPath(from) == QDir::cleanPath(to))
        return;
    QDir home(to);
    const QStringList present =
        home.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The former folder may sit inside the new home (~/.local/share/Kerravo/Kerravo/Kerravo).
    const QString formerTop =
        QDir::cleanPath(from).startsWith(QDir::cleanPath(to) + u'/')
            ? QDir::cleanPath(from).mid(QDir::cleanPath(to).size() + 1).section(u'/', 0, 0)
            : QString();
    // For a home ending in Kerravo and a former folder at Kerravo/Kerravo below it, formerTop is
    // "Kerravo", and that entry does not count as content. For a former folder elsewhere it is
    // empty, so any entry at all stops the move.
    for (const QString &name : present)
        if (name != formerTop)
            return;
    for (const QString &name :
         former.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QFile::rename(former.filePath(name), home.filePath(name));
    // Only emptied folders go, up to (not including) the home.
    const QString stop = QDir::cleanPath(to);
    QString folder = QDir::cleanPath(from);
    // rmdir refuses a folder that still holds something, so an entry that could not be renamed
    // keeps its folder. In the nested case the inner Kerravo goes, then the outer, and the loop
    // ends at the home; a former folder outside the home loses only itself.
    while (folder != stop && QDir().rmdir(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (!parent.startsWith(stop + u'/'))
            break;
        folder = parent;
    }
}

} // namespace

AppPath &AppPath::instance() {
    // Built on first use. Qt derives the per-application data folder from the application's names,
    // so these must be set before the first call.
    static AppPath paths(platformLocations());
    return paths;
}

AppPath::Locations AppPath::platformLocations() {
    return Locations{programDir(), standardLocation(QStandardPaths::GenericDataLocation),
                     standardLocation(QStandardPaths::DownloadLocation),
                     standardLocation(QStandardPaths::AppDataLocation)};
}

AppPath::AppPath(const Locations &locations) : executableDir_(locations.executableDir) {
    homeDir_ = created(locations.supportDir ? join(*locations.supportDir, QStringLiteral("Kerravo"))
                                            : join(executableDir_, QStringLiteral("data")));
    // Runs after the home was created, since the entries are renamed into it.
    if (locations.formerSupportDir)
        moveFormerHome(join(*locations.formerSupportDir, QStringLiteral("Kerravo")), homeDir_);
    // Only the fall-back folder is created and made private; the user's own downloads folder is
    // left as it is.
    downloadDir_ =
        locations.downloadDir ? *locations.downloadDir : created(join(homeDir_, QStringLiteral("downloads")));
}

QString AppPath::sharedPreferencesPath() const {
    return join(homeDir_, QStringLiteral("shared_preferences.json"));
}

QString AppPath::corePath() const {
    return join(executableDir_, QStringLiteral("KerravoCore"));
}

QString AppPath::profilesPath() const {
    return join(homeDir_, QStringLiteral("profiles"));
}

bool AppPath::isProfileId(const QString &id) {
    if (id.isEmpty() || id.size() > 20)
        return false;
    // Compares with ASCII digits, as QChar::isDigit would also accept those of other scripts.
    // "1700000000000" passes; "12a" and "../1" do not.
    return std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<QString> AppPath::profilePath(const QString &id) const {
    if (!isProfileId(id))
        return std::nullopt;
    return join(profilesPath(), id + QStringLiteral(".yaml"));
}

std::optional<QString> AppPath::providerPath(const QString &profileId, const QString &kind,
                                             const QString &url) const {
    // The kind becomes a folder name, so only the two known words pass. The URL enters the path as
    // a hash, which keeps its slashes out.
    if (!isProfileId(profileId) || (kind != QLatin1String("proxies") && kind != QLatin1String("rules")))
        return std::nullopt;
    return QDir(providersRootPath()).filePath(profileId + u'/' + kind + u'/' + md5Hex(url));
}

bool AppPath::isInsideProfiles(const QString &path) const {
    // The closing slash keeps a sibling such as "profiles2/a.yaml" and the profiles folder itself
    // from matching. Cleaning comes first, so "profiles/../config.json" is seen as lying outside.
    const QString root = QDir::cleanPath(profilesPath()) + u'/';
    return QDir::cleanPath(QDir::fromNativeSeparators(path)).startsWith(root);
}

QString AppPath::providersRootPath() const {
    return join(profilesPath(), QStringLiteral("providers"));
}

QString AppPath::configFilePath() const {
    return join(homeDir_, QStringLiteral("config.json"));
}

} // namespace kerravo
