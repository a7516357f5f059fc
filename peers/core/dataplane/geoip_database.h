#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct MMDB_entry_s;

namespace kerravo::corepeer {

// An autonomous system as the databases of systems give it.
struct AutonomousSystem {
    quint32 number = 0;
    QString organization; // empty when the database names none
    // "AS13335 Cloudflare, Inc.", or "AS13335" without a name.
    QString text() const;
};

// A MaxMind-format database (libmaxminddb) of countries or of autonomous
// systems, read-only once open, so that every event loop may look addresses
// up in it at once. Country entries may be MaxMind's own maps
// ("country"/"iso_code", else "registered_country") or a bare country code or
// list of codes, as the compact country databases write them; system entries
// hold "autonomous_system_number" and "autonomous_system_organization".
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
    // The autonomous system of an address; nothing when it has none.
    std::optional<AutonomousSystem> systemOf(const QHostAddress &address) const;

    // The database files in the core's home.
    static constexpr const char *fileName = "GEOIP.metadb";
    static constexpr const char *systemsFileName = "ASN.mmdb";

private:
    GeoIpDatabase() = default;
    // The entry of an address; false when it has none.
    bool entryOf(const QHostAddress &address, ::MMDB_entry_s &entry) const;
    struct Handle;
    std::unique_ptr<Handle> db_;
};

bool isLanAddress(const QHostAddress &address);

} // namespace kerravo::corepeer
