#include "state/preferences.h"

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
        opened_ = true;
        auto result = PreferencesStore::open(path_, keyPrefix);
        store_ = std::move(result.store);
        keptAsidePath_ = result.keptAsidePath;
    }
    return store_.get();
}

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
        return read;
    }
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
    auto parsed = reader(doc);
    if (!parsed) {
        read.status = ReadStatus::unreadable;
        read.error = parsed.error();
        return read;
    }
    read.status = ReadStatus::loaded;
    read.value = std::move(*parsed);
    return read;
}

Preferences::Read<Config> Preferences::getConfig() {
    return readStored<Config>(configKey, [](const ordered_json &doc) { return Config::fromStoredJson(doc); });
}

bool Preferences::saveConfig(const Config &config) {
    PreferencesStore *s = store();
    return s && s->setString(configKey, fromStd(config.toJson().dump()));
}

Preferences::Read<ClashConfig> Preferences::getClashConfig() {
    return readStored<ClashConfig>(clashConfigKey,
                                   [](const ordered_json &doc) { return ClashConfig::fromJson(doc); });
}

bool Preferences::clearClashConfig() {
    PreferencesStore *s = store();
    return s && s->remove(clashConfigKey);
}

QString Preferences::keepBackup(const QString &key, const QString &text) {
    PreferencesStore *s = store();
    if (!s)
        return {};
    const QString stamp = asideTimeStamp();
    QString backupKey = key + QStringLiteral("_backup_") + stamp;
    for (int n = 1; s->containsKey(backupKey); ++n)
        backupKey = key + QStringLiteral("_backup_") + stamp + QLatin1Char('-') + QString::number(n);
    return s->setString(backupKey, text) ? backupKey : QString();
}

} // namespace kerravo
