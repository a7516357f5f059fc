#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>

namespace kerravo::helper {

// A minimal HTTP/1.1 server on 127.0.0.1 answering "/ping", "/start" and
// "/stop". It starts only the core executable it was configured with, with a
// port number as the one argument, for loopback callers that are not web
// pages (no Origin header).
class HelperServer : public QObject {
    Q_OBJECT
public:
    HelperServer(QString corePath, QObject *parent = nullptr);
    ~HelperServer() override;

    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }

    struct Response {
        int status = 200;
        QByteArray body;
    };
    // One request, already read: method, path, header names in lower case.
    Response handle(const QByteArray &method, const QByteArray &path,
                    const QHash<QByteArray, QByteArray> &headers, const QByteArray &body);

private:
    void onConnection();
    void read(QTcpSocket *socket);
    Response start(const QByteArray &body);
    void stopCore();

    QString corePath_; // canonical, empty when the configured file does not exist
    QTcpServer server_;
    QPointer<QProcess> core_;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

} // namespace kerravo::helper
