#pragma once

#include "http_listener.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace kerravo::helper {

// HTTP on 127.0.0.1 answering "/ping", "/start", "/stop" and "/quit". It starts only
// the core executable it was configured with, with a port number as the one
// argument, for loopback callers that are not web pages (no Origin header).
// "/ping" with a challenge proves to the client that this is the helper;
// "/start" and "/stop" need a request signed with the per-install token over
// a nonce the helper issued, checked from the headers before any body is read.
class HelperServer : public QObject {
    Q_OBJECT
public:
    HelperServer(QString corePath, QByteArray token, QObject *parent = nullptr);
    ~HelperServer() override;

    bool listen(quint16 port);
    // Whether the core it starts gets the network administration right; "/ping"
    // says so, so that the client knows whether TUN can work.
    void setPassesNetworkRight(bool passes) { passesRight_ = passes; }
    quint16 port() const { return listener_.port(); }

    using Request = HttpListener::Request;
    using Response = HttpListener::Response;
    // A path this helper answers: the method it takes and whether the caller
    // must hold the token. Requests reach `handler` only once they pass both.
    struct Route {
        QByteArray method;
        bool needsToken = true;
        std::function<Response(const Request &)> handler;
    };
    void addRoute(const QByteArray &path, Route route);

    // How many issued nonces wait to be used; the oldest go first.
    static constexpr int maxOpenNonces = 32;

private:
    std::optional<Response> admit(const Request &request);
    Response handle(const Request &request);
    Response ping(const Request &request);
    Response start(const Request &request);
    void stopCore();
    bool takeNonce(const QByteArray &nonce);

    bool isTheCore(const QString &path) const;

    QString corePath_; // canonical, empty when the configured file does not exist
    QByteArray coreHash_;
    bool passesRight_ = false;
    QByteArray token_;
    QHash<QByteArray, Route> routes_;
    QList<QByteArray> openNonces_;
    HttpListener listener_;
    QPointer<QProcess> core_;
};

} // namespace kerravo::helper
