#pragma once

#include "runtime/clock.h"

#include <QNetworkAccessManager>
#include <QString>

#include <QCoro/QCoroTask>

namespace kerravo {

// The client of the helper service on the loopback address: "/ping", "/start"
// and "/stop", each limited to 2 s. None of them ever fails; they give true or
// false.
class HelperClient {
public:
    static constexpr Clock::Duration callLimit{2000};

    // `tokenFile`: where the helper's installation left its token (empty: the
    // usual place in this user's configuration folder). Read at each call.
    explicit HelperClient(quint16 port, Clock *clock = nullptr, QString tokenFile = {});

    quint16 port() const { return port_; }
    // True only when the helper answers 200 with its identification text.
    QCoro::Task<bool> ping();
    // Asks the helper to start the core at `path` with the port as its one
    // argument; the secret travels in the request body, never on a command line.
    QCoro::Task<bool> startCore(QString path, QString portArg, QString secret);
    QCoro::Task<bool> stopCore();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<std::optional<Answer>> call(QByteArray verb, QString path, QByteArray body,
                                            bool withToken = true);
    QByteArray token() const;
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    quint16 port_;
    Clock *clock_;
    QString tokenFile_;
    QNetworkAccessManager manager_;
};

} // namespace kerravo
