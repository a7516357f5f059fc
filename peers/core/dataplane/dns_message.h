#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <optional>
#include <vector>

namespace kerravo::corepeer {

// DNS messages on the wire (RFC 1035): what the resolver sends, what its
// upstreams answer and what the listener is asked. Every message is outside
// input: a name that loops, runs past the end or breaks the length limits
// makes the whole message unreadable.
namespace dns {

constexpr quint16 typeA = 1;
constexpr quint16 typeCname = 5;
constexpr quint16 typeAaaa = 28;
constexpr quint16 classIn = 1;

constexpr int rcodeNoError = 0;
constexpr int rcodeFormErr = 1;
constexpr int rcodeServFail = 2;
constexpr int rcodeNxDomain = 3;
constexpr int rcodeRefused = 5;

// A query or an answer larger than this is not taken (a query is a few dozen
// bytes; answers past 4 KB do not come over UDP with the sizes we offer).
constexpr int maxMessageBytes = 4096;
// The most answers a made-up answer carries: it then fits 512 bytes.
constexpr std::size_t maxAnswerRecords = 16;

struct Question {
    QString name; // lower case, no trailing dot
    quint16 type = 0;
    quint16 klass = 0;
};

struct Record {
    QString name;
    quint16 type = 0;
    quint32 ttl = 0;
    QByteArray data;
};

struct Message {
    quint16 id = 0;
    quint16 flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    // The bytes of the question section as they came.
    QByteArray questionBytes;

    bool isResponse() const { return flags & 0x8000; }
    bool truncated() const { return flags & 0x0200; }
    int rcode() const { return flags & 0x000f; }
    int opcode() const { return (flags >> 11) & 0xf; }
    // The addresses among the answers (A or AAAA), and their lowest TTL.
    std::vector<QHostAddress> addresses() const;
    quint32 minTtl() const;

    static std::optional<Message> parse(QByteArrayView bytes);
};

// A recursive query for `name`; empty when the name cannot be written
// (a label over 63 bytes, a name over 255, an empty label).
QByteArray buildQuery(quint16 id, const QString &name, quint16 type);
// An answer to `query` (which must have one question), with `addresses` of
// the question's type as its records.
QByteArray buildAnswer(const Message &query, int rcode, const std::vector<QHostAddress> &addresses,
                       quint32 ttl);
// The message with another id (the first two bytes).
QByteArray withId(QByteArray message, quint16 id);

} // namespace dns
} // namespace kerravo::corepeer
