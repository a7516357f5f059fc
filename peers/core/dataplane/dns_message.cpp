/*
 * Turns DNS messages from bytes into Message values and back. Reading expands every compressed
 * name it knows the place of into its whole wire form, so a record can be cached, filtered or
 * moved without the message it came from; writing compresses names again against what the same
 * message already holds. The builders of queries and answers fill a Message and pass through the
 * same encoder, so header counts, the OPT record and the size limit are handled in one place.
 * Nothing is shared between calls, and failure comes back as an empty optional or empty bytes.
 */
#include "dns_message.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace kerravo::corepeer::dns {

namespace {

// The bytes are in network order, so 0x12 0x34 reads as 0x1234. The casts to quint8 keep a byte
// such as 0xff from being sign-extended where char is signed. No bounds are checked: the caller
// makes sure that `at + 1` lies inside the view.
quint16 read16(QByteArrayView b, qsizetype at) {
    return static_cast<quint16>((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
quint32 read32(QByteArrayView b, qsizetype at) {
    return (quint32(read16(b, at)) << 16) | read16(b, at + 2);
}
void put16(QByteArray &out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}
void put32(QByteArray &out, quint32 v) {
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}
// Overwrites two bytes that are already there, for a length that is known only after what it
// measures has been written.
void set16(QByteArray &out, qsizetype at, quint16 v) {
    out[at] = char(v >> 8);
    out[at + 1] = char(v & 0xff);
}

// Reads the name at `pos` into its uncompressed wire form, moving `pos` past
// it. Compression pointers must point backwards, so that no chain of them can
// loop.
std::optional<QByteArray> readName(QByteArrayView b, qsizetype &pos) {
    // `at` walks the labels wherever pointers lead, while `pos` is moved just once: past the first
    // pointer, or past the final zero byte when there was none. On failure `pos` stays where it
    // was.
    QByteArray wire;
    qsizetype at = pos;
    bool jumped = false;
    while (true) {
        if (at >= b.size())
            return std::nullopt;
        const quint8 len = quint8(b[at]);
        // Two high bits set mark a pointer, whose other 14 bits are an offset from the start of
        // the message: 0xc0 0x0c leads to byte 12, the first after the header. So `b` must begin
        // at the message's first byte.
        if ((len & 0xc0) == 0xc0) {
            if (at + 1 >= b.size())
                return std::nullopt;
            const qsizetype target = ((len & 0x3f) << 8) | quint8(b[at + 1]);
            // Pointers straight to pointers go down at each step and so come to an end. A pointer
            // can still lead back to labels that run into it again; then each round adds at least
            // one label, and the 255-byte limit below ends the reading.
            if (target >= at)
                return std::nullopt;
            if (!jumped)
                pos = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        // The prefixes 01 and 10 are refused, so from here on a label is at most 63 bytes long.
        if (len & 0xc0)
            return std::nullopt;
        if (len == 0) {
            if (!jumped)
                pos = at + 1;
            wire.append('\0');
            break;
        }
        // The 2 counts this label's length byte and the zero byte that ends the name. With 190
        // bytes collected, a label of 63 makes exactly 255 and passes; one of 64 bytes in total
        // more would not.
        if (wire.size() + len + 2 > 255 || at + 1 + len > b.size())
            return std::nullopt;
        wire.append(b.data() + at, len + 1);
        at += 1 + len;
    }
    return wire;
}

// Where the data of a type holds names that a message may compress: the
// bytes before the first name, how many names follow, the bytes after them.
struct NameLayout {
    int before = 0;
    int names = 0;
    int after = 0;
    bool compressible = false; // names a writer may compress (RFC 1035's own types)
};
// Types without an entry have their data copied as opaque bytes in both directions. For the later
// types (RP, AFSDB, SRV) names are still expanded when they come in compressed, but are written
// whole.
std::optional<NameLayout> layoutOf(quint16 type) {
    switch (type) {
    case typeNs:
    case 3: // MD
    case 4: // MF
    case typeCname:
    case 7: // MB
    case 8: // MG
    case 9: // MR
    case typePtr:
        return NameLayout{0, 1, 0, true};
    // The 20 bytes after the two names are the SOA's five 32-bit numbers: serial, refresh, retry,
    // expire and minimum.
    case typeSoa:
        return NameLayout{0, 2, 20, true};
    case 14: // MINFO
        return NameLayout{0, 2, 0, true};
    case typeMx:
        return NameLayout{2, 1, 0, true};
    case 17: // RP
        return NameLayout{0, 2, 0, false};
    case 18: // AFSDB
        return NameLayout{2, 1, 0, false};
    case typeSrv:
        return NameLayout{6, 1, 0, false};
    default:
        return std::nullopt;
    }
}

// The data of a record read at `pos` (of `len` bytes), its names written out.
std::optional<QByteArray> readData(QByteArrayView b, qsizetype pos, int len, quint16 type) {
    const auto layout = layoutOf(type);
    if (!layout)
        return b.sliced(pos, len).toByteArray();
    // The view given to readName is cut at the end of this record's data, so a name cannot run
    // into the next record. It still starts at byte 0 of the message, so pointers to earlier names
    // keep working.
    const qsizetype end = pos + len;
    if (pos + layout->before > end)
        return std::nullopt;
    QByteArray out = b.sliced(pos, layout->before).toByteArray();
    qsizetype at = pos + layout->before;
    for (int i = 0; i < layout->names; ++i) {
        auto name = readName(b.first(end), at);
        if (!name)
            return std::nullopt;
        out.append(*name);
    }
    // The names and fixed bytes must fill the stated length exactly; a shorter or longer record is
    // refused, not padded or cut.
    if (at + layout->after != end)
        return std::nullopt;
    out.append(b.sliced(at, layout->after).toByteArray());
    return out;
}

std::optional<Record> readRecord(QByteArrayView b, qsizetype &pos) {
    // readName has already moved `pos` past the owner, so the ten bytes asked for are the fixed
    // part: type 2, class 2, TTL 4, data length 2.
    auto owner = readName(b, pos);
    if (!owner || pos + 10 > b.size())
        return std::nullopt;
    Record r;
    r.owner = std::move(*owner);
    r.name = nameText(r.owner);
    r.type = read16(b, pos);
    r.klass = read16(b, pos + 2);
    r.ttl = read32(b, pos + 4);
    const int len = read16(b, pos + 8);
    pos += 10;
    if (pos + len > b.size())
        return std::nullopt;
    auto data = readData(b, pos, len, r.type);
    if (!data)
        return std::nullopt;
    r.data = std::move(*data);
    // Moves on by the length given on the wire. r.data may be longer than that once its names are
    // expanded.
    pos += len;
    return r;
}

// Writes names with compression pointers to the suffixes written before
// (matched byte for byte, so that every letter's case stays as it was).
class Writer {
public:
    // Holds the message from its first header byte, since compression offsets are taken from this
    // array's size. Fixed fields are appended to it directly between names and records.
    QByteArray out;

    void name(const QByteArray &wire, bool compress = true) {
        qsizetype at = 0;
        while (at < wire.size() && wire[at] != '\0') {
            const QByteArray suffix = wire.mid(at);
            if (compress) {
                if (const auto it = offsets_.constFind(suffix); it != offsets_.constEnd()) {
                    put16(out, quint16(0xc000 | *it));
                    return;
                }
                // A pointer has 14 bits for its offset, so suffixes that start further on are
                // written but not remembered. Names written without compression are not remembered
                // either.
                if (out.size() < 0x3fff)
                    offsets_.insert(suffix, int(out.size()));
            }
            const int len = quint8(wire[at]);
            out.append(wire.mid(at, len + 1));
            at += len + 1;
        }
        out.append('\0');
    }

    void record(const Record &r) {
        name(r.owner);
        put16(out, r.type);
        put16(out, r.klass);
        put32(out, r.ttl);
        // Compression changes the data's length, so a zero holds the place until the data has been
        // written.
        const qsizetype lengthAt = out.size();
        put16(out, 0);
        const auto layout = layoutOf(r.type);
        bool written = false;
        if (layout) {
            // Data read by this parser holds its names whole; anything else
            // that does not split into them is written as it is.
            QByteArrayView d(r.data);
            if (d.size() >= layout->before) {
                QByteArray names;
                qsizetype at = layout->before;
                std::vector<QByteArray> parts;
                bool ok = true;
                for (int i = 0; i < layout->names && ok; ++i) {
                    qsizetype p = at;
                    auto n = readName(d, p);
                    // A name that takes as many bytes as its expanded form held no pointer. One
                    // with a pointer would count its offset from the start of the data, which
                    // means nothing in the new message.
                    ok = n && p - at == n->size(); // no pointers inside
                    if (ok) {
                        parts.push_back(*n);
                        at = p;
                    }
                }
                // The names are collected first and `out` is touched only once the whole split has
                // worked, so the fallback below does not follow half-written data.
                if (ok && at + layout->after == d.size()) {
                    out.append(r.data.left(layout->before));
                    for (const QByteArray &n : parts)
                        name(n, layout->compressible);
                    out.append(r.data.mid(at));
                    written = true;
                }
            }
        }
        if (!written)
            out.append(r.data);
        // The 2 taken off is the length field itself, which the record's length does not count.
        set16(out, lengthAt, quint16(out.size() - lengthAt - 2));
    }

private:
    QHash<QByteArray, int> offsets_;
};

// Writes the header, the questions, the chosen records and last the OPT record. Questions and OPT
// are kept even when `withRecords` is false, so a truncated answer still shows what was asked and
// the EDNS terms.
QByteArray encodeSections(const Message &m, bool withRecords, bool withAdditional, bool truncated) {
    Writer w;
    put16(w.out, m.id);
    quint16 flags = m.flags;
    if (truncated)
        flags |= flagTruncated;
    const bool opt = m.edns.has_value();
    // The full code has 12 bits: the low four go in the header, the high eight in the OPT record.
    // Code 16 is thus 0 in the header and 1 in extendedRcode.
    const int rcode = m.rcode() | (opt ? m.edns->extendedRcode << 4 : 0);
    flags = quint16((flags & 0xfff0) | (rcode & 0xf));
    put16(w.out, flags);
    put16(w.out, quint16(m.questions.size()));
    put16(w.out, quint16(withRecords ? m.answers.size() : 0));
    put16(w.out, quint16(withRecords ? m.authority.size() : 0));
    // The count has to agree with what is written below; OPT counts as an additional record even
    // when the others are left out.
    put16(w.out, quint16((withRecords && withAdditional ? m.additional.size() : 0) + (opt ? 1 : 0)));
    for (const Question &q : m.questions) {
        // The wire form is used when there is one, because it keeps the letter case of the
        // question; the text is encoded only for a question without it.
        w.name(q.owner.isEmpty() ? nameWire(q.name) : q.owner);
        put16(w.out, q.type);
        put16(w.out, q.klass);
    }
    if (withRecords) {
        for (const Record &r : m.answers)
            w.record(r);
        for (const Record &r : m.authority)
            w.record(r);
        if (withAdditional)
            for (const Record &r : m.additional)
                w.record(r);
    }
    // OPT reuses the fields of an ordinary record: root as owner, the UDP size as class, and the
    // TTL for the high code bits, version and DNSSEC flag. Extended code 1, version 0 and the flag
    // set give 0x01008000. The final zero is the length of its empty data.
    if (opt) {
        w.out.append('\0');
        put16(w.out, typeOpt);
        put16(w.out, m.edns->udpSize);
        put32(w.out, (quint32(m.edns->extendedRcode) << 24) | (quint32(m.edns->version) << 16) |
                         (m.edns->dnssecOk ? 0x8000u : 0u));
        put16(w.out, 0);
    }
    return w.out;
}

} // namespace

// Reads the sections in wire order, since each starts where the one before it ended. One
// unreadable name or record refuses the whole message, so a caller does not get a partial one.
std::optional<Message> Message::parse(QByteArrayView b) {
    if (b.size() < 12 || b.size() > maxMessageBytes)
        return std::nullopt;
    Message m;
    m.id = read16(b, 0);
    m.flags = read16(b, 2);
    const int qd = read16(b, 4);
    // These are claims of the sender, and nothing is reserved from them: a count that is too high
    // fails at the first record that is not there.
    const int counts[3] = {read16(b, 6), read16(b, 8), read16(b, 10)};
    qsizetype pos = 12;
    for (int i = 0; i < qd; ++i) {
        auto owner = readName(b, pos);
        if (!owner || pos + 4 > b.size())
            return std::nullopt;
        Question q;
        q.name = nameText(*owner);
        q.owner = std::move(*owner);
        q.type = read16(b, pos);
        q.klass = read16(b, pos + 2);
        m.questions.push_back(std::move(q));
        pos += 4;
    }
    m.questionBytes = b.sliced(12, pos - 12).toByteArray();
    std::vector<Record> *sections[3] = {&m.answers, &m.authority, &m.additional};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < counts[s]; ++i) {
            auto r = readRecord(b, pos);
            if (!r)
                return std::nullopt;
            // OPT is lifted out into `edns` and not kept among the additional records;
            // encodeSections writes it anew, so keeping it would send it twice.
            if (r->type == typeOpt) {
                // One OPT record, with the root as its name, in the additional section.
                if (s != 2 || m.edns || r->owner != QByteArray(1, '\0'))
                    return std::nullopt;
                Edns e;
                e.udpSize = r->klass;
                e.extendedRcode = quint8(r->ttl >> 24);
                e.version = quint8((r->ttl >> 16) & 0xff);
                e.dnssecOk = r->ttl & 0x8000;
                m.edns = e;
                continue;
            }
            sections[s]->push_back(std::move(*r));
        }
    if (pos != b.size())
        return std::nullopt; // bytes past the records
    return m;
}

std::vector<QHostAddress> Message::addresses() const {
    std::vector<QHostAddress> out;
    for (const Record &r : answers) {
        // The size is checked along with the type, because read32 and the copy below do not check
        // it. Other records are passed over, and owners are not compared here: a caller that
        // follows aliases filters first.
        if (r.type == typeA && r.data.size() == 4) {
            out.emplace_back(read32(r.data, 0));
        } else if (r.type == typeAaaa && r.data.size() == 16) {
            Q_IPV6ADDR raw;
            std::copy_n(r.data.constData(), 16, reinterpret_cast<char *>(raw.c));
            out.emplace_back(raw);
        }
    }
    return out;
}

// The maximum serves as the start for std::min and does not get out: with no answers the result is
// 0.
quint32 Message::minTtl() const {
    quint32 ttl = std::numeric_limits<quint32>::max();
    bool any = false;
    for (const Record &r : answers) {
        ttl = std::min(ttl, r.ttl);
        any = true;
    }
    return any ? ttl : 0;
}

// Each attempt is encoded from the start, as compression offsets depend on everything written
// before them. Leaving out additional records does not set TC; leaving out the answers does. The
// last form is returned without comparing it to `limit`.
QByteArray encode(const Message &m, int limit) {
    QByteArray full = encodeSections(m, true, true, false);
    if (full.size() <= limit)
        return full;
    QByteArray lean = encodeSections(m, true, false, false);
    if (lean.size() <= limit)
        return lean;
    return encodeSections(m, false, false, true);
}

QByteArray nameWire(const QString &name) {
    QString plain = name;
    if (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    QByteArray out;
    // The root (empty text or a single dot) is one zero byte, while failure is an empty array, so
    // isEmpty() tells the two apart.
    if (plain.isEmpty()) {
        out.append('\0');
        return out;
    }
    const QByteArray ace = QUrl::toAce(plain);
    if (ace.isEmpty())
        return {};
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return {};
        out.append(char(label.size()));
        out.append(label);
    }
    out.append('\0');
    // The limit includes length bytes and the final zero: example.com takes 1 + 7 + 1 + 3 + 1 = 13
    // bytes.
    return out.size() > 255 ? QByteArray() : out;
}

// Stops at the zero byte or at a label that runs past the end, so it gives what it could read and
// does not fail. The root gives an empty text. Lower case is what lets names be compared with ==
// elsewhere.
QString nameText(QByteArrayView wire) {
    QByteArray text;
    qsizetype at = 0;
    while (at < wire.size()) {
        const int len = quint8(wire[at]);
        if (len == 0 || at + 1 + len > wire.size())
            break;
        if (!text.isEmpty())
            text.append('.');
        text.append(wire.data() + at + 1, len);
        at += 1 + len;
    }
    return QString::fromUtf8(text).toLower();
}

QByteArray buildQuery(quint16 id, const QString &name, quint16 type, bool edns) {
    const QByteArray encoded = nameWire(name);
    if (encoded.isEmpty())
        return {};
    Message m;
    m.id = id;
    m.flags = flagRecursionDesired;
    // The text is taken back from the encoded name, so an international name is held in its ASCII
    // form, as it will be in the answer.
    m.questions.push_back({nameText(encoded), encoded, type, classIn});
    if (edns) {
        Edns e;
        e.udpSize = ednsUdpBytes;
        m.edns = e;
    }
    return encode(m);
}

// The address decides the type: whatever is not IPv4 is written as AAAA with 16 bytes. The class
// stays at its default, the internet class.
Record addressRecord(const QByteArray &owner, const QHostAddress &address, quint32 ttl) {
    Record r;
    r.owner = owner;
    r.name = nameText(owner);
    r.ttl = ttl;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        r.type = typeA;
        put32(r.data, address.toIPv4Address());
    } else {
        r.type = typeAaaa;
        const Q_IPV6ADDR raw = address.toIPv6Address();
        r.data.append(reinterpret_cast<const char *>(raw.c), 16);
    }
    return r;
}

Record nameRecord(const QByteArray &owner, quint16 type, const QString &target, quint32 ttl) {
    Record r;
    r.owner = owner;
    r.name = nameText(owner);
    r.type = type;
    r.ttl = ttl;
    r.data = nameWire(target);
    return r;
}

// Addresses of the other family are left out, so an AAAA question with only IPv4 addresses gets an
// answer without records, not a failure. Encoding uses the default limit, not a UDP size.
QByteArray buildAnswer(const Message &query, int rcode, const std::vector<QHostAddress> &addresses,
                       quint32 ttl) {
    Message m;
    m.id = query.id;
    // Response, the query's opcode and recursion wish, recursion available.
    m.flags = quint16(flagResponse | (query.flags & 0x7900) | flagRecursionAvailable | (rcode & 0xf));
    if (!query.questions.empty()) {
        const Question &q = query.questions.front();
        m.questions.push_back(q);
        for (const QHostAddress &a : addresses) {
            const bool v4 = a.protocol() == QAbstractSocket::IPv4Protocol;
            if ((q.type == typeA && v4) || (q.type == typeAaaa && !v4))
                m.answers.push_back(addressRecord(q.owner, a, ttl));
        }
    }
    return encode(m);
}

// Works on its own copy of the message; one too short to hold an id comes back unchanged.
QByteArray withId(QByteArray message, quint16 id) {
    if (message.size() >= 2) {
        message[0] = char(id >> 8);
        message[1] = char(id & 0xff);
    }
    return message;
}

QString reverseName(const QHostAddress &address) {
    QStringList parts;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v = address.toIPv4Address();
        for (int i = 0; i < 4; ++i)
            parts << QString::number((v >> (8 * i)) & 0xff);
        return parts.join(QLatin1Char('.')) + QStringLiteral(".in-addr.arpa");
    }
    const Q_IPV6ADDR raw = address.toIPv6Address();
    // Goes from the last byte to the first, the low half before the high: a final byte 0x1f gives
    // "f", then "1".
    for (int i = 15; i >= 0; --i) {
        parts << QString::number(raw.c[i] & 0xf, 16) << QString::number(raw.c[i] >> 4, 16);
    }
    return parts.join(QLatin1Char('.')) + QStringLiteral(".ip6.arpa");
}

// Expects the name in lower case without a final dot. The label counts are the address parts plus
// two for the suffix: 4 + 2 and 32 + 2, so a name for only part of an address is not taken.
std::optional<QHostAddress> addressOfReverse(const QString &name) {
    const QStringList labels = name.split(QLatin1Char('.'));
    if (name.endsWith(QLatin1String(".in-addr.arpa")) && labels.size() == 6) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i) {
            bool ok = false;
            const uint octet = labels[i].toUInt(&ok);
            // A leading zero is refused ("01", but not "0"), so each address has one spelling.
            if (!ok || octet > 255 || labels[i].size() > 3 || (labels[i].size() > 1 && labels[i][0] == '0'))
                return std::nullopt;
            v = (v << 8) | octet;
        }
        return QHostAddress(v);
    }
    if (name.endsWith(QLatin1String(".ip6.arpa")) && labels.size() == 34) {
        Q_IPV6ADDR raw;
        for (int i = 0; i < 32; ++i) {
            bool ok = false;
            const uint nibble = labels[i].toUInt(&ok, 16);
            if (!ok || labels[i].size() != 1)
                return std::nullopt;
            // Two labels fill one byte, from the last byte on: 0 and 1 go to byte 15, 30 and 31 to
            // byte 0. The even one comes first and must assign, because `raw` starts without set
            // values; the odd one then adds the high half.
            quint8 &byte = raw.c[15 - i / 2];
            byte = i % 2 == 0 ? quint8(nibble) : quint8(byte | (nibble << 4));
        }
        return QHostAddress(raw);
    }
    return std::nullopt;
}

QByteArray withoutAddressHints(const QByteArray &data) {
    constexpr quint16 ipv4hint = 4, ipv6hint = 6;
    QByteArrayView d(data);
    if (d.size() < 3)
        return data;
    // Two bytes of priority come before the target name. The target must stand uncompressed, as a
    // pointer cannot be followed from the data alone.
    qsizetype pos = 2;
    const auto target = readName(d, pos);
    if (!target || pos - 2 != target->size())
        return data;
    QByteArray out = data.left(pos);
    while (pos < d.size()) {
        // Each parameter is a 2-byte key, a 2-byte length and the value; an ipv4hint with two
        // addresses thus drops 4 + 8 = 12 bytes. A parameter that does not fit returns the input
        // whole, not what was collected so far.
        if (pos + 4 > d.size())
            return data;
        const quint16 key = read16(d, pos);
        const int len = read16(d, pos + 2);
        if (pos + 4 + len > d.size())
            return data;
        if (key != ipv4hint && key != ipv6hint)
            out.append(data.mid(pos, 4 + len));
        pos += 4 + len;
    }
    return out;
}

} // namespace kerravo::corepeer::dns
