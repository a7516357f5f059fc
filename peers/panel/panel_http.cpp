/*
 * Carries requests between the sockets and a single handler function. CappedListener accepts each
 * connection, optionally starts TLS, and counts incoming bytes before the HTTP server reads them.
 * Once Qt has parsed a request, PanelHttpServer resets that connection's count, copies the request
 * into an HttpRequest, runs the handler synchronously and writes its HttpReply back. The count per
 * socket is the state both classes depend on: zero or more means bytes since the last complete
 * request, and -1 means the connection has been refused.
 */
#include "panel_http.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslSocket>
#include <QTcpSocket>

namespace kerravo::panel {

namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
    using M = QHttpServerRequest::Method;
    switch (m) {
    case M::Get:
        return "GET";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Post:
        return "POST";
    case M::Head:
        return "HEAD";
    case M::Options:
        return "OPTIONS";
    case M::Patch:
        return "PATCH";
    case M::Connect:
        return "CONNECT";
    case M::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// The reply is written out by hand because the cap can trip before a request has been parsed, when
// there is no responder to use.
QByteArray tooLarge() {
    const QByteArray body = "{\"message\":\"Request Entity Too Large\"}";
    return "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

CappedListener::CappedListener(std::optional<QSslConfiguration> tls, qint64 capBytes, QObject *parent)
    : QTcpServer(parent), tls_(std::move(tls)), capBytes_(capBytes) {}

void CappedListener::incomingConnection(qintptr descriptor) {
    QTcpSocket *socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    pending_.insert(socket, 0);
    // Dropping the entry with the socket keeps a later socket at the same address from inheriting
    // an old count.
    connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
    // Connected before the HTTP server's own reader, so this sees each chunk first.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { countIncoming(socket); });
    if (tls_) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        ssl->setSslConfiguration(*tls_);
        // A client that fails or abandons the hand-shake only loses its own connection.
        connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
        ssl->startServerEncryption();
    }
    // Overriding incomingConnection replaces Qt's own queueing, so the socket has to be queued
    // here or the HTTP server would never receive it.
    addPendingConnection(socket);
}

void CappedListener::countIncoming(QTcpSocket *socket) {
    auto it = pending_.find(socket);
    if (it == pending_.end())
        return;
    if (it.value() < 0) { // already refused: swallow whatever still arrives
        socket->readAll();
        return;
    }
    // This adds everything now in the buffer, so the sum is right only if the reader has emptied
    // it since the previous signal. With the 1,048,576-byte cap, a total of exactly that size
    // passes and one byte more is refused.
    it.value() += socket->bytesAvailable();
    if (it.value() <= capBytes_)
        return;
    it.value() = -1;
    // The buffer is emptied first so that the HTTP reader, which runs after this slot, finds
    // nothing left to parse.
    socket->readAll();
    socket->write(tooLarge());
    socket->disconnectFromHost();
}

void CappedListener::requestCompleted(QTcpSocket *socket) {
    auto it = pending_.find(socket);
    // A refused connection keeps its -1; resetting it would start the counting again on a socket
    // that is already closing.
    if (it != pending_.end() && it.value() >= 0)
        it.value() = 0;
}

PanelHttpServer::PanelHttpServer(HttpHandler handler, std::optional<QSslConfiguration> tls, QObject *parent)
    : QAbstractHttpServer(parent), handler_(std::move(handler)),
      listener_(new CappedListener(std::move(tls), requestCap, this)) {}

quint16 PanelHttpServer::listenLocal(quint16 port) {
    // Port 0 lets the system choose a free port, which is why the result is read back from the
    // listener.
    if (!listener_->listen(QHostAddress::LocalHost, port))
        return 0;
    bind(listener_);
    return listener_->serverPort();
}

bool PanelHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    listener_->requestCompleted(socket);
    HttpRequest req;
    req.method = methodName(request.method());
    req.path = request.url().path();
    req.query = request.query();
    // Names are lowered because HttpRequest::header() looks them up in lower case. If a header is
    // repeated, the last value replaces the earlier ones.
    for (const auto &[name, value] : request.headers())
        req.headers.insert(name.toLower(), value);
    req.body = request.body();

    const HttpReply reply = handler_(req);
    auto responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    // A HEAD answer has no body but still announces the length that the full reply would have.
    const QByteArray body = req.method == "HEAD" ? QByteArray() : reply.body;
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(body);
    return true;
}

void PanelHttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    auto responder = makeResponder(request, socket);
    responder.write(QByteArray("{\"message\":\"Not Found\"}"), "application/json",
                    QHttpServerResponder::StatusCode::NotFound);
}

} // namespace kerravo::panel
