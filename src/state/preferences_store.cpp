/*
 * Holds one JSON object in memory and mirrors it to a file, with typed reads and writes under a
 * key prefix. open yields a store only for a missing file or a readable object; otherwise it has
 * the file put aside and returns none. put and remove change a copy, write the whole of it, and
 * adopt it only when the write succeeded, so memory does not run ahead of the file. Entries under
 * other prefixes are carried along untouched.
 */
#include "state/preferences_store.h"
#include "runtime/log.h"

#include "state/file_aside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace kerravo {

PreferencesStore::OpenResult PreferencesStore::open(const QString &path, QString prefix) {
    OpenResult result;
    QFile file(path);
    if (!file.exists()) {
        // A missing file is a normal first start: the store begins empty, and no file is created
        // until the first write.
        result.store.reset(new PreferencesStore(path, std::move(prefix), ordered_json::object()));
        return result;
    }
    ordered_json values;
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = OpenFailure::unreadable;
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        // Parsing reports failure through the discarded state instead of throwing; an empty file
        // ends up there too.
        values = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (values.is_discarded())
            result.failure = OpenFailure::unreadable;
        else if (!values.is_object())
            result.failure = OpenFailure::notAnObject;
    }
    if (result.failure == OpenFailure::none) {
        result.store.reset(new PreferencesStore(path, std::move(prefix), std::move(values)));
        return result;
    }
    // The result keeps a null store, so the caller has nothing through which to write over the
    // unread data.
    result.keptAsidePath = keepFileAside(path);
    debugLine(QStringLiteral("[Preferences] ❌ 偏好设置文件无法读取: ") + path + QLatin1Char(' ') +
                  (result.keptAsidePath.isEmpty() ? QStringLiteral("(无法另存)")
                                                  : QStringLiteral("已另存为 ") + result.keptAsidePath),
              LogLevel::warning);
    return result;
}

PreferencesStore::PreferencesStore(QString path, QString prefix, ordered_json values)
    : path_(std::move(path)), prefix_(std::move(prefix)), values_(std::move(values)) {}

QStringList PreferencesStore::keys() const {
    QStringList out;
    const std::string prefix = toStd(prefix_);
    // With the prefix "Kerravo.", the entry "Kerravo.config" is listed as "config", and entries
    // without the prefix are left out.
    for (const auto &item : values_.items())
        if (item.key().starts_with(prefix))
            out.append(fromStd(std::string_view(item.key()).substr(prefix.size())));
    return out;
}

// The pointer leads into values_ and holds only until the next successful put or remove replaces
// it.
const ordered_json *PreferencesStore::find(const QString &key) const {
    const auto it = values_.find(toStd(prefix_ + key));
    return it == values_.end() ? nullptr : &*it;
}

bool PreferencesStore::containsKey(const QString &key) const {
    return find(key) != nullptr;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const {
    const auto *v = find(key);
    // An absent key and a value of another kind look the same here; containsKey tells them apart.
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<QString>();
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const {
    const auto *v = find(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const {
    const auto *v = find(key);
    // A number written as 3.0 is a real to the parser and is refused here, although getReal
    // accepts whole numbers as well.
    if (!v || !v->is_number_integer())
        return std::nullopt;
    // An unsigned number past qint64 is no stored integer of ours.
    if (v->is_number_unsigned() &&
        v->get<quint64>() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<double> PreferencesStore::getReal(const QString &key) const {
    const auto *v = find(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const {
    const auto *v = find(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &item : *v) {
        // One element that is not a text refuses the whole list rather than returning a shortened
        // one.
        if (!item.is_string())
            return std::nullopt;
        out.append(item.get<QString>());
    }
    return out;
}

bool PreferencesStore::setString(const QString &key, const QString &value) {
    return put(key, value);
}
bool PreferencesStore::setBool(const QString &key, bool value) {
    return put(key, value);
}
bool PreferencesStore::setInt(const QString &key, qint64 value) {
    return put(key, value);
}
bool PreferencesStore::setStringList(const QString &key, const QStringList &value) {
    return put(key, value);
}

bool PreferencesStore::put(const QString &key, ordered_json value) {
    ordered_json next = values_;
    // An existing key keeps its place in the object; a new one goes to the end.
    next[toStd(prefix_ + key)] = std::move(value);
    if (!write(next))
        return false;
    values_ = std::move(next);
    return true;
}

bool PreferencesStore::remove(const QString &key) {
    // Already absent counts as success and spares a write of the file.
    if (!containsKey(key))
        return true;
    ordered_json next = values_;
    next.erase(toStd(prefix_ + key));
    if (!write(next))
        return false;
    values_ = std::move(next);
    return true;
}

bool PreferencesStore::write(const ordered_json &values) {
    // QSaveFile does not create directories. The result is not checked here, as a missing
    // directory makes the open below fail.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const std::string text = values.dump();
    // The text goes to a temporary file that replaces the old one only at commit, so a failure on
    // the way leaves the previous contents in place.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        debugLine(QStringLiteral("[Preferences] ❌ 偏好设置保存失败: ") + file.errorString(),
                  LogLevel::warning);
        return false;
    }
    // Sessions and subscription addresses live here: for the user alone,
    // before the first byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure. The gate, if one is set, is asked only after the full
    // text was written, and can still refuse it.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        (commitGate_ && !commitGate_(text))) {
        file.cancelWriting();
        debugLine(QStringLiteral("[Preferences] ❌ 偏好设置保存失败: ") + file.errorString(),
                  LogLevel::warning);
        return false;
    }
    if (!file.commit()) {
        debugLine(QStringLiteral("[Preferences] ❌ 偏好设置保存失败: ") + file.errorString(),
                  LogLevel::warning);
        return false;
    }
    return true;
}

} // namespace kerravo
