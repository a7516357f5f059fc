#pragma once

#include "runtime/clock.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kerravo::corepeer {

// Coroutines resume inside a socket's own signals; an object is never deleted
// there, only scheduled for deletion.
struct DeleteLater {
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};
using SocketPtr = std::unique_ptr<QTcpSocket, DeleteLater>;

// A time limit on the one clock, shared by the steps of one hand-shake.
struct Deadline {
    Clock &clock;
    qint64 startUs;
    qint64 endUs;

    static Deadline after(int ms, Clock &clock = Clock::instance()) {
        const qint64 now = clock.monotonicUs();
        return Deadline{clock, now, now + qint64(ms) * 1000};
    }
    Clock::Duration left() const {
        return Clock::Duration(std::max<qint64>(0, (endUs - clock.monotonicUs()) / 1000));
    }
    bool passed() const { return clock.monotonicUs() >= endUs; }
    // Time since the start, rounded up: a step done in under a millisecond is
    // 1, never 0, which means "still testing" to the client.
    int elapsedMs() const {
        const qint64 us = clock.monotonicUs() - startUs;
        return static_cast<int>(std::max<qint64>(1, (us + 999) / 1000));
    }
};

// Coroutine steps on a socket, each ending false (or empty) when the peer goes
// away, the socket fails or the deadline passes.
QCoro::Task<bool> connectSocket(QTcpSocket *socket, QString host, quint16 port, Deadline deadline);
QCoro::Task<bool> waitForBytes(QTcpSocket *socket, qint64 count, Deadline deadline);
QCoro::Task<std::optional<QByteArray>> readExactly(QTcpSocket *socket, qint64 count, Deadline deadline);
// Reads an HTTP head through its blank line, leaving what follows it unread.
// Gives nothing when no blank line comes within `maxBytes`.
QCoro::Task<std::optional<QByteArray>> readHttpHead(QTcpSocket *socket, int maxBytes, Deadline deadline);

// "host:port", with brackets around IPv6 addresses.
QString hostPort(const QString &host, quint16 port);

} // namespace kerravo::corepeer
