#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <optional>
#include <vector>

namespace kerravo::corepeer {

// DNS messages on the wire (RFC 1035, with EDNS of RFC 6891): what the
// resolver sends, what its upstreams answer and what the listener is asked.
// Every message is outside input: a name that loops, runs past the end or
// breaks the length limits makes the whole message unreadable.
namespace dns {

constexpr quint16 typeA = 1;
constexpr quint16 typeNs = 2;
constexpr quint16 typeCname = 5;
constexpr quint16 typeSoa = 6;
constexpr quint16 typePtr = 12;
constexpr quint16 typeHinfo = 13;
constexpr quint16 typeMx = 15;
constexpr quint16 typeTxt = 16;
constexpr quint16 typeAaaa = 28;
constexpr quint16 typeSrv = 33;
constexpr quint16 typeOpt = 41;
constexpr quint16 typeSvcb = 64;
constexpr quint16 typeHttps = 65;
constexpr quint16 typeAny = 255;
constexpr quint16 classIn = 1;

constexpr int rcodeNoError = 0;
constexpr int rcodeFormErr = 1;
constexpr int rcodeServFail = 2;
constexpr int rcodeNxDomain = 3;
constexpr int rcodeNotImp = 4;
constexpr int rcodeRefused = 5;
// Extended (carried half in the OPT record): an EDNS version we do not speak.
constexpr int rcodeBadVers = 16;

constexpr quint16 flagResponse = 0x8000;
constexpr quint16 flagAuthoritative = 0x0400;
constexpr quint16 flagTruncated = 0x0200;
constexpr quint16 flagRecursionDesired = 0x0100;
constexpr quint16 flagRecursionAvailable = 0x0080;
constexpr quint16 flagCheckingDisabled = 0x0010;

// A query larger than this is not taken: a question is a few dozen bytes.
constexpr int maxQueryBytes = 4096;
// The most a message can be (over TCP its length is 16 bits).
constexpr int maxMessageBytes = 65535;
// What a UDP answer may be without EDNS (RFC 1035).
constexpr int plainUdpBytes = 512;
// The UDP size this resolver offers and answers with at most: fragments of
// bigger datagrams are lost on many paths.
constexpr int ednsUdpBytes = 1232;

struct Question {
    QString name;     // lower case, no trailing dot
    QByteArray owner; // the name on the wire as asked (its letter case kept), uncompressed
    quint16 type = 0;
    quint16 klass = 0;
};

struct Record {
    QByteArray owner; // the name on the wire, uncompressed
    QString name;     // lower case text of `owner`
    quint16 type = 0;
    quint16 klass = classIn;
    quint32 ttl = 0;
    // Names inside the data of the types that may carry them compressed are
    // written out whole, so that the record stands apart from its message.
    QByteArray data;
};

struct Edns {
    quint16 udpSize = plainUdpBytes;
    quint8 version = 0;
    quint8 extendedRcode = 0;
    bool dnssecOk = false;
};

struct Message {
    quint16 id = 0;
    quint16 flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers, authority, additional; // additional without the OPT record
    std::optional<Edns> edns;
    // The bytes of the question section as they came.
    QByteArray questionBytes;

    bool isResponse() const { return flags & flagResponse; }
    bool truncated() const { return flags & flagTruncated; }
    int rcode() const { return flags & 0x000f; }
    int opcode() const { return (flags >> 11) & 0xf; }
    // The addresses among the answers (A or AAAA), and the lowest TTL of the answers.
    std::vector<QHostAddress> addresses() const;
    quint32 minTtl() const;

    static std::optional<Message> parse(QByteArrayView bytes);
};

// The message on the wire, names compressed. An answer bigger than `limit`
// leaves its additional records out first and then, if it still does not
// fit, every record, with TC set, so that the client asks again over TCP.
QByteArray encode(const Message &message, int limit = maxMessageBytes);

// The wire form of `name` (trailing dot or none, international names in
// their ASCII form); empty when it cannot be written (a label over 63 bytes,
// a name over 255, an empty label).
QByteArray nameWire(const QString &name);
// The text of a wire name (lower case, no trailing dot).
QString nameText(QByteArrayView wire);

// A recursive query for `name`; empty when the name cannot be written. With
// `edns`, it offers answers of ednsUdpBytes over UDP.
QByteArray buildQuery(quint16 id, const QString &name, quint16 type, bool edns = false);
// An answer to `query` (which must have one question), with `addresses` of
// the question's type as its records.
QByteArray buildAnswer(const Message &query, int rcode, const std::vector<QHostAddress> &addresses,
                       quint32 ttl);
// An A or AAAA record for `address`.
Record addressRecord(const QByteArray &owner, const QHostAddress &address, quint32 ttl);
// A record whose data is one name (CNAME, PTR).
Record nameRecord(const QByteArray &owner, quint16 type, const QString &target, quint32 ttl);
// The message with another id (the first two bytes).
QByteArray withId(QByteArray message, quint16 id);

// "4.3.2.1.in-addr.arpa" for 1.2.3.4 (and the nibbles of ip6.arpa for IPv6),
// and back; nothing for a name that is not a whole reverse name.
QString reverseName(const QHostAddress &address);
std::optional<QHostAddress> addressOfReverse(const QString &name);

// HTTPS and SVCB data (RFC 9460) without the address hints (ipv4hint,
// ipv6hint); the data as it is when it cannot be read.
QByteArray withoutAddressHints(const QByteArray &data);

} // namespace dns
} // namespace kerravo::corepeer
