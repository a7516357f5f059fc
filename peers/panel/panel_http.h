#pragma once

// The transport of the local panel: HTTP/1.1 (optionally over TLS) on
// QAbstractHttpServer, with a cap on what one request may send. Every request
// goes to one handler, which decides routes, methods and answers itself.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::panel {

struct HttpRequest {
    QByteArray method; // upper case: "GET", "POST", ...
    QString path;      // decoded path, no query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

using HttpHandler = std::function<HttpReply(const HttpRequest &)>;

// Accepts connections and, with a TLS configuration, starts the server side of
// the hand-shake on each. It counts what each connection sends since its last
// complete request and cuts a connection that sends more than the cap.
class CappedListener : public QTcpServer {
    Q_OBJECT
public:
    CappedListener(std::optional<QSslConfiguration> tls, qint64 capBytes, QObject *parent = nullptr);

    void requestCompleted(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void countIncoming(QTcpSocket *socket);

    std::optional<QSslConfiguration> tls_;
    qint64 capBytes_;
    QHash<QTcpSocket *, qint64> pending_;
};

class PanelHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Largest request (head and body) accepted: real clients send a few KB.
    static constexpr qint64 requestCap = 1 << 20;

    PanelHttpServer(HttpHandler handler, std::optional<QSslConfiguration> tls, QObject *parent = nullptr);

    // Listens on 127.0.0.1; returns the bound port, or 0 on failure.
    quint16 listenLocal(quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    HttpHandler handler_;
    CappedListener *listener_;
};

} // namespace kerravo::panel
