/*
 * Loads and saves the configuration as JSON text in a key-value store that is opened on first use.
 * Reads go through readStored, which sorts the outcome into a status and keeps the raw text for a
 * backup. Secret fields are opened on the way in and sealed on the way out, and the two sets
 * filled while reading tell a later save which texts to write back unchanged. A save therefore
 * depends on the same object having done the read.
 */
#include "state/preferences.h"
#include "runtime/log.h"

#include "models/record_secrets.h"
#include "models/secret_protection.h"
#include "state/app_path.h"
#include "state/file_aside.h"

namespace kerravo {

Preferences &Preferences::instance() {
    static Preferences preferences(AppPath::instance().sharedPreferencesPath());
    return preferences;
}

Preferences::Preferences(QString path) : path_(std::move(path)) {}

PreferencesStore *Preferences::store() {
    if (!opened_) {
        // Set before the attempt, so a failure is not retried: the unreadable file may have been
        // moved aside by then, and a second try would find no file and start an empty store.
        opened_ = true;
        auto result = PreferencesStore::open(path_, keyPrefix);
        store_ = std::move(result.store);
        keptAsidePath_ = result.keptAsidePath;
    }
    return store_.get();
}

// The reader gets the parsed object and the result record, so it can add details such as the count
// of sealed secrets, and returns either a value or an error text.
template <typename T, typename Reader>
Preferences::Read<T> Preferences::readStored(const QString &key, Reader reader) {
    Read<T> read;
    PreferencesStore *s = store();
    if (!s) {
        read.status = ReadStatus::storeAbsent;
        return read;
    }
    const auto text = s->getString(key);
    if (!text) {
        // A value of another kind under the key is as unreadable as bad JSON.
        if (s->containsKey(key)) {
            read.status = ReadStatus::unreadable;
            read.error = QStringLiteral("the stored value is not a text");
        }
        // With no such key the status keeps its default, missing, which tells a first start from a
        // damaged value.
        return read;
    }
    // Kept before parsing, so that each failure below still carries the text to be backed up.
    read.text = *text;
    const std::string utf8 = toStd(*text);
    const ordered_json doc = ordered_json::parse(utf8, nullptr, false);
    if (doc.is_discarded()) {
        read.status = ReadStatus::unreadable;
        read.error = QStringLiteral("the stored text is not valid JSON");
        return read;
    }
    if (!doc.is_object()) {
        read.status = ReadStatus::unreadable;
        read.error = QStringLiteral("the stored text is not a JSON object");
        return read;
    }
    auto parsed = reader(doc, read);
    if (!parsed) {
        read.status = ReadStatus::unreadable;
        read.error = parsed.error();
        return read;
    }
    read.status = ReadStatus::loaded;
    read.value = std::move(*parsed);
    return read;
}

namespace {
// The unmarked form older stores sealed the WebDAV password in: base64 of a
// sealed value, which is never shorter than its header and tag (29 bytes).
constexpr qsizetype olderSealedMinimum = 29;

// Any character outside the base64 alphabet fails the whole text instead of being skipped, so the
// colon in a plain URL is enough to rule it out.
std::optional<QByteArray> strictBase64(const std::string &text) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}
} // namespace

// Rewrites the secret fields in place and returns how many stayed sealed.
int Preferences::openSecrets(ordered_json &doc) {
    SecretProtection *protection = SecretProtection::instance();
    const std::string prefix = toStd(sealedPrefix);
    int sealed = 0;
    record::SecretFields<Config>::visit(doc, [&](ordered_json &value) {
        const std::string stored = value.get<std::string>();
        if (stored.empty())
            return;
        const bool marked = stored.starts_with(prefix);
        const auto bytes = strictBase64(marked ? stored.substr(prefix.size()) : stored);
        // Without the mark, length decides: "abcd" is valid base64 but gives only 3 bytes, fewer
        // than 29, so it is taken as plain text.
        if (!marked && (!bytes || bytes->size() < olderSealedMinimum)) {
            // A value an older store kept in the clear (the profile URL).
            readInTheClear_.insert(stored);
            return;
        }
        // No installed protection, a marked text with broken base64 and a refused opening all fall
        // through to the sealed case below.
        if (bytes && protection)
            if (const auto plain = protection->unprotect(*bytes)) {
                value = plain->toStdString();
                return;
            }
        // Never read as the plain value: it stays sealed, in the marked form.
        const std::string kept = marked ? stored : prefix + stored;
        // sealSecrets finds this exact text again and writes it back; without the entry it would
        // be sealed a second time.
        unopened_.insert(kept);
        value = kept;
        ++sealed;
    });
    return sealed;
}

void Preferences::sealSecrets(ordered_json &doc) {
    SecretProtection *protection = SecretProtection::instance();
    const std::string prefix = toStd(sealedPrefix);
    record::SecretFields<Config>::visit(doc, [&](ordered_json &value) {
        const std::string plain = value.get<std::string>();
        if (plain.empty() || unopened_.contains(plain))
            return;
        // Empty stands for both no protection and a failed sealing, and the two are handled alike
        // below.
        const QByteArray sealed =
            protection ? protection->protect(QByteArray::fromStdString(plain)) : QByteArray();
        if (!sealed.isEmpty()) {
            value = prefix + sealed.toBase64().toStdString();
        } else if (!readInTheClear_.contains(plain)) {
            // Better no secret stored than one stored in the clear.
            debugLine(QStringLiteral("[Preferences] ⚠️ 无法保护敏感数据，未保存该项"),
                      LogLevel::warning);
            // Blanks the field in the JSON copy only; the running configuration keeps its secret.
            value = "";
        }
    });
}

Preferences::Read<Config> Preferences::getConfig() {
    // The document is taken by value because opening the secrets changes it, while the raw text in
    // the result stays sealed.
    return readStored<Config>(configKey, [this](ordered_json doc, Read<Config> &read) {
        read.sealedSecrets = openSecrets(doc);
        return Config::fromStoredJson(std::move(doc));
    });
}

bool Preferences::saveConfig(const Config &config) {
    PreferencesStore *s = store();
    if (!s)
        return false;
    ordered_json doc = config.toJson();
    sealSecrets(doc);
    return s->setString(configKey, fromStd(doc.dump()));
}

Preferences::Read<ClashConfig> Preferences::getClashConfig() {
    return readStored<ClashConfig>(clashConfigKey, [](const ordered_json &doc, Read<ClashConfig> &) {
        return ClashConfig::fromJson(doc);
    });
}

bool Preferences::clearClashConfig() {
    PreferencesStore *s = store();
    // Removing an absent key also succeeds, so false means no store or a failed write.
    return s && s->remove(clashConfigKey);
}

QString Preferences::keepBackup(const QString &key, const QString &text) {
    PreferencesStore *s = store();
    if (!s)
        return {};
    const QString stamp = asideTimeStamp();
    QString backupKey = key + QStringLiteral("_backup_") + stamp;
    // A second backup under the same stamp gets "-1", the next "-2", so an earlier backup is not
    // overwritten.
    for (int n = 1; s->containsKey(backupKey); ++n)
        backupKey = key + QStringLiteral("_backup_") + stamp + QLatin1Char('-') + QString::number(n);
    return s->setString(backupKey, text) ? backupKey : QString();
}

} // namespace kerravo
