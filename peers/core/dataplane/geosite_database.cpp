/*
 * Looks up whether a host is in a named domain list of a geosite file, a protocol-buffer message
 * holding many such lists. open() walks the file once and notes only the code, offset and size of
 * each list; the domains are decoded when list() is first asked for a code. build() then turns
 * that one entry into a DomainIndex, and list() keeps the result under a mutex for later calls.
 * The offsets count from the start of the file, so they serve both the bytes kept in memory and a
 * later read from disk.
 */
#include "geosite_database.h"

#include "rule_matcher.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <mutex>

#include <algorithm>

namespace kerravo::corepeer {

namespace {
// Reads the protocol-buffer wire format over bytes that may be anything:
// every length is checked against what is left, and the first bad field
// stops the reader.
class WireReader {
public:
    WireReader(const char *data, qint64 size) : at_(data), end_(data + size) {}

    bool ok() const { return ok_; }
    // A failed reader also counts as at its end, so the loops over next() stop without a check of
    // their own.
    bool atEnd() const { return !ok_ || at_ >= end_; }
    qint64 offsetFrom(const char *start) const { return at_ - start; }

    // Seven bits a byte, lowest first, with the top bit saying that more follow: AC 02 gives 44 +
    // (2 << 7) = 300. Data that stops midway, or a tenth byte that still asks for more, fails the
    // reader.
    quint64 varint() {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= end_)
                break;
            const auto byte = static_cast<unsigned char>(*at_++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        ok_ = false;
        return 0;
    }
    // The next field's number and wire type; false at the end or on a bad key.
    bool next(quint64 &number, int &wire) {
        if (atEnd())
            return false;
        const quint64 key = varint();
        // The low three bits are the wire type and the rest is the field number: key 0x12 is field
        // 2 with wire type 2.
        number = key >> 3;
        wire = static_cast<int>(key & 7);
        return ok_ && number != 0;
    }
    // A length-delimited field's bytes.
    std::pair<const char *, qint64> bytes() {
        const quint64 length = varint();
        // Compared as unsigned against what is left, before the position moves, so a huge length
        // can neither turn negative nor carry the pointer past the end. The result points into the
        // caller's buffer and is valid only as long as that is.
        if (!ok_ || length > quint64(end_ - at_)) {
            ok_ = false;
            return {nullptr, 0};
        }
        const char *start = at_;
        at_ += length;
        return {start, static_cast<qint64>(length)};
    }
    QString text() {
        const auto [data, size] = bytes();
        return ok_ ? QString::fromUtf8(data, size) : QString();
    }
    // Unknown fields must be stepped over by their exact size, or the next key would be read from
    // the middle of a value. A wire type without a case here has no known size and fails the
    // reader.
    void skip(int wire) {
        switch (wire) {
        case 0:
            varint();
            return;
        case 1:
            advance(8);
            return;
        case 2:
            bytes();
            return;
        case 5:
            advance(4);
            return;
        default:
            ok_ = false;
        }
    }

private:
    void advance(qint64 n) {
        // Compares the distance left instead of adding first, so no pointer beyond the buffer is
        // ever formed.
        if (end_ - at_ < n)
            ok_ = false;
        else
            at_ += n;
    }
    const char *at_;
    const char *end_;
    bool ok_ = true;
};

// The message fields of a geosite file.
constexpr quint64 listEntry = 1;   // GeoSiteList.entry
constexpr quint64 siteCode = 1;    // GeoSite.country_code
constexpr quint64 siteDomain = 2;  // GeoSite.domain
constexpr quint64 domainType = 1;  // Domain.type
constexpr quint64 domainValue = 2; // Domain.value
constexpr quint64 domainAttr = 3;  // Domain.attribute
constexpr quint64 attrKey = 1;     // Domain.Attribute.key
enum DomainType { plain = 0, regex = 1, rootDomain = 2, full = 3 };

// Checked before readAll(), which takes the whole file into memory at once.
constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;

// Stops at the first code field, so indexing normally need not decode the domains of a list. The
// upper case matches the form build() looks up.
QString codeOf(const char *data, qint64 size) {
    WireReader r(data, size);
    quint64 number = 0;
    int wire = 0;
    while (r.next(number, wire)) {
        if (number == siteCode && wire == 2)
            return r.text().trimmed().toUpper();
        r.skip(wire);
    }
    return {};
}

struct Domain {
    int type = plain;
    QString value;
    QStringList attributes;
};

// Fields may come in any order. A missing type leaves the default, plain, which is also how the
// format writes a zero: by leaving it out.
bool readDomain(const char *data, qint64 size, Domain &out) {
    WireReader r(data, size);
    quint64 number = 0;
    int wire = 0;
    while (r.next(number, wire)) {
        if (number == domainType && wire == 0) {
            out.type = static_cast<int>(r.varint());
        } else if (number == domainValue && wire == 2) {
            out.value = r.text();
        } else if (number == domainAttr && wire == 2) {
            // An attribute is a message of its own within the domain, so it gets its own reader;
            // only its key is kept, in lower case as build() compares it.
            const auto [attr, attrSize] = r.bytes();
            WireReader a(attr, attrSize);
            quint64 n = 0;
            int w = 0;
            while (a.next(n, w)) {
                if (n == attrKey && w == 2)
                    out.attributes << a.text().toLower();
                else
                    a.skip(w);
            }
        } else {
            r.skip(wire);
        }
    }
    return r.ok();
}
} // namespace

std::shared_ptr<const GeoSiteDatabase> GeoSiteDatabase::open(const QString &path, bool keepFile,
                                                             QString &error) {
    QFile file(path);
    if (!file.exists()) {
        error = QStringLiteral("no geosite data (%1 is missing)").arg(QFileInfo(path).fileName());
        return nullptr;
    }
    if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read").arg(QFileInfo(path).fileName());
        return nullptr;
    }
    std::shared_ptr<GeoSiteDatabase> db(new GeoSiteDatabase);
    db->path_ = path;
    const QByteArray bytes = file.readAll();
    if (!db->index(bytes)) {
        error = QStringLiteral("%1 is not a geosite list").arg(QFileInfo(path).fileName());
        return nullptr;
    }
    // Without the bytes the object holds just the path and the offsets, and build() reads from the
    // file again; the file must then stay as it was when indexed.
    if (keepFile)
        db->bytes_ = bytes;
    return db;
}

bool GeoSiteDatabase::index(const QByteArray &bytes) {
    WireReader r(bytes.constData(), bytes.size());
    quint64 number = 0;
    int wire = 0;
    while (r.next(number, wire)) {
        if (number != listEntry || wire != 2) {
            r.skip(wire);
            continue;
        }
        const auto [entry, size] = r.bytes();
        if (!r.ok())
            break;
        const QString code = codeOf(entry, size);
        // When a code appears twice, the first list is the one used.
        if (!code.isEmpty() && !entries_.contains(code))
            entries_.insert(code, {entry - bytes.constData(), size});
    }
    return r.ok() && !entries_.isEmpty();
}

// Runs the same walk as open(), so it judges the outer lists and their codes; the domains inside
// are not decoded.
QString GeoSiteDatabase::problemOf(const QByteArray &bytes) {
    GeoSiteDatabase db;
    return db.index(bytes) ? QString() : QStringLiteral("not a geosite list");
}

// The key is a code with optional attributes: "google@ads" takes the list GOOGLE and keeps only
// the domains marked ads. Null means that the list is unknown or could not be read.
std::shared_ptr<const DomainIndex> GeoSiteDatabase::build(const QString &key) const {
    QStringList parts = key.split(QLatin1Char('@'));
    const QString code = parts.takeFirst().trimmed().toUpper();
    const auto where = entries_.constFind(code);
    if (where == entries_.cend())
        return nullptr;
    const auto [offset, size] = *where;
    QByteArray entry;
    if (!bytes_.isEmpty()) {
        // No copy is made: the entry looks into bytes_, which outlives this call, and the domain
        // texts are decoded into strings of their own.
        entry = QByteArray::fromRawData(bytes_.constData() + offset, size);
    } else {
        // The low-memory loader keeps only where each list is.
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return nullptr;
        entry = file.read(size);
        // A short read means the file no longer reaches as far as it did when it was indexed.
        if (entry.size() != size)
            return nullptr;
    }
    QStringList wanted;
    for (const QString &attr : parts)
        if (!attr.trimmed().isEmpty())
            wanted << attr.trimmed().toLower();

    auto index = std::make_shared<DomainIndex>();
    WireReader r(entry.constData(), entry.size());
    quint64 number = 0;
    int wire = 0;
    while (r.next(number, wire)) {
        if (number != siteDomain || wire != 2) {
            r.skip(wire);
            continue;
        }
        const auto [data, length] = r.bytes();
        Domain domain;
        // A broken or empty domain is left out and the rest of the list still counts: its whole
        // length was already taken, so the outer reader stands at the next field.
        if (!r.ok() || !readDomain(data, length, domain) || domain.value.isEmpty())
            continue;
        // Several attributes must all be present on a domain; with none wanted, every domain
        // passes.
        if (!std::all_of(wanted.begin(), wanted.end(),
                         [&](const QString &a) { return domain.attributes.contains(a); }))
            continue;
        switch (domain.type) {
        case plain:
            index->addKeyword(domain.value.toLower(), 0);
            break;
        case regex: {
            const QRegularExpression re = boundedRegex(domain.value);
            // An expression that does not compile costs only itself, not the list.
            if (re.isValid())
                index->addRegex(re, 0);
            break;
        }
        case rootDomain:
            index->addSuffix(normalisedHost(domain.value), 0);
            break;
        case full:
            index->addExact(normalisedHost(domain.value), 0);
            break;
        default:
            break;
        }
    }
    return index;
}

std::shared_ptr<const DomainIndex> GeoSiteDatabase::list(const QString &code) const {
    // Held through build() as well, so two callers cannot build the same list at once; the others
    // wait, even for a different code.
    const std::lock_guard lock(mutex_);
    // Rules ask with the code as they keep it, on every connection: that one
    // is found without making a key.
    if (const auto it = built_.constFind(code); it != built_.cend())
        return *it;
    const QString key = code.trimmed().toLower();
    // When the code is already in key form, the look-up above has just missed it, so there is
    // nothing to fetch again.
    auto index = key == code ? nullptr : built_.value(key);
    // contains() tells a stored null from a list never tried: an unknown code is remembered too,
    // and does not lead to another build on each call.
    if (!index && !built_.contains(key)) {
        index = build(key);
        built_.insert(key, index);
    }
    // Stored under the asker's spelling as well: " Google@Ads" and "google@ads" then share one
    // index, and either is found at once next time.
    built_.insert(code, index);
    return index;
}

// Fills the cache ahead of time, so that the decoding, and any file read, does not fall on the
// first match.
void GeoSiteDatabase::prepare(const QStringList &codes) const {
    for (const QString &code : codes)
        list(code);
}

bool GeoSiteDatabase::matches(const QString &code, const QString &host) const {
    const std::shared_ptr<const DomainIndex> found = list(code);
    // The search runs after list() has let go of the mutex, with the shared pointer keeping the
    // index alive. An unknown list matches no host.
    return found && found->contains(host);
}

} // namespace kerravo::corepeer
