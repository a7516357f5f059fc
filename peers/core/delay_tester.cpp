/*
 * Measures a delay in one of four ways, picked by the node's "type": "reject" fails at once,
 * "direct" sends its own GET, the proxy types named in measure go through the data plane's probe,
 * and the rest are timed by opening a TCP connection to their server. One Deadline, made when
 * measure starts, is passed to the steps, so connecting, TLS and the request share a single limit.
 * Failures end as -1 with a kind, mostly chosen by failureOf.
 */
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

#include <algorithm>
#include <memory>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// The socket must outlive the wait; the host is taken by value so that it lives in the coroutine.
QCoro::Task<bool> connectTcp(QTcpSocket *socket, QString host, quint16 port, Deadline deadline) {
    socket->connectToHost(host, port);
    // If the connection is already up, its signal has passed, and waiting for it would last until
    // the limit.
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return true;
    co_return co_await waitForSignal(socket, &QTcpSocket::connected, deadline.clock, deadline.left(),
                                     &QTcpSocket::errorOccurred);
}

// Sends a GET for `url` on an open stream and waits for the status line; its
// status, 0 when none came.
QCoro::Task<int> getStatusLine(QTcpSocket *socket, QUrl url, Deadline deadline) {
    socket->write(probeRequest(url));
    QByteArray head;
    // The status line may arrive in pieces, so reading goes on until a newline is there.
    while (!head.contains('\n')) {
        // Buffered bytes are looked at before the connection's state: an answer from a server that
        // has closed already is still read.
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                co_return 0;
            // The time left is asked for again on each turn, so a server that sends a byte now and
            // then cannot stretch the limit.
            if (!co_await waitForSignal(socket, &QTcpSocket::readyRead, deadline.clock, deadline.left(),
                                        &QTcpSocket::disconnected))
                co_return 0;
        }
        head += socket->readAll();
    }
    co_return statusOfHead(head);
}

Delay measured(int ms) {
    Delay delay;
    delay.value = ms;
    return delay;
}

Delay failedWith(const char *kind) {
    Delay delay;
    delay.value = -1;
    delay.failure = QString::fromLatin1(kind);
    return delay;
}

// What a test that did not get its answer reports: the limit passed, the name
// of the test address did not resolve, or another error came first. A wait
// that gave up at the limit may end a hair before the limit's own reading
// says so: the last fiftieth of it counts as the limit.
Delay failureOf(const QAbstractSocket *socket, const Deadline &deadline) {
    // Without a socket the name check is skipped, and the result is either a timeout or a plain
    // error.
    if (socket && socket->error() == QAbstractSocket::HostNotFoundError)
        return failedWith(Delay::hostNotFoundFailure);
    const qint64 limitUs = deadline.endUs - deadline.startUs;
    // With a limit of 5000 ms the last fiftieth is 100 ms, so a failure from 4900 ms on is
    // reported as a timeout.
    const bool atTheLimit = deadline.clock.monotonicUs() >= deadline.endUs - limitUs / 50;
    return failedWith(atTheLimit ? Delay::timeoutFailure : Delay::errorFailure);
}

// The time since `sinceUs`, rounded up as Deadline::elapsedMs is.
int msSince(const Deadline &deadline, qint64 sinceUs) {
    // 1000 us give 1 ms and 1001 us give 2. The floor of 1 keeps a success above 0, which
    // GroupHealth::check relies on to count a member as alive.
    const qint64 us = deadline.clock.monotonicUs() - sinceUs;
    return static_cast<int>(std::max<qint64>(1, (us + 999) / 1000));
}

// `unified`: only the request's round trip counts, once the connection (and
// its TLS) is up.
QCoro::Task<Delay> directGet(QUrl url, Deadline deadline, bool unified, ExpectedStatus expected) {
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
    // The connection is up here, with TLS finished for https. If it took 120 ms and the request 40
    // ms, a unified test reports 40 and the other about 160.
    const qint64 readyUs = deadline.clock.monotonicUs();
    const int status = co_await getStatusLine(socket.get(), url, deadline);
    // No status line means the stream ended or the limit passed; an answer with a status not
    // allowed is handled below as an error whatever the time.
    if (status == 0)
        co_return failureOf(socket.get(), deadline);
    if (!expected.allows(status))
        co_return failedWith(Delay::errorFailure);
    co_return measured(unified ? msSince(deadline, readyUs) : deadline.elapsedMs());
}
} // namespace

// "200-299/302" gives the ranges 200 to 299 and 302 to 302. Empty parts are skipped, so an empty
// text gives no ranges, which allows any status. One bad part refuses the whole text: "300-200",
// "1-2-3", or "-5", whose low end is empty.
std::optional<ExpectedStatus> ExpectedStatus::parse(const QString &text) {
    ExpectedStatus out;
    for (const QString &part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool ok = ends.size() <= 2;
        const int low = ok ? ends.front().trimmed().toInt(&ok) : 0;
        bool highOk = ok;
        // A single number is a range with equal ends. A failed low end skips this conversion, and
        // the check below refuses the part.
        const int high = ok && ends.size() == 2 ? ends.back().trimmed().toInt(&highOk) : low;
        if (!ok || !highOk || low < 0 || high < low || high > 65535)
            return std::nullopt;
        out.ranges.emplace_back(low, high);
    }
    return out;
}

bool ExpectedStatus::allows(int status) const {
    return ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [status](const auto &r) {
               return status >= r.first && status <= r.second;
           });
}

QCoro::Task<Delay> DelayTester::measure(json node, QString testUrl, int timeoutMs, ExpectedStatus expected) {
    // Started before anything else, so elapsedMs covers the whole test.
    const Deadline deadline = Deadline::after(timeoutMs);
    const QString type = jsonText(node, "type").toLower();
    const QUrl url(testUrl);
    Delay delay;
    if (type == QLatin1String("reject")) {
        delay = failedWith(Delay::errorFailure);
    } else if (type == QLatin1String("direct")) {
        if (!url.isValid() || url.host().isEmpty()) {
            delay = failedWith(Delay::errorFailure);
        } else {
            QCoro::Task<Delay> getting =
                directGet(url, deadline, plane_ && plane_->unifiedDelay(), std::move(expected));
            delay = co_await std::move(getting);
        }
    } else if (plane_ && (type == QLatin1String("http") || type == QLatin1String("socks5") ||
                          type == QLatin1String("ss") || type == QLatin1String("trojan") ||
                          type == QLatin1String("vmess") || type == QLatin1String("vless"))) {
        // Filled in by the probe: the clock reading when the stream through the node was up, and
        // the answer's status, where 0 stands for none read.
        qint64 readyUs = 0;
        int status = 0;
        const bool ok =
            co_await plane_->probe(node, url, static_cast<int>(deadline.left().count()), &readyUs, &status);
        // Through a node, the request's round trip starts once the stream
        // through it is up (an https address's tunnel is the whole test).
        const bool http = url.scheme() == QLatin1String("http");
        // Cases in order: a failed probe, a status that was read but is not allowed, then success.
        // Status 0 skips the second, so a test that reads no status can still succeed.
        delay = !ok ? failureOf(nullptr, deadline)
                : status != 0 && !expected.allows(status)
                    ? failedWith(Delay::errorFailure)
                    : measured(plane_->unifiedDelay() && http ? msSince(deadline, readyUs)
                                                              : deadline.elapsedMs());
    } else {
        // Also reached by the proxy types above when there is no data plane. The test address is
        // not contacted here, just recorded in the result.
        const QString server = jsonText(node, "server");
        const int port = jsonText(node, "port").toInt();
        QTcpSocket socket;
        // The range is checked before the cast to quint16, where 65616 would wrap to 80; a port
        // that is no number reads as 0. The failure is taken without the socket, because an
        // unresolved name here is the node's server and not the test address.
        if (server.isEmpty() || port <= 0 || port > 65535)
            delay = failedWith(Delay::errorFailure);
        else if (!co_await connectTcp(&socket, server, static_cast<quint16>(port), deadline))
            delay = failureOf(nullptr, deadline);
        else
            delay = measured(deadline.elapsedMs());
    }
    delay.url = testUrl;
    co_return delay;
}

// A delay without a value is written as -1, like a failed one; "failure" appears only when a kind
// is set. The name is not filled in by measure, so the caller has to set it.
json delayJson(const Delay &delay) {
    json out{{"name", delay.name.toStdString()},
             {"url", delay.url.toStdString()},
             {"value", delay.value.value_or(-1)}};
    if (delay.failure)
        out["failure"] = delay.failure->toStdString();
    return out;
}

} // namespace kerravo::corepeer
