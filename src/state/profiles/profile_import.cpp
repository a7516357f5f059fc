/*
 * Brings subscriptions into the profile list and keeps them fresh. A link that passes
 * installConfigUrl goes to a callback; onInstallConfigLink asks the user and then refreshes the
 * matching profile or imports a new one. Documents are fetched through the `update` hook, and
 * storeProfile puts the returned profile into the list. Link operations run under guarded, which
 * turns failures into log lines and messages, whereas a panel import also throws to its caller.
 * Coroutines that need the importer again after a wait take a lifetime token beforehand and check
 * it on resuming.
 */
#include "state/profiles/profile_import.h"

#include "core/core_sync_watcher.h"
#include "l10n/app_messages.h"
#include "runtime/log.h"
#include "runtime/redact.h"
#include "state/profiles/limited_wait.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_store.h"

#include <QUrlQuery>

namespace kerravo {

namespace {

// Throwing unwinds a resumed coroutine before it touches a destroyed importer. The caller sees a
// failed operation, not a silent success.
void ensureAlive(const LifetimeToken &alive) {
    if (!alive)
        throw ProfileError(QStringLiteral("the profile import was closed"));
}

// The host check turns away an address such as "https:/path", which parses but names no server.
bool isWebAddress(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Gives a task without a result a value, so that updateProfile can be handed to waitAtMost as a
// Task<bool>. An exception from the inner task passes through unchanged.
QCoro::Task<bool> completed(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

QString labelOrId(const Profile &profile) {
    return profile.label.value_or(profile.id);
}

} // namespace

// The link's own scheme is not looked at; its host alone marks it as an import link. The address
// found inside is held to isWebAddress, so a "file:" address yields nothing.
std::optional<QString> installConfigUrl(const QString &link) {
    const QUrl parsed(link);
    if (!parsed.isValid() || parsed.host() != QLatin1String("install-config"))
        return std::nullopt;
    // A query value: percent escapes resolved, "+" read as a blank.
    QString query = parsed.query(QUrl::FullyEncoded);
    // This must happen while the query is still encoded: a real plus sign is "%2B" here and
    // survives, so "a+b%2Bc" ends up as "a b+c".
    query.replace(u'+', QStringLiteral("%20"));
    const QUrlQuery items(query);
    if (!items.hasQueryItem(QStringLiteral("url")))
        return std::nullopt;
    const QString url = items.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    if (!isWebAddress(QUrl(url)))
        return std::nullopt;
    return url;
}

bool isAutoUpdateDue(const Profile &profile, qint64 nowUs) {
    if (!profile.autoUpdate || profile.url.isEmpty())
        return false;
    // A profile that was never updated is due at once, whatever its interval.
    if (!profile.lastUpdateDate)
        return true;
    // Both sides count microseconds. The comparison is strict: with an interval of 600 s, a
    // profile updated exactly 600,000,000 µs ago is not due yet, one microsecond later it is.
    return profile.lastUpdateDate->microsSinceEpoch + profile.autoUpdateDuration.count() < nowUs;
}

LinkManager &LinkManager::instance() {
    static LinkManager manager;
    return manager;
}

void LinkManager::onAppLink(const QString &link, const std::function<void(const QString &)> &callback) const {
    const QUrl parsed(link);
    const std::optional<QString> url = installConfigUrl(link);
    // The link carries the subscription's token: only its scheme and host are logged.
    QString shown = parsed.scheme() + QStringLiteral("://") + parsed.host();
    if (url)
        shown += QStringLiteral("?url=") + redactUrl(*url);
    const QString line = QStringLiteral("onAppLink: ") + shown;
    // The line is written for ignored links too, and before the callback runs, so a link whose
    // import fails still leaves a trace.
    if (log)
        log(line);
    else
        appLine(line);
    if (url && callback)
        callback(*url);
}

// The previous subscription is cancelled before the new operation is stored, so two never stay
// registered side by side.
void LinkManager::setSubscription(std::function<void()> cancel) {
    cancelSubscription();
    cancel_ = std::move(cancel);
}

// `cancel_` is emptied before the call: a cancel operation that comes back here finds nothing left
// to cancel, and isListening() is already false while it runs.
void LinkManager::cancelSubscription() {
    if (auto cancel = std::exchange(cancel_, nullptr))
        cancel();
}

ProfileImporter::ProfileImporter(Options options) : options_(std::move(options)) {}

QString ProfileImporter::downloadFailedText() {
    return appMessages().subscriptionDownloadFailed();
}
ProfileImporter::~ProfileImporter() = default;

Clock &ProfileImporter::clock() const {
    return options_.clock ? *options_.clock : Clock::instance();
}

// Reads the list at the moment of storing, not before the download, so changes made during the
// wait are kept. withProfile replaces the entry with the same id or appends, and may alter the
// label to keep it distinct.
void ProfileImporter::storeProfile(const Profile &profile) {
    options_.hooks.setProfiles(withProfile(options_.hooks.profiles(), profile));
}

// Runs a task and reports its failure instead of passing it on: true means the task ended without
// an exception. `label` only marks the log line.
QCoro::Task<bool> ProfileImporter::guarded(QString label, std::function<QCoro::Task<>()> task,
                                           bool needLoading) {
    const LifetimeToken alive = lifetime_.token();
    // A copy, because the code after the wait must still switch the loading indicator off when the
    // importer has gone in the meantime.
    const auto hooks = options_.hooks;
    if (needLoading && hooks.setLoading)
        hooks.setLoading(true);
    std::optional<QString> failure;
    try {
        co_await task();
    } catch (const std::exception &e) {
        // Only the text is kept here, so that the indicator is cleared on one path for success and
        // failure before anything is reported.
        failure = errorText(e);
    }
    if (needLoading && hooks.setLoading)
        hooks.setLoading(false);
    if (!failure)
        co_return true;
    if (hooks.warn)
        hooks.warn(label + QStringLiteral(" ===> ") + redactSecrets(*failure));
    // A failure classed as a network error goes to the log but not to the overlay.
    if (hooks.showMessage && !CoreSyncWatcher::isNetworkError(*failure))
        hooks.showMessage(*failure);
    co_return false;
}

QCoro::Task<> ProfileImporter::onInstallConfigLink(QString url) {
    const LifetimeToken alive = lifetime_.token();
    const QUrl parsed(url);
    if (!isWebAddress(parsed))
        co_return;
    const QList<Profile> profiles = options_.hooks.profiles();
    const auto existing =
        std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return p.url == url; });
    const bool exists = existing != profiles.end();
    const AppMessages &messages = appMessages();
    const QString title = exists ? messages.updateProfileTitle() : messages.addProfileTitle();
    // The user sees where the subscription comes from before anything is fetched.
    const QString text = (exists ? messages.subscriptionExistsUpdate() : messages.subscriptionDetectedAdd()) +
                         QStringLiteral("\n") + parsed.host();
    // Without a `confirm` hook the answer stays false and nothing is fetched.
    bool confirmed = false;
    if (options_.hooks.confirm)
        confirmed = co_await options_.hooks.confirm(title, text);
    ensureAlive(alive);
    if (!confirmed)
        co_return;
    if (exists)
        co_await updateProfileFromLink(*existing);
    else
        co_await addProfileFromUrl(url, linkInterval, false);
}

QCoro::Task<> ProfileImporter::updateProfileFromLink(Profile profile) {
    // The settings change on this copy only; they reach the list when updateProfile succeeds, so a
    // failed download leaves the old interval and switch in place.
    profile.autoUpdateDuration = linkInterval;
    profile.autoUpdate = true;
    std::function<QCoro::Task<>()> task = [this, profile] { return updateProfile(profile); };
    const QString label = QStringLiteral("updateProfile");
    co_await guarded(label, std::move(task), true);
}

// `updateIfExists` also selects how the import behaves: without it the profiles page and the
// loading indicator are shown and a failure ends in guarded's report; with it neither appears and
// a failure is thrown.
QCoro::Task<> ProfileImporter::addProfileFromUrl(QString url, std::chrono::seconds interval,
                                                 bool updateIfExists) {
    const LifetimeToken alive = lifetime_.token();
    const auto hooks = options_.hooks;
    if (!updateIfExists && hooks.showProfilesPage)
        hooks.showProfilesPage();
    if (updateIfExists) {
        const QList<Profile> profiles = hooks.profiles();
        const auto existing =
            std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return p.url == url; });
        if (existing != profiles.end()) {
            // A failed refresh is reported as such: importing the URL again
            // would leave two profiles with one subscription.
            Profile refreshed = *existing;
            refreshed.autoUpdateDuration = interval;
            refreshed.autoUpdate = true;
            Profile stored = co_await hooks.update(refreshed);
            ensureAlive(alive);
            stored.isUpdating = false;
            storeProfile(stored);
            // A refresh also makes the profile current. It is applied even when it already was,
            // since its document may have changed.
            if (hooks.currentProfileId() != stored.id)
                hooks.setCurrentProfileId(stored.id);
            co_await hooks.applyProfile(true);
            ensureAlive(alive);
            co_await hooks.savePreferences();
            co_return;
        }
    }
    // guarded returns only success or failure, so the downloaded profile leaves the task through
    // this shared slot. It stays empty when the download throws.
    auto result = std::make_shared<std::optional<Profile>>();
    std::function<QCoro::Task<>()> task = [hooks, url, interval, result]() -> QCoro::Task<> {
        // The inner lambda captures nothing and takes its values as parameters, which are copied
        // into the coroutine's frame. Captures would live in the closure object and could be gone
        // when the download resumes.
        return [](auto hooks, auto url, auto interval, auto result) -> QCoro::Task<> {
            Profile downloaded = co_await hooks.update(Profile::normal(url));
            downloaded.autoUpdateDuration = interval;
            downloaded.autoUpdate = true;
            downloaded.isUpdating = false;
            *result = std::move(downloaded);
        }(hooks, url, interval, result);
    };
    const QString label = QStringLiteral("addProfile");
    co_await guarded(label, std::move(task), !updateIfExists);
    ensureAlive(alive);
    if (*result)
        co_await addProfile(**result);
    else if (updateIfExists)
        throw ProfileError(downloadFailedText());
}

QCoro::Task<> ProfileImporter::addProfile(Profile profile) {
    const LifetimeToken alive = lifetime_.token();
    const auto hooks = options_.hooks;
    storeProfile(profile);
    const std::optional<QString> current = hooks.currentProfileId();
    const QList<Profile> profiles = hooks.profiles();
    // A current id that no longer matches a stored profile counts as none, so the new profile
    // takes over.
    const bool currentFound = current && std::any_of(profiles.begin(), profiles.end(),
                                                     [&](const Profile &p) { return p.id == *current; });
    // Only the panel's own subscription takes over from the profile in force;
    // a link's path proves nothing about who issued it.
    const bool panelOwn = hooks.isPanelUrl && hooks.isPanelUrl(QUrl(profile.url));
    // The import is kept and saved, but the profile in force goes on running.
    if (currentFound && !panelOwn) {
        co_await hooks.savePreferences();
        co_return;
    }
    hooks.setCurrentProfileId(profile.id);
    co_await hooks.applyProfile(true);
    ensureAlive(alive);
    co_await hooks.savePreferences();
}

QCoro::Task<> ProfileImporter::updateProfile(Profile profile) {
    const LifetimeToken alive = lifetime_.token();
    const auto hooks = options_.hooks;
    Profile stored = co_await hooks.update(profile);
    ensureAlive(alive);
    stored.isUpdating = false;
    storeProfile(stored);
    // Only the profile in use has to be applied again. The debounced hook is not awaited, so this
    // task ends without waiting for the core.
    if (hooks.currentProfileId() == profile.id && hooks.applyProfileDebounce)
        hooks.applyProfileDebounce(true);
}

QCoro::Task<> ProfileImporter::autoUpdateProfiles() {
    const LifetimeToken alive = lifetime_.token();
    Clock &c = clock();
    // The due profiles are collected first, because each update replaces the list that would
    // otherwise be walked.
    QList<Profile> due;
    for (const Profile &p : options_.hooks.profiles())
        if (isAutoUpdateDue(p, c.nowUs()))
            due.append(p);
    for (const Profile &profile : due) {
        std::optional<QString> failure;
        try {
            QCoro::Task<bool> updating = completed(updateProfile(profile));
            // Each profile gets its own limit of 60 s, so a stalled server cannot hold up those
            // after it for longer.
            co_await waitAtMost(std::move(updating), c, autoUpdateLimit);
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // Stands outside the try block, so a closed importer ends the whole run instead of being
        // logged as one profile's failure.
        ensureAlive(alive);
        if (failure) {
            const QString line = QStringLiteral("[CONTROLLER] 配置 %1 更新失败: %2")
                                     .arg(labelOrId(profile), redactSecrets(*failure));
            if (options_.hooks.warn)
                options_.hooks.warn(line);
            continue;
        }
        // The pause of 500 ms follows successful updates only; a failed one moves straight on to
        // the next profile.
        co_await c.sleep(autoUpdatePause);
        ensureAlive(alive);
    }
}

} // namespace kerravo
