#pragma once

#include "http_listener.h"
#include "runtime/clock.h"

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
// A nonce is taken once, only with the challenge it answered, and only within
// `nonceLifetime`; pings that ask for one are rate-limited for each user
// whose programs send them, and none pushes an issued nonce out, so another
// user's flood leaves the owner's client its own pings.
class HelperServer : public QObject {
    Q_OBJECT
public:
    // `clock`: nullptr for the process-wide one.
    HelperServer(QString corePath, QByteArray token, Clock *clock = nullptr, QObject *parent = nullptr);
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

    static constexpr Clock::Duration nonceLifetime{30000};
    // Pings with a challenge, from the programs of one user: this many at
    // once, then one per interval.
    static constexpr int pingBurst = 32;
    static constexpr Clock::Duration pingInterval{250};
    // More open nonces of one user than the rate allows in a lifetime never
    // wait; a ping beyond them is refused rather than one of them dropped.
    static constexpr int maxOpenNonces =
        pingBurst + static_cast<int>(nonceLifetime.count() / pingInterval.count());

private:
    std::optional<Response> admit(const Request &request);
    Response handle(const Request &request);
    Response ping(const Request &request);
    Response start(const Request &request);
    void stopCore();
    bool takeNonce(const QByteArray &nonce, const QByteArray &challenge);
    void dropExpiredNonces();
    // The budget of pings from a user (-1: one the kernel did not name).
    struct PingBudget {
        int left = pingBurst;
        qint64 countedUs = 0; // when it was last topped up
        int openNonces = 0;
    };
    bool admitPing(PingBudget &budget);
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    bool isTheCore(const QString &path) const;
    // Whether a peer socket of this user's is one of a core's.
    bool isFromTheCore(uint user, quint64 socket);
    bool isCoreProgram(const QString &path);

    QString corePath_; // canonical, empty when the configured file does not exist
    QByteArray coreHash_;
    QHash<QString, bool> coreCopies_; // by path, size and time: whether it is the core
    bool passesRight_ = false;
    QByteArray token_;
    QHash<QByteArray, Route> routes_;
    struct OpenNonce {
        QByteArray challenge;
        qint64 issuedUs = 0;
        qint64 user = -1;
    };
    QHash<QByteArray, OpenNonce> openNonces_;
    Clock *clock_ = nullptr;
    QHash<qint64, PingBudget> pingBudgets_;
    HttpListener listener_;
    QPointer<QProcess> core_;
};

} // namespace kerravo::helper
