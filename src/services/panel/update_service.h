#pragma once

// The client version the panel publishes ("/api/v1/client/app/getVersion"),
// asked with the user's subscription token when one is known, and compared
// with the running version.

#include "services/panel/panel_values.h"

#include <QDateTime>
#include <QUrl>

#include <memory>

namespace kerravo {

class SubscriptionService;

struct UpdateInfo {
    QString version;
    QString releaseNotes;
    QString downloadUrl;
    QDateTime checkedAt;
    bool operator==(const UpdateInfo &) const = default;
};

enum class VersionComparison { newer, same, older };

// The notes of "- " bullets in a text; none gives an empty list.
QStringList parseReleaseNotes(const std::optional<QString> &text);

class UpdateService {
public:
    // The notes of a release whose panel wrote none.
    static QString releaseNotesText();
    static constexpr Clock::Duration subscriptionLimit{5'000};
    // How long the log line of the version call waits for the panel's address.
    static constexpr Clock::Duration addressLimit{10'000};

    struct Options {
        PanelServiceEnv env;
        // The subscription record that may hold "token"; nullptr: none.
        SubscriptionService *subscription = nullptr;
        // The running application's version and build number.
        QString version;
        QString buildNumber;
    };

    explicit UpdateService(Options options);
    ~UpdateService();

    // The panel's desktop release (none when the panel offers none), or the
    // failed check with the panel's reason when it gave one.
    QCoro::Task<PanelResult<std::optional<UpdateInfo>>> checkForUpdate();
    // The release map {"tag_name", "body", "download_url"} when the panel's
    // version is newer than the running one, else nothing.
    QCoro::Task<std::optional<json>> checkForRelease();

    // The platform this build runs on, as the start of a check logs it:
    // "windows", "macos" or "linux".
    static QString platformName();
    static VersionComparison compareVersions(const QString &current, const QString &latest);
    // The address a new-version dialog may open: only an https address with
    // a host; anything else is never handed to the system.
    static std::optional<QUrl> downloadUrlToOpen(const json &release);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
