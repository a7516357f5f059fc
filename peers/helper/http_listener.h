#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace kerravo::helper {

// One HTTP/1.1 request per connection on 127.0.0.1, answered and closed. The
// request is judged from its headers before any body is read: `admit` may
// refuse it at once, and a body longer than `maxBody` is never read. The
// whole request has `idleLimitMs` to arrive, however slowly it trickles in,
// and the programs of one user hold only a few connections at once (all users
// together a few more), so no one can take every descriptor of the helper.
// A peer that relays other users' connections (`relays`, judged as each one
// is accepted) has a share of its own, so what others hold open through it
// never takes the room of its user's own programs.
class HttpListener : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path; // without the query
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The user of the program that connected, and its socket, where the
        // kernel says.
        std::optional<uint> peerUser;
        quint64 peerSocket = 0;
        bool relayed = false; // the peer is one that `relays` named

        // The value of a header, by name in any case; empty when absent.
        QByteArray header(const QByteArray &name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // A refusal ends the request before its body; nothing lets it go on.
    using Admit = std::function<std::optional<Response>(const Request &)>;
    using Handle = std::function<Response(const Request &)>;
    // Whether the peer socket (its user and socket, as the kernel names them)
    // belongs to a program that relays others' connections.
    using Relays = std::function<bool(uint user, quint64 socket)>;

    HttpListener(Admit admit, Handle handle, Relays relays, qint64 maxBody, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }

    static constexpr qsizetype maxHeaderBytes = 16 * 1024;
    static constexpr int idleLimitMs = 10'000;
    static constexpr int maxConnectionsPerUser = 16;
    static constexpr int maxConnections = 128;

private:
    void serve(QTcpSocket *socket);

    Admit admit_;
    Handle handle_;
    Relays relays_;
    qint64 maxBody_;
    // Open connections by the user of their peer (-1: one the kernel did not
    // name, -2: relayed ones, whoever holds them); before the server, whose
    // connections count down as they go.
    static constexpr qint64 relayedConnections = -2;
    QHash<qint64, int> open_;
    int openCount_ = 0;
    QTcpServer server_;
};

} // namespace kerravo::helper
