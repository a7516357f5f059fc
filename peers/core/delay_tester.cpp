#include "delay_tester.h"

#include "core/completion.h"
#include "dataplane/data_plane.h"
#include "dataplane/json_fields.h"
#include "dataplane/probe_request.h"
#include "dataplane/socket_io.h"
#include "models/delay.h"
#include "runtime/clock.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

QCoro::Task<bool> connectTcp(QTcpSocket *socket, QString host, quint16 port, Deadline deadline) {
    socket->connectToHost(host, port);
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return true;
    co_return co_await waitForSignal(socket, &QTcpSocket::connected, deadline.clock, deadline.left(),
                                     &QTcpSocket::errorOccurred);
}

// Sends a GET for `url` on an open stream and waits for the status line.
QCoro::Task<bool> getStatusLine(QTcpSocket *socket, QUrl url, Deadline deadline) {
    socket->write(probeRequest(url));
    QByteArray head;
    while (!head.contains('\n')) {
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                co_return false;
            if (!co_await waitForSignal(socket, &QTcpSocket::readyRead, deadline.clock, deadline.left(),
                                        &QTcpSocket::disconnected))
                co_return false;
        }
        head += socket->readAll();
    }
    co_return head.startsWith("HTTP/");
}

// What a test that did not get its answer reports: the limit passed, the name
// of the test address did not resolve, or another error came first.
int failureOf(const QAbstractSocket *socket, const Deadline &deadline) {
    if (socket && socket->error() == QAbstractSocket::HostNotFoundError)
        return int(Delay::hostNotFound);
    return deadline.passed() ? int(Delay::timedOut) : int(Delay::failed);
}

// The time since `sinceUs`, rounded up as Deadline::elapsedMs is.
int msSince(const Deadline &deadline, qint64 sinceUs) {
    const qint64 us = deadline.clock.monotonicUs() - sinceUs;
    return static_cast<int>(std::max<qint64>(1, (us + 999) / 1000));
}

// `unified`: only the request's round trip counts, once the connection (and
// its TLS) is up.
QCoro::Task<int> directGet(QUrl url, Deadline deadline, bool unified) {
    const bool tls = url.scheme() == QLatin1String("https");
    std::unique_ptr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(socket.get());
        ssl->connectToHostEncrypted(url.host(), port);
        if (!co_await waitForSignal(ssl, &QSslSocket::encrypted, deadline.clock, deadline.left(),
                                    &QSslSocket::errorOccurred))
            co_return failureOf(ssl, deadline);
    } else if (!co_await connectTcp(socket.get(), url.host(), port, deadline)) {
        co_return failureOf(socket.get(), deadline);
    }
    const qint64 readyUs = deadline.clock.monotonicUs();
    if (!co_await getStatusLine(socket.get(), url, deadline))
        co_return failureOf(socket.get(), deadline);
    co_return unified ? msSince(deadline, readyUs) : deadline.elapsedMs();
}
} // namespace

QCoro::Task<int> DelayTester::measure(json node, QString testUrl, int timeoutMs) {
    const Deadline deadline = Deadline::after(timeoutMs);
    const QString type = jsonText(node, "type").toLower();
    const QUrl url(testUrl);
    if (type == QLatin1String("reject"))
        co_return int(Delay::failed);
    if (type == QLatin1String("direct")) {
        if (!url.isValid() || url.host().isEmpty())
            co_return int(Delay::failed);
        co_return co_await directGet(url, deadline, plane_ && plane_->unifiedDelay());
    }
    if (plane_ && (type == QLatin1String("http") || type == QLatin1String("socks5") ||
                   type == QLatin1String("ss") || type == QLatin1String("trojan") ||
                   type == QLatin1String("vmess") || type == QLatin1String("vless"))) {
        qint64 readyUs = 0;
        const bool ok =
            co_await plane_->probe(node, url, static_cast<int>(deadline.left().count()), &readyUs);
        if (!ok)
            co_return failureOf(nullptr, deadline);
        // Through a node, the request's round trip starts once the stream
        // through it is up (an https address's tunnel is the whole test).
        const bool http = url.scheme() == QLatin1String("http");
        co_return plane_->unifiedDelay() && http ? msSince(deadline, readyUs) : deadline.elapsedMs();
    }
    const QString server = jsonText(node, "server");
    const int port = jsonText(node, "port").toInt();
    if (server.isEmpty() || port <= 0 || port > 65535)
        co_return int(Delay::failed);
    QTcpSocket socket;
    if (!co_await connectTcp(&socket, server, static_cast<quint16>(port), deadline))
        co_return failureOf(nullptr, deadline);
    co_return deadline.elapsedMs();
}

} // namespace kerravo::corepeer
