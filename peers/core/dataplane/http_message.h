#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace kerravo::corepeer {

// The head of one HTTP/1.x message a proxy connection carries: its first
// line split in three, and its fields in order as they came.
struct HttpHead {
    QByteArray first[3];                         // method, target, version; or version, status, reason
    QList<QPair<QByteArray, QByteArray>> fields; // name as sent, value trimmed

    // The first field of that name (any case); empty when there is none.
    QByteArray value(const QByteArray &name) const;
    bool has(const QByteArray &name) const;
    // Whether a comma-separated field of that name lists `token` (any case).
    bool lists(const QByteArray &name, const QByteArray &token) const;
    int status() const { return first[1].toInt(); }
};

// Parses a head up to and without its blank line; false when it is no head.
bool parseHttpHead(const QByteArray &text, HttpHead &head);

// How a message's body is delimited, and so where the next message starts.
struct HttpBody {
    enum Kind { None, Length, Chunked, UntilClose, Invalid } kind = None;
    qint64 length = 0;
};
// A request's body: chunked when its last transfer coding is, else its
// Content-Length; none otherwise. Conflicting lengths, or a coding other than
// chunked, are Invalid.
HttpBody requestBody(const HttpHead &request);
// A response's body for a request of `method`: none for HEAD, 1xx, 204 and
// 304; else chunked, Content-Length, or until the server closes.
HttpBody responseBody(const HttpHead &response, const QByteArray &method);

// Whether the sender of `head` keeps its connection open after this message
// (HTTP/1.1 unless it says "close"; HTTP/1.0 only when it says "keep-alive").
// `proxyField` also reads Proxy-Connection, which a client sends its proxy.
bool keepsAlive(const HttpHead &head, bool proxyField);

// The head's fields without the hop-by-hop ones (Connection and what it
// lists, Proxy-Connection, Keep-Alive, Proxy-Authorization, TE, Trailer and
// Upgrade, the last kept when `upgrade`), each as "name: value\r\n".
QByteArray endToEndFields(const HttpHead &head, bool upgrade);

// Whether a request asks to switch to the WebSocket protocol.
bool asksWebSocket(const HttpHead &request);

} // namespace kerravo::corepeer
