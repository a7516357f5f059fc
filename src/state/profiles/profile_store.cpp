/*
 * Keeps each profile's document in a file whose path is derived from the profile's id. saveFile
 * refuses an HTML page, asks the core for a verdict and only then writes; getProfileConfig reads a
 * stored document back through the core, and shakingStore deletes the files of profiles that are
 * gone. The profile list itself is not held here: withProfile returns a changed copy for the
 * caller to keep. After a wait on the core or a worker, the lifetime token is checked before
 * members are used again.
 */
#include "state/profiles/profile_store.h"
#include "runtime/log.h"

#include "core/core_controller.h"
#include "core/worker_task.h"
#include "l10n/app_messages.h"
#include "state/app_path.h"
#include "state/private_file.h"
#include "state/profiles/profile_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace kerravo {

namespace {

constexpr qsizetype htmlProbeBytes = 200;

void ensureAlive(const LifetimeToken &alive) {
    if (!alive)
        throw ProfileError(QStringLiteral("the profile store was closed"));
}

// The three values are filled in by one call, so a "%1" or "%2" inside a path or system message is
// not taken for a placeholder.
QString fileFailure(const QString &what, const QString &path, const QString &error) {
    return QStringLiteral("cannot %1 %2: %3").arg(what, path, error);
}

} // namespace

bool isHtmlAnswer(const QByteArray &bytes) {
    // Cutting at a byte count may split the last character. That garbles only the end of the
    // sample, while the test looks at its start.
    const QString head = QString::fromUtf8(bytes.left(htmlProbeBytes));
    qsizetype i = 0;
    // Leading blanks and byte order marks are skipped, so a page that starts with empty lines is
    // still recognised.
    while (i < head.size() && (head.at(i).isSpace() || head.at(i) == QChar(0xFEFF)))
        ++i;
    const QStringView rest = QStringView(head).mid(i);
    // "<!" covers a doctype in either case as well as a leading comment.
    for (const char *start : {"<!", "<html", "<HTML", "<head", "<HEAD"})
        if (rest.startsWith(QLatin1String(start)))
            return true;
    return false;
}

// Returns the label, changed only if another profile bears it. The profile's own entry is skipped
// by id, so storing it again does not renumber it. Without a label the id is tested in its place,
// and the result stays empty unless that id clashes.
std::optional<QString> uniqueLabel(const QList<Profile> &profiles, const std::optional<QString> &label,
                                   const QString &id) {
    // The first group is greedy, so only the last bracketed number counts: "A(1)(9)" leads to
    // "A(1)(10)".
    static const QRegularExpression numbered(QStringLiteral("^(.*)\\((\\d+)\\)$"));
    QString name = label.value_or(id);
    std::optional<QString> result = label;
    auto taken = [&](const QString &candidate) {
        return std::any_of(profiles.begin(), profiles.end(),
                           [&](const Profile &p) { return p.id != id && p.label == candidate; });
    };
    // With "A" and "A(1)" taken, "A" becomes "A(1)" and then "A(2)". Every round yields a name not
    // tried before and the list is finite, so the loop ends.
    while (taken(name)) {
        const auto match = numbered.match(name);
        if (match.hasMatch()) {
            // The count may have any number of digits; count in text so no
            // number can overflow.
            QString digits = match.captured(2);
            // Adds one from the right, turning nines into zeros: "199" becomes "100" after two
            // steps, and the remaining 1 is then raised to give "200".
            int k = int(digits.size()) - 1;
            while (k >= 0 && digits[k] == u'9')
                digits[k--] = u'0';
            // Nothing but nines was found: "99" has become "00" and gains a digit, "100".
            if (k < 0)
                digits.prepend(u'1');
            else
                digits[k] = QChar(digits[k].unicode() + 1);
            name = match.captured(1) + u'(' + digits + u')';
        } else {
            name += QStringLiteral("(1)");
        }
        result = name;
    }
    return result;
}

// Works on its own copy of the list. The label is settled against the other profiles first; a
// known id is then replaced in its place, so the order stays, and a new one goes to the end.
QList<Profile> withProfile(QList<Profile> profiles, Profile profile) {
    profile.label = uniqueLabel(profiles, profile.label, profile.id);
    const auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return p.id == profile.id; });
    if (it != profiles.end())
        *it = std::move(profile);
    else
        profiles.append(std::move(profile));
    return profiles;
}

ProfileStore::ProfileStore(Options options) : options_(std::move(options)) {}
ProfileStore::~ProfileStore() = default;

// A store made without its own paths uses the application-wide instance; the core and the clock
// fall back the same way.
const AppPath &ProfileStore::paths() const {
    return options_.paths ? *options_.paths : AppPath::instance();
}
CoreController &ProfileStore::core() const {
    return options_.core ? *options_.core : CoreController::instance();
}
Clock &ProfileStore::clock() const {
    return options_.clock ? *options_.clock : Clock::instance();
}

void ProfileStore::print(const QString &text) const {
    if (options_.console)
        options_.console(text);
    else
        debugLine(text);
}

// Callers get a usable path or an exception, so a bad id stops an operation before any file is
// touched. The message quotes at most 40 characters of it.
QString ProfileStore::profilePath(const QString &id) const {
    const auto path = paths().profilePath(id);
    if (!path)
        throw ProfileError(QStringLiteral("not a profile id: %1").arg(id.left(40)));
    return *path;
}

// Asks for the path directly instead of through profilePath, so a bad id means false here and not
// an exception. An empty file counts as missing.
bool ProfileStore::fileExists(const Profile &profile) const {
    const auto path = paths().profilePath(profile.id);
    if (!path)
        return false;
    const QFileInfo info(*path);
    return info.isFile() && info.size() > 0;
}

// Nothing means that there is no file. An existing empty file gives an empty array, although
// fileExists reports it as missing.
std::optional<QByteArray> ProfileStore::readFile(const Profile &profile) const {
    QFile file(profilePath(profile.id));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(fileFailure(QStringLiteral("read"), file.fileName(), file.errorString()));
    return file.readAll();
}

std::optional<qint64> ProfileStore::fileModifiedTime(const Profile &profile) const {
    if (!fileExists(profile))
        return std::nullopt;
    const QFileInfo info(profilePath(profile.id));
    // Milliseconds are scaled to microseconds, the unit of the clock's nowUs(); the precision
    // remains that of a millisecond.
    return info.lastModified().toMSecsSinceEpoch() * 1000;
}

QCoro::Task<Profile> ProfileStore::saveFile(Profile profile, QByteArray bytes) {
    const LifetimeToken alive = lifetime_.token();
    // Resolved before the checks, so a bad id fails without asking the core.
    const QString path = profilePath(profile.id);
    if (isHtmlAnswer(bytes)) {
        print(QStringLiteral("[Profile] ❌ 检测到HTML内容（可能是CDN挑战页），拒绝保存"));
        throw ProfileError(
            QStringLiteral("Invalid config: received HTML content instead of YAML configuration"));
    }
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(bytes);
        if (decoder.hasError())
            throw ProfileError(QStringLiteral("Invalid config: the document is not UTF-8 text"));
    }

    // The core checks the document's text; one too long for the link comes
    // back as an error answer, and nothing is stored.
    CoreController &controller = core();
    QString document = QString::fromUtf8(bytes);
    const std::optional<QString> verdict =
        co_await controller.validateConfigWithin(std::move(document), options_.validationLimit);
    // Has to come before the verdict is read, because the branches below print through the store's
    // options.
    ensureAlive(alive);
    // The verdict has three forms: nothing when no answer came in time, an empty text for a valid
    // document, and otherwise the core's complaint, which becomes the error.
    if (!verdict) {
        // A core that is not connected (or too slow) never blocks saving:
        // the core checks the document again when it is applied.
        print(QStringLiteral("[Profile] 配置验证超时，跳过验证直接保存"));
    } else if (!verdict->isEmpty()) {
        print(QStringLiteral("[Profile] ⚠️ 配置验证出错: %1").arg(*verdict));
        throw ProfileError(*verdict);
    }

    // An empty text means success. The bytes are written as they were received, not the decoded
    // copy given to the core.
    if (const QString failure = writePrivateFile(path, bytes); !failure.isEmpty())
        throw ProfileError(fileFailure(QStringLiteral("write"), path, failure));
    // Stamped only after the write, so a failed save never passes for an update. The date is on
    // the returned profile; the caller has to put it into the list.
    profile.lastUpdateDate = DateTime::localFromMicros(clock().nowUs());
    co_return profile;
}

QCoro::Task<ordered_json> ProfileStore::getProfileConfig(QString id) {
    const LifetimeToken alive = lifetime_.token();
    const QString path = profilePath(id);
    std::optional<ordered_json> read;
    try {
        read = co_await core().getConfigAt(path);
    } catch (const CoreError &e) {
        // Callers of the store then have one error type to handle for a failed read.
        throw ProfileError(e.message());
    }
    ensureAlive(alive);
    if (!read)
        throw ProfileError(QStringLiteral("the core did not answer the configuration read"));
    ordered_json config = *std::move(read);
    // Moves the value under "rule" to "rules". The value is taken out before the erase, which
    // invalidates the iterator. Without a "rule" key "rules" becomes null, and a "rules" value
    // already present is overwritten.
    ordered_json rules = nullptr;
    if (auto it = config.find("rule"); it != config.end()) {
        rules = std::move(*it);
        config.erase(it);
    }
    config["rules"] = std::move(rules);
    co_return config;
}

QCoro::Task<> ProfileStore::updateIfFileMissing(Profile profile,
                                                std::function<QCoro::Task<Profile>(Profile)> update) {
    // A profile without a URL has no source to fetch from, so its missing file is left as it is.
    if (fileExists(profile) || profile.url.isEmpty())
        co_return;
    co_await update(std::move(profile));
}

// `ids` are the profiles to keep, so an empty list marks everything in both folders for deletion.
// Failures are logged and do not reach the caller.
QCoro::Task<> ProfileStore::shakingStore(QStringList ids) {
    const LifetimeToken alive = lifetime_.token();
    const QString profilesDir = paths().profilesPath();
    const QString providersDir = paths().providersRootPath();
    try {
        // The paths are captured by value, since the listing runs in a worker and must not reach
        // into the store.
        auto list = [profilesDir, providersDir] {
            QStringList out;
            // Hidden and system entries are included, so that such leftovers are found too.
            const auto filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
            const QDir profiles(profilesDir);
            if (profiles.exists())
                for (const QFileInfo &info : profiles.entryInfoList(filters))
                    if (info.fileName() != QLatin1String("providers"))
                        out.append(info.absoluteFilePath());
            const QDir providers(providersDir);
            if (providers.exists())
                for (const QFileInfo &info : providers.entryInfoList(filters))
                    out.append(info.absoluteFilePath());
            return out;
        };
        const QStringList entries =
            co_await runWorkerTask(QStringLiteral("shakingStore"), std::move(list), &clock());
        ensureAlive(alive);
        const QSet<QString> known(ids.begin(), ids.end());
        std::vector<QCoro::Task<QString>> deletions;
        for (const QString &entry : entries) {
            // The id is the name up to its last dot: "abc.yaml" belongs to "abc", and so does a
            // providers entry named "abc". Anything outside the profiles folder is left alone,
            // whatever its name.
            if (known.contains(QFileInfo(entry).completeBaseName()) || !paths().isInsideProfiles(entry))
                continue;
            // A QCoro task starts when it is called, so the deletions are under way before the
            // first answer is awaited.
            deletions.push_back(core().deleteFile(entry));
        }
        QString failure;
        // Goes on after an error answer, so one failed deletion does not hide the outcome of the
        // rest; the first failure is the one reported.
        for (auto &deletion : deletions) {
            const QString answer = co_await deletion;
            if (failure.isEmpty() && !answer.isEmpty())
                failure = answer;
        }
        ensureAlive(alive);
        if (!failure.isEmpty())
            throw ProfileError(failure);
    } catch (const std::exception &e) {
        // The exception may be ensureAlive's own. The store's options are gone then, so nothing
        // can be logged.
        if (!alive)
            co_return;
        const QString line = QStringLiteral("shakingStore error: %1").arg(errorText(e));
        if (options_.warn)
            options_.warn(line);
        else
            print(line);
    }
}

} // namespace kerravo
