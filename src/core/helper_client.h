#pragma once

#include "runtime/clock.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

namespace kerravo {

// The client of the helper service on the loopback address: "/ping", "/start"
// and "/stop", each limited to 2 s. None of them ever fails; they give true or
// false. Any local program may be listening on the helper's port, so the
// helper must first prove it holds the per-install token (answering a fresh
// challenge); the token itself and the core's secret never travel in the clear.
class HelperClient {
public:
    static constexpr Clock::Duration callLimit{2000};

    // `tokenFile`: where the helper's installation left its token (empty: the
    // usual place in this user's configuration folder). Read at each call.
    explicit HelperClient(quint16 port, Clock *clock = nullptr, QString tokenFile = {});

    quint16 port() const { return port_; }
    // True only when the helper answers 200 with its identification text and
    // proves that it holds the token.
    QCoro::Task<bool> ping();
    // Asks a proven helper to start the core at `path` with the port as its one
    // argument; the secret travels sealed in the request body, never on a
    // command line.
    QCoro::Task<bool> startCore(QString path, QString portArg, QString secret);
    QCoro::Task<bool> stopCore();
    // True when a proven helper says the core it starts gets the network
    // administration right, which the TUN device needs.
    QCoro::Task<bool> passesNetworkRight();
    // Asks a proven helper to stop its core and end.
    QCoro::Task<bool> quit();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };
    QCoro::Task<std::optional<Answer>> call(QByteArray verb, QString path, QByteArray body,
                                            QList<QPair<QByteArray, QByteArray>> headers);
    // A one-time nonce of a helper that proved itself, with the token it proved.
    struct Proven {
        QByteArray token;
        QByteArray nonce;
        QByteArray challenge; // the one the nonce answered; sent with it
        bool networkRight = false;
    };
    QCoro::Task<std::optional<Proven>> prove();
    // "/start" or "/stop" to a helper proven just before.
    QCoro::Task<std::optional<Answer>> authorizedPost(QString path, QByteArray body, Proven proven);
    QByteArray token() const;
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    quint16 port_;
    Clock *clock_;
    QString tokenFile_;
    QNetworkAccessManager manager_;
};

} // namespace kerravo
