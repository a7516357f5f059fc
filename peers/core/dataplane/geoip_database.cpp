/*
 * Finds the countries or the autonomous system of an IP address in a MaxMind-format database
 * mapped from its file. open() gives out either a finished const object or an error text. The
 * look-ups then go through entryOf(), which turns the address into a socket address and finds its
 * record; countriesOf() and systemOf() read their values out of that record. matches() answers the
 * LAN code from a fixed list of ranges and everything else through countriesOf(). problemOf()
 * tests raw bytes by opening a temporary copy and trying look-ups in it.
 */
#include "geoip_database.h"

#include <maxminddb.h>

#include <QFileInfo>
#include <QTemporaryFile>

#include <cstring>
#include <netinet/in.h>
#include <vector>

namespace kerravo::corepeer {

// Keeps the library's struct out of the header. MMDB_close() may run only on a database that
// MMDB_open() opened, so the destructor goes by the flag, which open() sets after success.
struct GeoIpDatabase::Handle {
    MMDB_s mmdb{};
    bool open = false;
    ~Handle() {
        if (open)
            MMDB_close(&mmdb);
    }
};

namespace {
QString text(const MMDB_entry_data_s &data) {
    if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    // Strings in the database carry a length and no closing zero, so the size has to be passed.
    // Upper case here is what lets matches() compare codes directly.
    return QString::fromUtf8(data.utf8_string, int(data.data_size)).toUpper();
}
} // namespace

bool isLanAddress(const QHostAddress &address) {
    QHostAddress ip = address;
    bool mapped = false;
    const quint32 v4 = ip.toIPv4Address(&mapped);
    if (mapped)
        ip = QHostAddress(v4);
    static const std::vector<std::pair<QHostAddress, int>> ranges = [] {
        std::vector<std::pair<QHostAddress, int>> out;
        for (const char *range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
                                  "127.0.0.0/8", "169.254.0.0/16", "fc00::/7", "fe80::/10", "::1/128"})
            out.push_back(QHostAddress::parseSubnet(QString::fromLatin1(range)));
        return out;
    }();
    for (const auto &range : ranges)
        if (ip.isInSubnet(range))
            return true;
    return false;
}

std::shared_ptr<const GeoIpDatabase> GeoIpDatabase::open(const QString &path, QString &error) {
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("no database file %1").arg(path);
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<GeoIpDatabase> db(new GeoIpDatabase);
    db->db_ = std::make_unique<Handle>();
    const QByteArray file = path.toLocal8Bit();
    const int status = MMDB_open(file.constData(), MMDB_MODE_MMAP, &db->db_->mmdb);
    if (status != MMDB_SUCCESS) {
        error = QStringLiteral("database %1 cannot be read: %2")
                    .arg(path, QString::fromUtf8(MMDB_strerror(status)));
        return nullptr;
    }
    // Set only now: on the failure path above the handle is destroyed with the flag still false,
    // and nothing is closed.
    db->db_->open = true;
    return db;
}

QString GeoIpDatabase::problemOf(const QByteArray &bytes) {
    // The library reads databases from files only.
    QTemporaryFile file;
    // The flush matters: the library opens the file by its name and would not see bytes still in
    // Qt's write buffer.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("cannot be checked: %1").arg(file.errorString());
    QString error;
    // Declared after the temporary file, so it is destroyed first and the mapping is gone before
    // the file is removed.
    const auto db = open(file.fileName(), error);
    if (!db)
        return QStringLiteral("not a MaxMind database: %1")
            .arg(error.mid(error.lastIndexOf(QLatin1String(": ")) + 2));
    // A look-up walks the search tree down to its data section (an IPv4
    // database holds no IPv6 addresses to look up).
    int status = 0, resolving = 0;
    for (const char *address : {"1.1.1.1", "2400::1"}) {
        if (db->db_->mmdb.metadata.ip_version == 4 && std::strchr(address, ':'))
            continue;
        MMDB_lookup_result_s result = MMDB_lookup_string(&db->db_->mmdb, address, &resolving, &status);
        MMDB_entry_data_list_s *list = nullptr;
        // An address without a record is no failure; one with a record has its whole data decoded,
        // which brings out a damaged data section.
        if (status == MMDB_SUCCESS && result.found_entry)
            status = MMDB_get_entry_data_list(&result.entry, &list);
        MMDB_free_entry_data_list(list);
        if (status != MMDB_SUCCESS)
            return QStringLiteral("not a MaxMind database: %1").arg(QString::fromUtf8(MMDB_strerror(status)));
    }
    return {};
}

// Defined here because the unique_ptr needs the complete Handle to delete it, and the header only
// declares that type.
GeoIpDatabase::~GeoIpDatabase() = default;

bool GeoIpDatabase::entryOf(const QHostAddress &address, MMDB_entry_s &entry) const {
    if (address.isNull())
        return false;
    sockaddr_storage storage{};
    QHostAddress ip = address;
    bool mapped = false;
    const quint32 v4 = ip.toIPv4Address(&mapped);
    // Plain and mapped IPv4 addresses both go in as AF_INET, so a mapped one can also be found in
    // a database that holds IPv4 only.
    if (ip.protocol() == QAbstractSocket::IPv4Protocol || mapped) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(v4);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = ip.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
    }
    int error = 0;
    const MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(&db_->mmdb, reinterpret_cast<const sockaddr *>(&storage), &error);
    // A real IPv6 address asked of an IPv4 database comes back as an error, and so counts as
    // having no entry.
    if (error != MMDB_SUCCESS || !result.found_entry)
        return false;
    // The entry is a position inside the open database, not a copy of its data, so it is of use
    // only while this object lives.
    entry = result.entry;
    return true;
}

QStringList GeoIpDatabase::countriesOf(const QHostAddress &address) const {
    QStringList out;
    MMDB_entry_s entry{};
    if (!entryOf(address, entry))
        return out;

    MMDB_entry_data_s data{};
    for (const char *map : {"country", "registered_country"})
        if (MMDB_get_value(&entry, &data, map, "iso_code", nullptr) == MMDB_SUCCESS) {
            // The first map with a usable code wins, so the registered country is a fallback and
            // never a second answer.
            if (const QString code = text(data); !code.isEmpty()) {
                out << code;
                return out;
            }
        }
    // Compact databases: the entry is a code, or a list of codes.
    MMDB_entry_data_list_s *list = nullptr;
    if (MMDB_get_entry_data_list(&entry, &list) != MMDB_SUCCESS || !list)
        return out;
    if (list->entry_data.type == MMDB_DATA_TYPE_UTF8_STRING) {
        out << text(list->entry_data);
    } else if (list->entry_data.type == MMDB_DATA_TYPE_ARRAY) {
        // The library gives a flat chain whose first item is the array itself, so the codes start
        // at the next one: an array of "cn" and "hk" gives CN and HK. Items that are not text come
        // back empty and are left out.
        for (MMDB_entry_data_list_s *item = list->next; item; item = item->next)
            if (const QString code = text(item->entry_data); !code.isEmpty())
                out << code;
    }
    MMDB_free_entry_data_list(list);
    return out;
}

bool GeoIpDatabase::matches(const QHostAddress &address, const QString &code) const {
    // Handled before any look-up, so the answer does not depend on what the database holds.
    if (code.compare(QLatin1String("LAN"), Qt::CaseInsensitive) == 0)
        return isLanAddress(address);
    return countriesOf(address).contains(code.toUpper());
}

std::optional<AutonomousSystem> GeoIpDatabase::systemOf(const QHostAddress &address) const {
    MMDB_entry_s entry{};
    if (!entryOf(address, entry))
        return std::nullopt;
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS || !data.has_data)
        return std::nullopt;
    AutonomousSystem system;
    switch (data.type) {
    case MMDB_DATA_TYPE_UINT32:
        system.number = data.uint32;
        break;
    case MMDB_DATA_TYPE_UINT16:
        system.number = data.uint16;
        break;
    case MMDB_DATA_TYPE_UINT64:
        // A number too wide for 32 bits is refused, not cut: 4294967297 would otherwise turn into
        // AS1.
        if (data.uint64 > 0xffffffffULL)
            return std::nullopt;
        system.number = static_cast<quint32>(data.uint64);
        break;
    default:
        return std::nullopt;
    }
    if (system.number == 0)
        return std::nullopt;
    // The name is optional: without one the number is still returned, and organization stays
    // empty.
    if (MMDB_get_value(&entry, &data, "autonomous_system_organization", nullptr) == MMDB_SUCCESS &&
        data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING)
        system.organization = QString::fromUtf8(data.utf8_string, int(data.data_size));
    return system;
}

QString AutonomousSystem::text() const {
    const QString as = QStringLiteral("AS%1").arg(number);
    return organization.isEmpty() ? as : as + QLatin1Char(' ') + organization;
}

} // namespace kerravo::corepeer
