#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <memory>

namespace kerravo::corepeer {

// A MaxMind-format country database (libmaxminddb), read-only once open, so
// that every event loop may look addresses up in it at once. Entries may be
// MaxMind's own maps ("country"/"iso_code", else "registered_country") or a
// bare country code or list of codes, as the compact country databases write them.
class GeoIpDatabase {
public:
    // Nothing when the file is missing or not such a database (`error` says why).
    static std::shared_ptr<const GeoIpDatabase> open(const QString &path, QString &error);
    // Why these bytes are no MaxMind-format database (of countries or of
    // autonomous systems) the library can read; empty when they are one.
    static QString problemOf(const QByteArray &bytes);
    ~GeoIpDatabase();

    // The upper-case country codes of an address; empty when it has none.
    QStringList countriesOf(const QHostAddress &address) const;
    // Whether the address is in `code`; "LAN" is every private, loopback and
    // link-local address, with or without a database.
    bool matches(const QHostAddress &address, const QString &code) const;

    // The database file in the core's home.
    static constexpr const char *fileName = "GEOIP.metadb";

private:
    GeoIpDatabase() = default;
    struct Handle;
    std::unique_ptr<Handle> db_;
};

bool isLanAddress(const QHostAddress &address);

} // namespace kerravo::corepeer
