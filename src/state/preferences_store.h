#pragma once

#include "models/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

// The preferences store: one JSON object kept in a file (the application
// home's "shared_preferences.json"). Every key the system uses is stored with
// the process-wide prefix; keys without it (written by someone else) are not
// seen but are kept when the file is rewritten. Each change rewrites the file
// atomically (temporary file, flush, rename), so an interrupted save leaves
// the previous content whole.
class PreferencesStore {
public:
    enum class OpenFailure { none, unreadable, notAnObject };

    struct OpenResult {
        std::unique_ptr<PreferencesStore> store;
        OpenFailure failure = OpenFailure::none;
        // Where an unreadable file was moved to, when it could be moved.
        QString keptAsidePath;
    };

    // A missing file opens as an empty store (the file appears with the first
    // change). A file that cannot be read or holds no JSON object gives no
    // store; it is moved aside so that later saves cannot overwrite it.
    static OpenResult open(const QString &path, QString prefix);

    const QString &path() const { return path_; }
    const QString &prefix() const { return prefix_; }

    // Keys without the prefix, in stored order.
    QStringList keys() const;
    bool containsKey(const QString &key) const;

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    // Any stored number, integer or real.
    std::optional<double> getReal(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Each answers whether the change reached the file; on false the store
    // keeps its previous content in memory as on disk.
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);

    // Test seam: runs after the new content (given) is written to the
    // temporary file and before it replaces the old file; answering false
    // abandons the save there, as a crash at that moment would.
    using CommitGate = std::function<bool(const std::string &content)>;
    void setCommitGateForTest(CommitGate gate) { commitGate_ = std::move(gate); }

private:
    PreferencesStore(QString path, QString prefix, ordered_json values);
    const ordered_json *find(const QString &key) const;
    bool put(const QString &key, ordered_json value);
    bool write(const ordered_json &values);

    QString path_;
    QString prefix_;
    ordered_json values_;
    CommitGate commitGate_;
};

} // namespace kerravo
