// The plain HTTP proxy: requests one after another on the client's
// connection, each routed by its own target, and the upstream connection
// kept between them while both sides keep theirs.

#include "proxy_session.h"

#include "codec_relay.h"
#include "data_plane.h"
#include "epoll_dispatcher.h"
#include "fd_relay.h"
#include "json_fields.h"
#include "socket_io.h"

#include <QUuid>

#include <sys/socket.h>

namespace kerravo::corepeer {

QCoro::Task<bool> ProxySession::readHead(FdStream &from, HttpHead &head, bool &malformed) {
    QByteArray &in = from.inbox();
    qsizetype scanned = 0;
    for (;;) {
        const qsizetype end = in.indexOf("\r\n\r\n", std::max<qsizetype>(0, scanned - 3));
        if (end >= 0 && end + 4 <= maxRequestHead) {
            const QByteArray text = in.left(end);
            in.remove(0, end + 4);
            malformed = !parseHttpHead(text, head);
            co_return !malformed;
        }
        if (end >= 0 || in.size() >= maxRequestHead) {
            malformed = true;
            co_return false;
        }
        scanned = in.size();
        // Only a head cut short is malformed; a stream that ends between
        // messages is done.
        const bool started = !in.isEmpty();
        const bool more = co_await from.readMore();
        if (!more) {
            malformed = started;
            co_return false;
        }
    }
}

QCoro::Task<> ProxySession::serveHttp() {
    QPointer<ProxySession> self(this);
    clientDelivered_.start(client_.descriptor(), 0);
    bool reused = false;
    for (;;) {
        if (!upstream_.isOpen()) {
            const bool opened = co_await openRoute();
            if (!opened || !self || finished_ || !plane_)
                co_return;
            if (!takeHttpUpstream()) {
                finish();
                co_return;
            }
            track();
            reused = false;
        }
        const Exchange outcome = co_await exchange(reused);
        if (!self || finished_ || outcome == Exchange::HandedOver)
            co_return;
        if (outcome == Exchange::Ended) {
            finish();
            co_return;
        }
        if (outcome == Exchange::Retry) {
            // The origin closed its kept connection as the request went out:
            // the same request on a new one.
            endUpstreamConnection();
            continue;
        }
        // The next request on the client's connection, routed by its own target.
        settleLater();
        limitFor(Step::Idle, DataPlane::handshakeLimitMs);
        const bool more = co_await client_.fill(1);
        if (!self || finished_)
            co_return;
        if (!more) {
            finish();
            co_return;
        }
        limitFor(Step::Request, DataPlane::handshakeLimitMs);
        const bool read = co_await readHttpRequest();
        if (!self || finished_ || !plane_)
            co_return;
        if (!read || inbound_ != Inbound::Http) {
            // A CONNECT after plain requests is a client's tunnel of its own:
            // refused rather than started on a connection half-used.
            if (!finished_)
                refuse(400, 0);
            co_return;
        }
        limit_.stop();
        const bool sameTarget =
            requestPort_ == dest_.port &&
            (dest_.host.isEmpty() ? QHostAddress(requestHost_) == dest_.ip : requestHost_ == dest_.host);
        if (sameTarget && upstream_.isOpen() && !upstreamEnded()) {
            reused = true;
            continue;
        }
        // Another origin: the connection to the last one ends.
        endUpstreamConnection();
        dest_.host.clear();
        dest_.ip = QHostAddress();
        setDestination(requestHost_, requestPort_);
    }
}

QByteArray ProxySession::upstreamHead(bool upgrade, bool clientKeeps) const {
    // The origin gets the request in its own form (an http node the absolute
    // one), without what was meant for the proxy.
    const QByteArray &version = request_.first[2];
    QByteArray head = request_.first[0] + ' ' + (forwardToNode_ ? request_.first[1] : requestPath_) + ' ' +
                      version + "\r\n" + endToEndFields(request_, upgrade);
    if (!request_.has("host"))
        head += "Host: " + hostPort(requestHost_, requestPort_).toUtf8() + "\r\n";
    if (forwardToNode_)
        head += nodeAuthorization_;
    if (upgrade)
        head += "Connection: Upgrade\r\n";
    else if (!clientKeeps)
        head += "Connection: close\r\n";
    else if (version == "HTTP/1.0")
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

QCoro::Task<ProxySession::Exchange> ProxySession::exchange(bool reused) {
    QPointer<ProxySession> self(this);
    const HttpBody body = requestBody(request_);
    if (body.kind == HttpBody::Invalid) {
        refuse(400, 0);
        co_return Exchange::Ended;
    }
    const QByteArray &method = request_.first[0];
    const QByteArray &version = request_.first[2];
    const bool upgrade = asksWebSocket(request_);
    bool clientKeeps = keepsAlive(request_, true) && !upgrade;

    const QByteArray head = upstreamHead(upgrade, clientKeeps);
    // An http node answers a new connection's first request as its hand-shake,
    // within the hand-shake's limit (from the end of what the client sends).
    const bool answerLimited = forwardToNode_ && !reused;
    if (answerLimited && body.kind == HttpBody::None)
        limitFor(Step::Dial, DataPlane::handshakeLimitMs);
    if (!sendCounted(upstream_, head, true))
        co_return Exchange::Ended;

    // A client that waits for "100 Continue" sends its body once the origin asks for it.
    const bool waitsToSend = body.kind != HttpBody::None && request_.lists("expect", "100-continue");
    bool bodySent = !waitsToSend;
    if (!waitsToSend) {
        const bool sent = co_await carryBody(client_, upstream_, body, true);
        if (!self || finished_)
            co_return Exchange::Ended;
        if (!sent)
            co_return Exchange::Ended;
    }

    HttpHead response;
    if (answerLimited && body.kind != HttpBody::None)
        limitFor(Step::Dial, DataPlane::handshakeLimitMs);
    for (;;) {
        bool malformed = false;
        const bool answered = co_await readHead(upstream_, response, malformed);
        if (!self || finished_)
            co_return Exchange::Ended;
        limit_.stop();
        if (!answered || !response.first[0].startsWith("HTTP/")) {
            if (!answered && !malformed && !timedOut_ && reused && body.kind == HttpBody::None)
                co_return Exchange::Retry;
            const QString why = timedOut_               ? QStringLiteral("no answer: timed out")
                                : malformed || answered ? QStringLiteral("the answer is malformed")
                                                        : QStringLiteral("closed without an answer");
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2%3 error: %4")
                            .arg(route_.chains.value(0, QStringLiteral("DIRECT")), target_, matched_, why));
            if (!route_.hops.empty() && timedOut_)
                plane_->reportDialFailure(route_.chains, false);
            refuse(502, 0);
            co_return Exchange::Ended;
        }
        const int status = response.status();
        if (status < 100 || status >= 200 || status == 101)
            break;
        // Interim answers pass on; a 100 lets the body go.
        const QByteArray interim = response.first[0] + ' ' + response.first[1] + ' ' + response.first[2] +
                                   "\r\n" + endToEndFields(response, false) + "\r\n";
        if (!sendCounted(client_, interim, false))
            co_return Exchange::Ended;
        if (status == 100 && !bodySent) {
            bodySent = true;
            const bool sent = co_await carryBody(client_, upstream_, body, true);
            if (!self || finished_ || !sent)
                co_return Exchange::Ended;
        }
    }
    // An origin that answered without asking for the body: the client may
    // still send it, so its connection cannot carry another request.
    clientKeeps = clientKeeps && bodySent;

    const QByteArray status = response.first[0] + ' ' + response.first[1] + ' ' + response.first[2] + "\r\n";
    if (forwardToNode_ && response.status() == 407) {
        // The node's credentials are the core's, not the client's: the
        // client is not asked for them.
        plane_->log(
            LogLevel::warning,
            QStringLiteral("[TCP] dial %1%2 to %3 error: via \"%4\": the node refused its credentials: %5")
                .arg(route_.chains.value(0), matched_, target_, jsonText(route_.hops.back(), "name"),
                     QString::fromLatin1(status.trimmed())));
        refuse(502, 0);
        co_return Exchange::Ended;
    }
    if (response.status() == 101) {
        if (!upgrade) {
            refuse(502, 0);
            co_return Exchange::Ended;
        }
        // A switched protocol is the two ends' own from here on.
        handOver(status + endToEndFields(response, true) + "Connection: Upgrade\r\n\r\n", false);
        co_return Exchange::HandedOver;
    }
    const HttpBody answer = responseBody(response, method);
    if (answer.kind == HttpBody::Invalid) {
        refuse(502, 0);
        co_return Exchange::Ended;
    }
    // The client's connection stays for another request where both sides
    // keep theirs: an origin that closes (or a body that ends with its
    // stream) closes the client's too, and says so.
    const bool untilClose = answer.kind == HttpBody::UntilClose;
    const bool keep = clientKeeps && keepsAlive(response, false) && !untilClose;
    QByteArray answerHead = status + endToEndFields(response, false);
    if (!keep)
        answerHead += "Connection: close\r\n";
    else if (version == "HTTP/1.0")
        answerHead += "Connection: keep-alive\r\n";
    answerHead += "\r\n";
    if (untilClose) {
        // The answer ends when the origin closes: so does the client's connection.
        handOver(answerHead, true);
        co_return Exchange::HandedOver;
    }
    if (!sendCounted(client_, answerHead, false))
        co_return Exchange::Ended;
    const bool carried = co_await carryBody(upstream_, client_, answer, false);
    if (!self || finished_ || !carried)
        co_return Exchange::Ended;
    const bool out = co_await client_.drained();
    if (!self || finished_ || !out)
        co_return Exchange::Ended;
    if (!keep) {
        // A client that sends nothing more is closed at once; one that does
        // (a request past its "close") would reset what it has not read yet.
        char next = 0;
        const ssize_t waiting = ::recv(client_.descriptor(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (waiting > 0 || !client_.inbox().isEmpty())
            closeWith(QByteArray());
        co_return Exchange::Ended;
    }
    co_return Exchange::Next;
}

bool ProxySession::takeHttpUpstream() {
    QByteArray fromUpstream;
    const int fd = takeUpstream(fromUpstream);
    if (fd < 0)
        return false;
    if (plane_)
        plane_->keepAlive().apply(fd);
    int plain = fd;
    if (codec_) {
        // The node's layers run on a relay of their own; the exchange reads
        // and writes the plain side of a local pair.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
            closeStream(fd);
            return false;
        }
        bridge_ = new CodecRelay(
            pair[0], fd, std::move(codec_), QByteArray(), fromUpstream, [](qint64, qint64) {},
            DataPlane::handshakeLimitMs, this);
        CodecRelay *bridge = bridge_;
        connect(bridge_, &CodecRelay::finished, this, [this, bridge] {
            if (!finished_)
                sayWhyNodeEnded(bridge);
        });
        fromUpstream.clear();
        plain = pair[1];
    }
    upstream_.adopt(plain);
    upstream_.inbox() = fromUpstream;
    return true;
}

void ProxySession::dropUpstream() {
    upstream_.abort();
    upstream_.inbox().clear();
    if (bridge_) {
        bridge_->disconnect(this); // its end is ours, not the node's
        bridge_->close();
        bridge_->deleteLater();
        bridge_ = nullptr;
    }
    if (nodeSocket_) {
        nodeSocket_->abort();
        nodeSocket_->deleteLater();
        nodeSocket_ = nullptr;
    }
    codec_.reset();
    early_.clear();
    ownStream_.reset();
    timedOut_ = false;
}

bool ProxySession::upstreamEnded() {
    // An origin that closed its kept connection since its last answer (or
    // sent what nobody asked for) is not asked again on it.
    char next = 0;
    const ssize_t n = ::recv(upstream_.descriptor(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !upstream_.inbox().isEmpty();
}

void ProxySession::endUpstreamConnection() {
    // Listed as ended, with all it handed on; what the client's connection
    // carries next is listed as a connection of its own.
    settleDownload(true);
    untrack();
    dropUpstream();
    id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    up_ = 0;
    down_ = 0;
    lastUp_ = lastDown_ = upSpeed_ = downSpeed_ = 0;
    startMs_ = Clock::instance().nowMs();
    handedDown_ = countedDown_ = 0;
    clientDelivered_.start(client_.descriptor(), 0);
    route_ = Route();
    remote_.clear();
}

void ProxySession::handOver(const QByteArray &toClient, bool endWithAnswer) {
    // What waits in either outbox was counted when it was sent; the relay
    // counts from here on.
    settleDownload(true);
    const QByteArray fromClient = std::exchange(client_.inbox(), QByteArray());
    const QByteArray fromUpstream = std::exchange(upstream_.inbox(), QByteArray());
    counted(fromClient.size(), toClient.size() + fromUpstream.size());
    const QByteArray toUpstream = upstream_.takeOutbox() + fromClient;
    const QByteArray down = client_.takeOutbox() + toClient + fromUpstream;
    const int client = client_.release();
    const int upstream = upstream_.release();
    relayedClient_ = client;
    if (plane_)
        plane_->keepAlive().apply(client);
    if (!bothEnds(client, upstream))
        return;
    const auto count = relayCount();
    relay_ = new FdRelay(client, upstream, toUpstream, down, count, this);
    if (endWithAnswer)
        relay_->endWithAnswer();
    connect(relay_, &FdRelay::finished, this, &ProxySession::finish);
    if (!relay_->isOpen())
        finish();
}

} // namespace kerravo::corepeer
