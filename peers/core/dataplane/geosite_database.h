#pragma once

#include "rule_index.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>

#include <memory>
#include <utility>

namespace kerravo::corepeer {

// The domain lists of a geosite file (a GeoSiteList protocol-buffer message:
// lists by code, each domain plain (a keyword), a regular expression, a root
// domain (it and the names below it) or a full name, with attributes). The
// file is read once and its lists found; a list is indexed the first time it
// is asked for ("cn", or "google@ads" for the domains with that attribute),
// and kept. With `keepFile` the file's bytes stay in memory for that;
// without, a list is read again from the file when it is first asked for
// (the low-memory loader). Safe to use from any thread.
class GeoSiteDatabase {
public:
    // Nothing when the file is missing or not such a list (`error` says why).
    static std::shared_ptr<const GeoSiteDatabase> open(const QString &path, bool keepFile, QString &error);
    // Why these bytes are no geosite list; empty when they are one.
    static QString problemOf(const QByteArray &bytes);

    // Whether `host` (as normalisedHost gives it) is in the list `code`;
    // false for a list the file does not hold.
    bool matches(const QString &code, const QString &host) const;
    // The list, indexed; nothing for a code the file does not hold.
    std::shared_ptr<const DomainIndex> list(const QString &code) const;
    // Indexes these lists now, so that no connection waits for them.
    void prepare(const QStringList &codes) const;
    QStringList codes() const { return entries_.keys(); }

    // The file in the core's home, as the client downloads it.
    static constexpr const char *fileName = "GEOSITE.dat";

private:
    GeoSiteDatabase() = default;
    std::shared_ptr<const DomainIndex> build(const QString &code) const;
    // Finds the lists in the file's bytes; false when they are no such list.
    bool index(const QByteArray &bytes);

    QString path_;
    QByteArray bytes_;                                  // the whole file, when kept
    QHash<QString, std::pair<qint64, qint64>> entries_; // upper-case code: where its list is
    mutable std::mutex mutex_;
    mutable QHash<QString, std::shared_ptr<const DomainIndex>> built_;
};

} // namespace kerravo::corepeer
