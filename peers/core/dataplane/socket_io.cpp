/*
 * Coroutine steps that take a socket from connecting to reading, built on one another: the exact
 * read and the HTTP head read both wait through the byte-count wait, which sleeps on the socket's
 * signals until enough is buffered. Bytes stay in the socket's own buffer until a step succeeds,
 * so a failed wait consumes nothing. A small formatter for host and port text stands beside them.
 */
#include "socket_io.h"

#include "core/completion.h"

#include <QHostAddress>
#include <QPointer>

namespace kerravo::corepeer {

// Every step holds a guard: the socket's owner may delete it while the step
// waits, and the step then only learns it from its time limit.
QCoro::Task<bool> connectSocket(QTcpSocket *socket, QString host, quint16 port, Deadline deadline) {
    QPointer<QTcpSocket> guard(socket);
    socket->connectToHost(host, port);
    // A connection settled during the call above has already sent its signal, so the wait below
    // would miss it.
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return true;
    if (socket->state() == QAbstractSocket::UnconnectedState)
        co_return false;
    const bool ok = co_await waitForSignal(socket, &QTcpSocket::connected, deadline.clock, deadline.left(),
                                           &QTcpSocket::errorOccurred, &QTcpSocket::disconnected);
    co_return ok &&guard && socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<bool> waitForBytes(QTcpSocket *socket, qint64 count, Deadline deadline) {
    QPointer<QTcpSocket> guard(socket);
    while (socket->bytesAvailable() < count) {
        if (socket->state() != QAbstractSocket::ConnectedState || deadline.passed())
            co_return false;
        const bool signalled =
            co_await waitForSignal(socket, &QTcpSocket::readyRead, deadline.clock, deadline.left(),
                                   &QTcpSocket::disconnected, &QTcpSocket::errorOccurred);
        if (!guard)
            co_return false;
        // Bytes that came in before the wait failed still count.
        if (!signalled)
            co_return socket->bytesAvailable() >= count;
    }
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> readExactly(QTcpSocket *socket, qint64 count, Deadline deadline) {
    QPointer<QTcpSocket> guard(socket);
    const bool arrived = co_await waitForBytes(socket, count, deadline);
    if (!arrived || !guard)
        co_return std::nullopt;
    co_return socket->read(count);
}

QCoro::Task<std::optional<QByteArray>> readHttpHead(QTcpSocket *socket, int maxBytes, Deadline deadline) {
    QPointer<QTcpSocket> guard(socket);
    qint64 scanned = 0;
    while (guard) {
        const QByteArray seen = socket->peek(maxBytes);
        // Backs up three bytes for a blank line split between arrivals: with 10 bytes scanned,
        // ending "\r\n\r", the search restarts at 7 and matches once the eleventh arrives.
        const qsizetype end = seen.indexOf("\r\n\r\n", std::max<qint64>(0, scanned - 3));
        if (end >= 0)
            co_return socket->read(end + 4);
        if (seen.size() >= maxBytes)
            co_return std::nullopt;
        scanned = seen.size();
        // Peeked bytes still count as available, so waiting for one more avoids spinning on the
        // same data.
        if (!co_await waitForBytes(socket, seen.size() + 1, deadline))
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QString hostPort(const QString &host, quint16 port) {
    // Every connection names its ends this way; only text with a colon can be
    // an IPv6 address, so only that is parsed.
    const bool bracketed =
        host.contains(QLatin1Char(':')) && QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
    QString text;
    // Eight covers two brackets, the colon and five port digits.
    text.reserve(host.size() + 8);
    if (bracketed)
        text += QLatin1Char('[');
    text += host;
    if (bracketed)
        text += QLatin1Char(']');
    text += QLatin1Char(':');
    text += QString::number(port);
    return text;
}

} // namespace kerravo::corepeer
