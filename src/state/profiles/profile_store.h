#pragma once

// Profile documents on disk: where they live, the checks before a downloaded
// document replaces a stored one, reading a document back through the core,
// labels that no other profile uses, and the clean-up of orphaned files.

#include "models/json.h"
#include "models/profile.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AppPath;
class CoreController;

// Whether a downloaded answer is an HTML page (an interception or challenge
// page) rather than a configuration: its first 200 bytes, after white space
// and a byte-order mark, begin "<!", "<html", "<HTML", "<head" or "<HEAD".
bool isHtmlAnswer(const QByteArray &bytes);

// The label a profile is stored under: its own, or, when another profile
// (another id) already has it, the next free "Name(n)".
std::optional<QString> uniqueLabel(const QList<Profile> &profiles, const std::optional<QString> &label,
                                   const QString &id);
// The list with `profile` in it (replacing the one with its id, else
// appended), its label made unique.
QList<Profile> withProfile(QList<Profile> profiles, Profile profile);

struct ProfileStoreOptions {
    const AppPath *paths = nullptr; // null: AppPath::instance()
    CoreController *core = nullptr; // null: CoreController::instance()
    Clock *clock = nullptr;         // null: the process-wide clock
    Clock::Duration validationLimit{10000};
    // Console lines (empty: standard output).
    std::function<void(const QString &)> console;
    // Warning lines of the application log (empty: console).
    std::function<void(const QString &)> warn;
};

class ProfileStore {
public:
    using Options = ProfileStoreOptions;
    explicit ProfileStore(Options options = {});
    ~ProfileStore();

    const AppPath &paths() const;
    CoreController &core() const;
    Clock &clock() const;

    // The document's path; throws ProfileError for an id of another form.
    QString profilePath(const QString &id) const;
    // Whether a non-empty document is stored. Reading never creates a file.
    bool fileExists(const Profile &profile) const;
    // The stored bytes; nothing when there is no file.
    std::optional<QByteArray> readFile(const Profile &profile) const;
    // The document's modification time in µs since the epoch; nothing when
    // no non-empty document is stored.
    std::optional<qint64> fileModifiedTime(const Profile &profile) const;

    // Stores a downloaded document after the HTML refusal and the core's
    // validation, and gives the profile with lastUpdateDate set to now.
    // Refused (ProfileError, the stored file and the date unchanged): an HTML
    // answer, a document the core finds invalid (with the core's message),
    // and a document the core could not check in time while a stored one
    // exists.
    QCoro::Task<Profile> saveFile(Profile profile, QByteArray bytes);

    // The stored document as the core reads it, its rule list moved from
    // "rule" to "rules". Fails with the core's error, and when the core does
    // not answer.
    QCoro::Task<ordered_json> getProfileConfig(QString id);

    // Downloads the document again through `update` when none is stored and
    // the profile has a URL; the refreshed record is dropped.
    QCoro::Task<> updateIfFileMissing(Profile profile, std::function<QCoro::Task<Profile>(Profile)> update);

    // Deletes, through the core, every entry of the profiles and providers
    // folders that belongs to no profile of `ids`. Failures are logged.
    QCoro::Task<> shakingStore(QStringList ids);

private:
    void print(const QString &text) const;
    Options options_;
    Lifetime lifetime_;
};

} // namespace kerravo
