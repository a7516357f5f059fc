#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QProcess>

namespace kerravo::helper {

// HTTP on 127.0.0.1 answering "/ping", "/start" and "/stop". It starts only
// the core executable it was configured with, with a port number as the one
// argument, for loopback callers that are not web pages (no Origin header)
// and that present the per-install token on "/start" and "/stop".
class HelperServer : public QObject {
    Q_OBJECT
public:
    HelperServer(QString corePath, QByteArray token, QObject *parent = nullptr);
    ~HelperServer() override;

    bool listen(quint16 port);
    quint16 port() const { return port_; }

    struct Response {
        int status = 200;
        QByteArray body;
    };
    // One request: method, path, header lookup by name in any case, body.
    Response handle(const QByteArray &method, const QString &path,
                    const std::function<QByteArray(const QByteArray &)> &header, const QByteArray &body);

private:
    Response start(const QByteArray &body);
    void stopCore();

    QString corePath_; // canonical, empty when the configured file does not exist
    QByteArray token_;
    QHttpServer server_;
    quint16 port_ = 0;
    QPointer<QProcess> core_;
};

} // namespace kerravo::helper
