#pragma once

// Subscriptions brought into the profile list (app links, the panel's
// imports) and kept fresh (automatic and manual updates).

#include "models/profile.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

// The subscription URL an app link asks to import: the "url" query value of
// a link whose host is "install-config", when it is an http or https address
// with a host. Nothing for any other link.
std::optional<QString> installConfigUrl(const QString &link);

// Whether a profile is due for its automatic update at `nowUs`.
bool isAutoUpdateDue(const Profile &profile, qint64 nowUs);

// The incoming app links: one subscription to the platform's link source.
class LinkManager {
public:
    static LinkManager &instance();

    // Logs the link (its subscription address by scheme and host only) and
    // hands an import link's URL to `callback`; any other link is ignored.
    void onAppLink(const QString &link, const std::function<void(const QString &)> &callback) const;
    // The platform's cancel operation of the current subscription.
    void setSubscription(std::function<void()> cancel);
    void cancelSubscription();
    bool isListening() const { return static_cast<bool>(cancel_); }

    // Where the "onAppLink: " line goes (empty: the application log).
    std::function<void(const QString &)> log;

private:
    std::function<void()> cancel_;
};

// What the import and update operations need of the controller and the shell.
struct ProfileImporterHooks {
    std::function<QList<Profile>()> profiles;
    std::function<void(QList<Profile>)> setProfiles;
    std::function<std::optional<QString>()> currentProfileId;
    std::function<void(const QString &)> setCurrentProfileId;
    std::function<QCoro::Task<>(bool silence)> applyProfile;
    std::function<void(bool silence)> applyProfileDebounce;
    std::function<QCoro::Task<>()> savePreferences;
    // Goes back to the first page, then shows the profiles page.
    std::function<void()> showProfilesPage;
    // Asks the user (title, text); true when confirmed.
    std::function<QCoro::Task<bool>(QString title, QString text)> confirm;
    // The message overlay, and the loading indicator.
    std::function<void(const QString &)> showMessage;
    std::function<void(bool)> setLoading;
    // Warning lines of the application log.
    std::function<void(const QString &)> warn;
    // Profile.update.
    std::function<QCoro::Task<Profile>(Profile)> update;
    // Whether an address belongs to the panel (its own subscription).
    std::function<bool(const QUrl &)> isPanelUrl;
};

struct ProfileImporterOptions {
    ProfileImporterHooks hooks;
    Clock *clock = nullptr;
};

class ProfileImporter {
public:
    using Options = ProfileImporterOptions;
    static constexpr std::chrono::seconds linkInterval{600};
    static constexpr std::chrono::seconds panelInterval{300};
    static constexpr Clock::Duration autoUpdateLimit{60000};
    static constexpr Clock::Duration autoUpdatePause{500};
    static QString downloadFailedText();

    explicit ProfileImporter(Options options);
    ~ProfileImporter();

    // The link callback: asks the user (showing the subscription's host),
    // then updates the profile with that URL or imports a new one.
    QCoro::Task<> onInstallConfigLink(QString url);
    // Imports a subscription. With `updateIfExists` (the panel's imports) an
    // existing profile of that URL is refreshed instead, and the operation
    // fails when nothing was stored.
    QCoro::Task<> addProfileFromUrl(QString url, std::chrono::seconds interval, bool updateIfExists = false);
    // Stores an imported profile; it becomes the current one when there is
    // none, or when it is the panel's own subscription.
    QCoro::Task<> addProfile(Profile profile);
    // Downloads and stores one profile; fails with the download's error.
    QCoro::Task<> updateProfile(Profile profile);
    QCoro::Task<> updateProfileFromLink(Profile profile);
    // Updates every due profile in turn; one profile never stops the run.
    QCoro::Task<> autoUpdateProfiles();

private:
    QCoro::Task<bool> guarded(QString label, std::function<QCoro::Task<>()> task, bool needLoading);
    void storeProfile(const Profile &profile);
    Clock &clock() const;

    Options options_;
    Lifetime lifetime_;
};

} // namespace kerravo
