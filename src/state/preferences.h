#pragma once

#include "models/config.h"
#include "state/preferences_store.h"

#include <QString>

#include <memory>
#include <optional>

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

    // The stored configuration through the older-form carry-over.
    Read<Config> getConfig();
    // True when the store accepted the text.
    bool saveConfig(const Config &config);

    // The older stored core settings, read with their defaults.
    Read<ClashConfig> getClashConfig();
    bool clearClashConfig();

    // Keeps an unreadable stored text under "<key>_backup_<yyyyMMdd-HHmmss>"
    // (by the runtime clock); answers that key, or the empty text on failure.
    QString keepBackup(const QString &key, const QString &text);

private:
    template <typename T, typename Reader> Read<T> readStored(const QString &key, Reader reader);

    QString path_;
    bool opened_ = false;
    std::unique_ptr<PreferencesStore> store_;
    QString keptAsidePath_;
};

} // namespace kerravo
