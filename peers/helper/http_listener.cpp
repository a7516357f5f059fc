/*
 * Takes connections on the loopback address and carries each one through a single request to a
 * single answer. A new socket is first tied to the user behind it and counted against two limits.
 * Its bytes then gather in a shared Pending until the head is complete, the head is parsed and put
 * to admit_, and handle_ runs once the declared body is there. Refusals and results both leave
 * through answer, which closes the connection; a timer started at acceptance cuts off what takes
 * too long.
 */
#include "http_listener.h"
#include "loopback_peer.h"
#include "runtime/http_reason.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace kerravo::helper {

namespace {

void answer(QTcpSocket *socket, const HttpListener::Response &response) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     httpReasonPhrase(response.status) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    socket->write(out);
    // Closes only after the bytes queued by write have gone out; abort would throw them away.
    socket->disconnectFromHost();
}

// The request line and headers, or nothing when they are not well formed.
std::optional<HttpListener::Request> parseHead(const QByteArray &head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // Split at single spaces, so two spaces in a row give a fourth, empty piece and the request is
    // refused.
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
        return std::nullopt;
    HttpListener::Request request;
    request.method = first[0];
    // For "/status?x=1" the question mark is at 7, so the path is the first 7 bytes, "/status".
    request.path = first[1].left(first[1].indexOf('?') < 0 ? first[1].size() : first[1].indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

} // namespace

QByteArray HttpListener::Request::header(const QByteArray &name) const {
    // The first match in order of arrival wins; a repeated header stays in the list but is not
    // returned here.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpListener::HttpListener(Admit admit, Handle handle, Relays relays, qint64 maxBody, QObject *parent)
    : QObject(parent), admit_(std::move(admit)), handle_(std::move(handle)), relays_(std::move(relays)),
      maxBody_(maxBody) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection())
            serve(socket);
    });
}

bool HttpListener::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void HttpListener::serve(QTcpSocket *socket) {
    // Looked up while the peer is surely connected.
    const std::optional<LoopbackPeer> peer =
        loopbackPeer(socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort());
    // A relay's connections are others', carried from its sockets: they count
    // on their own, before anything of theirs is read.
    const bool relayed = peer && relays_(peer->user, peer->inode);
    // A signed 64-bit key holds every 32-bit user id beside the negative ones, so no real user
    // shares a count with -1 or -2.
    const qint64 user = relayed ? relayedConnections : peer ? qint64(peer->user) : -1;
    // Checked before counting: with 16 open, a user's 17th is dropped without touching the counts,
    // so it must not get the handler below that lowers them.
    if (openCount_ >= maxConnections || open_.value(user) >= maxConnectionsPerUser) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++openCount_;
    ++open_[user];
    // Tied to destruction, which happens once per socket, so each connection counted is given back
    // exactly once.
    connect(socket, &QObject::destroyed, this, [this, user] {
        --openCount_;
        if (--open_[user] <= 0)
            open_.remove(user);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that stalls, or sends its request a little at a time, loses its
    // connection: the time is the whole request's, not each piece's.
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // Not stopped when the answer is sent, so a peer slow to take it or to close is cut off too.
    idle->start(idleLimitMs);

    struct Pending {
        QByteArray buffer;
        std::optional<Request> request;
        qint64 bodyLength = 0;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, peer, relayed] {
        // What arrives after the answer is read and dropped, so it neither starts a second request
        // nor piles up.
        if (pending->done) {
            socket->readAll();
            return;
        }
        pending->buffer += socket->readAll();
        const auto finish = [&](const Response &response) {
            pending->done = true;
            pending->buffer.clear();
            answer(socket, response);
        };
        if (!pending->request) {
            const qsizetype end = pending->buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (pending->buffer.size() > maxHeaderBytes)
                    finish({431, "the request head is too large"});
                return;
            }
            // A head that arrives whole skips the check above: with its end at 20000, it is
            // refused here against 16384.
            if (end > maxHeaderBytes)
                return finish({431, "the request head is too large"});
            pending->request = parseHead(pending->buffer.left(end));
            pending->buffer.remove(0, end + 4);
            if (!pending->request)
                return finish({400, "malformed request"});
            if (peer) {
                pending->request->peerUser = peer->user;
                pending->request->peerSocket = peer->inode;
            }
            pending->request->relayed = relayed;
            // Judged on the headers alone: a refused request never gets to
            // send its body, however large it says it is.
            if (auto refusal = admit_(*pending->request))
                return finish(*refusal);
            // Only Content-Length is understood; without this a chunked request would pass as one
            // with no body.
            if (!pending->request->header("transfer-encoding").isEmpty())
                return finish({411, "a body needs a Content-Length"});
            const QByteArray length = pending->request->header("content-length");
            // No length means no body. "12x" fails to parse, while "-5" parses and is caught by
            // the sign check.
            bool ok = length.isEmpty();
            if (!length.isEmpty())
                pending->bodyLength = length.toLongLong(&ok);
            if (!ok || pending->bodyLength < 0)
                return finish({400, "bad Content-Length"});
            if (pending->bodyLength > maxBody_)
                return finish({413, "the body is too large"});
        }
        if (pending->buffer.size() < pending->bodyLength)
            return;
        // Bytes beyond the declared length are left out of the body.
        pending->request->body = pending->buffer.left(pending->bodyLength);
        finish(handle_(*pending->request));
    });
}

} // namespace kerravo::helper
