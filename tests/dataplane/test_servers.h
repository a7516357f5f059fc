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
// An absolute-URI GET through an HTTP proxy port; the whole answer.
QCoro::Task<QByteArray> getViaHttpProxy(quint16 proxyPort, QString url);
// A GET for `path` through a CONNECT or SOCKS5 tunnel of the proxy port.
QCoro::Task<QByteArray> getViaTunnel(quint16 proxyPort, bool socks, QString host, quint16 port,
                                     QByteArray path);
// An open tunnel to host:port through the proxy port, or null.
QCoro::Task<QTcpSocket *> openTunnel(quint16 proxyPort, bool socks, QString host, quint16 port);
QByteArray getRequest(const QString &host, quint16 port, const QByteArray &path);

// Whether something accepts connections on 127.0.0.1:port within `limitMs`.
bool waitForPort(quint16 port, int limitMs = 5000);

// A proxy program of the system, started on a loopback port and stopped with the object.
class ExternalServer {
public:
    ~ExternalServer();
    bool start(const QString &program, const QStringList &arguments, quint16 port);
    // For a program that must be told its port (it cannot bind port 0 and
    // report it): tries ports until the program holds one, since another
    // suite may take a port between its choice and the program's bind.
    // `arguments` makes the command line for a port. The port, or 0.
    quint16 startOnSomePort(const QString &program, const std::function<QStringList(quint16)> &arguments);
    void stop();
    QByteArray output() { return process_.readAll(); }

private:
    QProcess process_;
};

// The two proxy nodes the end-to-end suites route through: tinyproxy (HTTP)
// and microsocks (SOCKS5) on loopback ports, with the given credentials
// (empty: none). Their configuration and log go into `workDir`.
struct ProxyNodes {
    struct Credentials {
        QString user, password;
    };
    ExternalServer tinyproxy, microsocks;
    quint16 httpPort = 0;
    quint16 socksPort = 0;

    // Empty when both run; otherwise why not.
    QString start(const QString &workDir, const Credentials &http = {}, const Credentials &socks = {});
};

} // namespace kerravo::test
