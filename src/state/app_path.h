#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kerravo {

// The application's folders, resolved once at creation, and the paths derived
// from them.
class AppPath {
public:
    // What the platform reports; an absent folder makes the fall-back apply.
    struct Locations {
        QString executableDir;
        std::optional<QString> supportDir;
        std::optional<QString> downloadDir;
        // A support folder earlier versions used: what its "Kerravo" folder
        // holds moves into the home folder when that holds nothing yet.
        std::optional<QString> formerSupportDir = std::nullopt;
    };

    static AppPath &instance();
    // Asks QStandardPaths: the user's data folder (~/.local/share) as the
    // support folder, so the home is ~/.local/share/Kerravo; the former
    // per-application data folder; downloads.
    static Locations platformLocations();

    explicit AppPath(const Locations &locations);

    const QString &executableDir() const { return executableDir_; }
    // The support folder joined with "Kerravo", else "data" beside the executable.
    const QString &homeDirPath() const { return homeDir_; }
    // The user's downloads folder, else "downloads" inside the home folder.
    const QString &downloadDirPath() const { return downloadDir_; }

    QString sharedPreferencesPath() const;
    QString corePath() const;
    QString profilesPath() const;
    // Profile ids are the decimal creation times the system generates; an id
    // of any other form (read from a stored configuration) names no file.
    static bool isProfileId(const QString &id);
    // {profiles}/{id}.yaml; nothing for an id that is not of the generated form.
    std::optional<QString> profilePath(const QString &id) const;
    QString providersRootPath() const;
    // {profiles}/providers/{profileId}/{kind}/{md5 of url}; kind is "proxies"
    // or "rules". Nothing for another kind or an id of another form.
    std::optional<QString> providerPath(const QString &profileId, const QString &kind,
                                        const QString &url) const;
    // Whether `path`, cleaned of "." and "..", lies strictly inside the
    // profiles folder.
    bool isInsideProfiles(const QString &path) const;
    QString configFilePath() const;

private:
    QString executableDir_;
    QString homeDir_;
    QString downloadDir_;
};

} // namespace kerravo
