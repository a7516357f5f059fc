#pragma once

// The downloaded pictures on disk: each address's bytes and type, kept at
// least 7 days (longer when the answer's "cache-control" max-age says so),
// so a picture shown once is not fetched again after a restart.

#include "runtime/clock.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kerravo {

class ImageFileCache {
public:
    static constexpr qint64 minimumAgeMs = 7LL * 24 * 3600 * 1000;

    struct Entry {
        QByteArray body;
        QByteArray contentType;
    };

    // `dir`: the folder the files live in (made on the first write).
    ImageFileCache(QString dir, Clock &clock);

    // The stored picture of `address` while it is valid; an expired one is removed.
    std::optional<Entry> read(const QString &address) const;
    void write(const QString &address, const Entry &entry, const QByteArray &cacheControl) const;

    // How long an answer is kept: the larger of 7 days and the max-age its
    // "cache-control" names ("no-cache" sets the age to 0; later items win).
    static qint64 keepMs(const QByteArray &cacheControl);

private:
    QString pathOf(const QString &address, const char *suffix) const;
    QString dir_;
    Clock &clock_;
};

} // namespace kerravo
