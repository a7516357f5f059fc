#include "state/app_path.h"

#include "models/md5_hex.h"
#include "runtime/program_dir.h"
#include "state/private_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace kerravo {

namespace {
QString join(const QString &dir, const QString &name) {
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
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
} // namespace

AppPath &AppPath::instance() {
    static AppPath paths(platformLocations());
    return paths;
}

AppPath::Locations AppPath::platformLocations() {
    return Locations{programDir(),
                     standardLocation(QStandardPaths::AppDataLocation),
                     standardLocation(QStandardPaths::DownloadLocation)};
}

AppPath::AppPath(const Locations &locations) : executableDir_(locations.executableDir) {
    homeDir_ = created(locations.supportDir ? join(*locations.supportDir, QStringLiteral("Kerravo"))
                                            : join(executableDir_, QStringLiteral("data")));
    downloadDir_ =
        locations.downloadDir ? *locations.downloadDir : created(join(homeDir_, QStringLiteral("downloads")));
}

QString AppPath::sharedPreferencesPath() const {
    return join(homeDir_, QStringLiteral("shared_preferences.json"));
}

QString AppPath::corePath() const {
#ifdef Q_OS_WIN
    return join(executableDir_, QStringLiteral("KerravoCore.exe"));
#else
    return join(executableDir_, QStringLiteral("KerravoCore"));
#endif
}

QString AppPath::profilesPath() const {
    return join(homeDir_, QStringLiteral("profiles"));
}

bool AppPath::isProfileId(const QString &id) {
    if (id.isEmpty() || id.size() > 20)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<QString> AppPath::profilePath(const QString &id) const {
    if (!isProfileId(id))
        return std::nullopt;
    return join(profilesPath(), id + QStringLiteral(".yaml"));
}

std::optional<QString> AppPath::providerPath(const QString &profileId, const QString &kind,
                                             const QString &url) const {
    if (!isProfileId(profileId) || (kind != QLatin1String("proxies") && kind != QLatin1String("rules")))
        return std::nullopt;
    return QDir(providersRootPath()).filePath(profileId + u'/' + kind + u'/' + md5Hex(url));
}

bool AppPath::isInsideProfiles(const QString &path) const {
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
