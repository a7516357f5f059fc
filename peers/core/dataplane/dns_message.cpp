#include "dns_message.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace kerravo::corepeer::dns {

namespace {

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

// Reads the name at `pos`, moving `pos` past it. Compression pointers must
// point backwards, so that no chain of them can loop.
std::optional<QString> readName(QByteArrayView b, qsizetype &pos) {
    QByteArray name;
    qsizetype at = pos;
    bool jumped = false;
    int wireLength = 0;
    while (true) {
        if (at >= b.size())
            return std::nullopt;
        const quint8 len = quint8(b[at]);
        if ((len & 0xc0) == 0xc0) {
            if (at + 1 >= b.size())
                return std::nullopt;
            const qsizetype target = ((len & 0x3f) << 8) | quint8(b[at + 1]);
            if (target >= at)
                return std::nullopt;
            if (!jumped)
                pos = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        if (len & 0xc0)
            return std::nullopt;
        if (len == 0) {
            if (!jumped)
                pos = at + 1;
            break;
        }
        wireLength += len + 1;
        if (wireLength > 255 || at + 1 + len > b.size())
            return std::nullopt;
        if (!name.isEmpty())
            name.append('.');
        name.append(b.data() + at + 1, len);
        at += 1 + len;
    }
    return QString::fromUtf8(name).toLower();
}

QByteArray encodeName(const QString &name) {
    QString plain = name;
    if (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    QByteArray out;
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
    return out.size() > 255 ? QByteArray() : out;
}

} // namespace

std::optional<Message> Message::parse(QByteArrayView b) {
    if (b.size() < 12 || b.size() > maxMessageBytes)
        return std::nullopt;
    Message m;
    m.id = read16(b, 0);
    m.flags = read16(b, 2);
    const int qd = read16(b, 4);
    const int an = read16(b, 6);
    qsizetype pos = 12;
    for (int i = 0; i < qd; ++i) {
        auto name = readName(b, pos);
        if (!name || pos + 4 > b.size())
            return std::nullopt;
        m.questions.push_back({*name, read16(b, pos), read16(b, pos + 2)});
        pos += 4;
    }
    m.questionBytes = b.sliced(12, pos - 12).toByteArray();
    for (int i = 0; i < an; ++i) {
        auto name = readName(b, pos);
        if (!name || pos + 10 > b.size())
            return std::nullopt;
        Record r;
        r.name = *name;
        r.type = read16(b, pos);
        r.ttl = read32(b, pos + 4);
        const int len = read16(b, pos + 8);
        pos += 10;
        if (pos + len > b.size())
            return std::nullopt;
        r.data = b.sliced(pos, len).toByteArray();
        pos += len;
        m.answers.push_back(std::move(r));
    }
    // Authority and additional records are not read.
    return m;
}

std::vector<QHostAddress> Message::addresses() const {
    std::vector<QHostAddress> out;
    for (const Record &r : answers) {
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

quint32 Message::minTtl() const {
    quint32 ttl = std::numeric_limits<quint32>::max();
    bool any = false;
    for (const Record &r : answers) {
        ttl = std::min(ttl, r.ttl);
        any = true;
    }
    return any ? ttl : 0;
}

QByteArray buildQuery(quint16 id, const QString &name, quint16 type) {
    const QByteArray encoded = encodeName(name);
    if (encoded.isEmpty())
        return {};
    QByteArray out;
    put16(out, id);
    put16(out, 0x0100); // recursion desired
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out.append(encoded);
    put16(out, type);
    put16(out, classIn);
    return out;
}

QByteArray buildAnswer(const Message &query, int rcode, const std::vector<QHostAddress> &addresses,
                       quint32 ttl) {
    const quint16 type = query.questions.empty() ? 0 : query.questions.front().type;
    QByteArray records;
    int count = 0;
    for (const QHostAddress &a : addresses) {
        if (std::size_t(count) >= maxAnswerRecords)
            break;
        const bool v4 = a.protocol() == QAbstractSocket::IPv4Protocol;
        if ((type == typeA && !v4) || (type == typeAaaa && v4) || (type != typeA && type != typeAaaa))
            continue;
        put16(records, 0xc00c); // the question's name
        put16(records, type);
        put16(records, classIn);
        put32(records, ttl);
        if (v4) {
            put16(records, 4);
            put32(records, a.toIPv4Address());
        } else {
            put16(records, 16);
            const Q_IPV6ADDR raw = a.toIPv6Address();
            records.append(reinterpret_cast<const char *>(raw.c), 16);
        }
        ++count;
    }
    QByteArray out;
    put16(out, query.id);
    // Response, the query's opcode and recursion wish, recursion available.
    put16(out, quint16(0x8000 | (query.flags & 0x7900) | 0x0080 | (rcode & 0xf)));
    put16(out, query.questions.empty() ? 0 : 1);
    put16(out, quint16(count));
    put16(out, 0);
    put16(out, 0);
    out.append(query.questionBytes);
    out.append(records);
    return out;
}

QByteArray withId(QByteArray message, quint16 id) {
    if (message.size() >= 2) {
        message[0] = char(id >> 8);
        message[1] = char(id & 0xff);
    }
    return message;
}

} // namespace kerravo::corepeer::dns
