/*
 * Keeps each picture as two files that share a hashed name: `.bin` holds the body, `.meta` the
 * expiry time and content type. `write` works out the expiry through `keepMs`, and `read` trusts a
 * body only after its `.meta` shows that it is still valid.
 */
#include "ui/widgets/image_file_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace kerravo {

ImageFileCache::ImageFileCache(QString dir, Clock &clock) : dir_(std::move(dir)), clock_(clock) {}

QString ImageFileCache::pathOf(const QString &address, const char *suffix) const {
    // Hashing gives any address a file name of 40 hex digits, free of characters a path cannot
    // hold.
    const QByteArray name = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha1).toHex();
    return dir_ + u'/' + QString::fromLatin1(name) + QLatin1String(suffix);
}

qint64 ImageFileCache::keepMs(const QByteArray &cacheControl) {
    qint64 age = minimumAgeMs;
    for (const QByteArray &raw : cacheControl.split(',')) {
        const QByteArray item = raw.trimmed().toLower();
        if (item == "no-cache") {
            age = 0;
        } else if (item.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = item.mid(8).toLongLong(&ok);
            // `max-age=1209600` gives 1,209,600,000 ms (14 days); `max-age=60` gives 60,000, which
            // the final `max` lifts to 604,800,000. An unreadable or non-positive number leaves
            // the age as it was.
            if (ok && seconds > 0)
                age = seconds * 1000;
        }
    }
    return std::max(age, minimumAgeMs);
}

std::optional<ImageFileCache::Entry> ImageFileCache::read(const QString &address) const {
    QFile meta(pathOf(address, ".meta"));
    if (!meta.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "<valid until, ms since the epoch>\n<content type>"
    const QList<QByteArray> lines = meta.readAll().split('\n');
    meta.close();
    bool ok = false;
    const qint64 validUntil = lines.value(0).toLongLong(&ok);
    QFile data(pathOf(address, ".bin"));
    // An unreadable time, an expiry equal to now and a missing body all count as a miss, and both
    // files go together.
    if (!ok || validUntil <= clock_.nowMs() || !data.open(QIODevice::ReadOnly)) {
        QFile::remove(meta.fileName());
        QFile::remove(data.fileName());
        return std::nullopt;
    }
    return Entry{data.readAll(), lines.value(1)};
}

void ImageFileCache::write(const QString &address, const Entry &entry, const QByteArray &cacheControl) const {
    if (!QDir().mkpath(dir_))
        return;
    QSaveFile data(pathOf(address, ".bin"));
    QSaveFile meta(pathOf(address, ".meta"));
    // The body is committed first: if a first write stops here, no `.meta` exists and `read` finds
    // nothing.
    if (!data.open(QIODevice::WriteOnly) || data.write(entry.body) != entry.body.size() || !data.commit())
        return;
    // Folds line breaks into spaces, because `read` takes the type from a single line.
    const QByteArray type = entry.contentType.simplified();
    if (meta.open(QIODevice::WriteOnly)) {
        meta.write(QByteArray::number(clock_.nowMs() + keepMs(cacheControl)) + '\n' + type);
        meta.commit();
    }
}

} // namespace kerravo
