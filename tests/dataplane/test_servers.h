#pragma once

// Loopback servers and clients for the data plane's tests: a small web server,
// requests through a proxy port, and third-party proxy programs.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include "protocols/protocol_peers.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kerravo::test {

// A web server on 127.0.0.1. "/hold" answers with a long body it never
// finishes (the connection stays open until closed); "/big/<n>" sends n bytes;
// "/unsized/<n>" too, with no length said (the end of the stream ends it);
// set documents answer with their bytes; anything else with "hello <path>".
class OriginServer : public QObject {
public:
    OriginServer();
    quint16 port() const { return server_.serverPort(); }
    void setDocument(const QByteArray &path, const QByteArray &body, const QByteArray &headers = {});
    // Answers `path` with a Content-Length of `statedLength` but sends only `body`, then closes.
    void setTruncated(const QByteArray &path, const QByteArray &body, qint64 statedLength);
    const QStringList &paths() const { return paths_; }
    const QList<QByteArray> &heads() const { return heads_; }

private:
    struct Document {
        QByteArray body, headers;
        qint64 statedLength = -1;
    };
    void serve(QTcpSocket *socket);
    void accept(QTcpServer &server);
    QTcpServer server_;
    QTcpServer server6_; // the same port on ::1, for programs that try only the first address of "localhost"
    QHash<QByteArray, Document> documents_;
    QStringList paths_;
    QList<QByteArray> heads_;
};

// Everything a socket receives until the peer closes (or `limitMs` passes).
QCoro::Task<QByteArray> readToEnd(QTcpSocket *socket, int limitMs = 5000);
// An absolute-URI GET through an HTTP proxy port, asking for the connection
// to close after it; the whole answer.
QCoro::Task<QByteArray> getViaHttpProxy(quint16 proxyPort, QString url);
// A GET for `path` through a CONNECT or SOCKS5 tunnel of the proxy port.
QCoro::Task<QByteArray> getViaTunnel(quint16 proxyPort, bool socks, QString host, quint16 port,
                                     QByteArray path);
// An open tunnel to host:port through the proxy port, or null.
QCoro::Task<QTcpSocket *> openTunnel(quint16 proxyPort, bool socks, QString host, quint16 port);
QByteArray getRequest(const QString &host, quint16 port, const QByteArray &path);

// The two proxy nodes the end-to-end suites route through: tinyproxy (HTTP)
// and microsocks (SOCKS5) on loopback ports, with the given credentials
// (empty: none). A port is theirs only once the program itself listens on it.
struct ProxyNodes {
    struct Credentials {
        QString user, password;
    };
    ReferenceServer tinyproxy, microsocks;
    quint16 httpPort = 0;
    quint16 socksPort = 0;

    // Empty when both run; otherwise why not.
    QString start(const Credentials &http = {}, const Credentials &socks = {});
};

} // namespace kerravo::test
