#pragma once

#include "models/config.h"
#include "state/preferences_store.h"

#include <QString>

#include <memory>
#include <optional>
#include <set>

namespace kerravo {

// Access to the preferences store for the whole process: it fixes the key
// prefix, opens the store once on first use, and loads and saves the
// configuration.
class Preferences {
public:
    static inline const QString keyPrefix = QStringLiteral("Kerravo.");
    static inline const QString configKey = QStringLiteral("config");
    static inline const QString clashConfigKey = QStringLiteral("clash_config");

    // What a stored value turned out to be.
    enum class ReadStatus { loaded, missing, unreadable, storeAbsent };

    template <typename T> struct Read {
        ReadStatus status = ReadStatus::missing;
        std::optional<T> value;
        // For unreadable: why, and the stored text as it was.
        QString error;
        QString text;
        // Sealed secrets that could not be opened (no key, or another key):
        // they stay sealed, in the value and in the store.
        int sealedSecrets = 0;
    };

    // The store at the application home's "shared_preferences.json".
    static Preferences &instance();
    explicit Preferences(QString path);

    // The opened store, or nullptr when it cannot be opened (then nothing is
    // read and nothing is stored until the next start).
    PreferencesStore *store();
    bool isInit() { return store() != nullptr; }
    // Where an unreadable store file was moved to.
    const QString &keptAsidePath() const { return keptAsidePath_; }
    const QString &path() const { return path_; }

    // The stored configuration through the older-form carry-over. Its secret
    // fields are opened with the installed SecretProtection; one that cannot
    // be opened keeps its sealed text (counted in sealedSecrets), is never
    // taken as a plain value, and is written back as it was.
    Read<Config> getConfig();
    // True when the store accepted the text. Secret fields are sealed; one
    // that cannot be sealed is not stored (unless it was read in the clear
    // from an older store, which keeps it as it was until a key is there).
    bool saveConfig(const Config &config);

    // The prefix of a sealed secret in the stored form (base64 follows).
    static inline const QString sealedPrefix = QStringLiteral("sealed:");

    // The older stored core settings, read with their defaults.
    Read<ClashConfig> getClashConfig();
    bool clearClashConfig();

    // Keeps an unreadable stored text under "<key>_backup_<yyyyMMdd-HHmmss>"
    // (by the runtime clock); answers that key, or the empty text on failure.
    QString keepBackup(const QString &key, const QString &text);

private:
    template <typename T, typename Reader> Read<T> readStored(const QString &key, Reader reader);
    int openSecrets(ordered_json &doc);
    void sealSecrets(ordered_json &doc);

    QString path_;
    bool opened_ = false;
    std::unique_ptr<PreferencesStore> store_;
    QString keptAsidePath_;
    // Secrets as read: sealed texts that did not open, and older plain values.
    std::set<std::string> unopened_;
    std::set<std::string> readInTheClear_;
};

} // namespace kerravo
