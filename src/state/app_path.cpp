#include "state/app_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace kerravo {

namespace {
QString join(const QString &dir, const QString &name) {
    return QDir(dir).filePath(name);
}

QString created(const QString &path) {
    QDir().mkpath(path);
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
    return Locations{QCoreApplication::applicationDirPath(),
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

QString AppPath::profilePath(const QString &id) const {
    return join(profilesPath(), id + QStringLiteral(".yaml"));
}

QString AppPath::providersRootPath() const {
    return join(profilesPath(), QStringLiteral("providers"));
}

QString AppPath::configFilePath() const {
    return join(homeDir_, QStringLiteral("config.json"));
}

} // namespace kerravo
