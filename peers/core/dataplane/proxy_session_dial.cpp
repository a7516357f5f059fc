// The outbound stream of a session: straight to the destination, through
// nodes whose layers run on a descriptor of their own, or through the dialer.

#include "proxy_session.h"

#include "lan_peer_guard.h"
#include "system_lookup.h"

#include "data_plane.h"
#include "epoll_dispatcher.h"
#include "json_fields.h"
#include "outbound_dialer.h"
#include "socket_io.h"
#include "stream_codec.h"

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// A node that refused the stream outright is down: its groups test it at once.
bool refusedText(const QString &error) {
    return error.contains(QLatin1String("connection refused"), Qt::CaseInsensitive);
}
} // namespace

QCoro::Task<bool> ProxySession::dial(QString host, QString target, QString matched) {
    // A failed dial names the node, the first of the chain, not the group that led to it.
    const QString via = route_.chains.value(0);
    // A direct stream to an address, and one through nodes that wrap the
    // stream in layers of their own, open on a descriptor of their own; the
    // rest (names, HTTP and SOCKS nodes) through the dialer.
    QHostAddress address = route_.hops.empty() ? QHostAddress(host) : QHostAddress();
    quint16 port = dest_.port;
    QStringList notices;
    // A plain request through an http node goes to the node as it came, in
    // absolute form: the stream ends at the node, not at the origin.
    forwardToNode_ = inbound_ == Inbound::Http && !route_.hops.empty() &&
                     jsonText(route_.hops.back(), "type").toLower() == QLatin1String("http");
    if (forwardToNode_) {
        const bool dialed = co_await dialHttpNode(via, target, matched);
        co_return dialed;
    }
    if (!route_.hops.empty()) {
        OutboundDialer::LayeredChain chain = OutboundDialer::layeredChain(route_.hops, host, dest_.port);
        if (chain.codec && chain.codec->layerError().isEmpty()) {
            // A node at one of the core's own ports would bring the stream
            // back into the core, which would send it to the node again.
            if (plane_->ownEndpoints().isOwnListener(chain.server, chain.port)) {
                plane_->log(LogLevel::warning,
                            QStringLiteral(
                                "[TCP] dial %1%2 to %3 error: via \"%4\": %5 is a port of this core itself")
                                .arg(via, matched, target, jsonText(route_.hops.front(), "name"),
                                     hostPort(chain.server.toString(), chain.port)));
                refuse(502, 0x05);
                co_return false;
            }
            address = chain.server;
            port = chain.port;
            codec_ = std::move(chain.codec);
            notices = chain.notices;
        }
    }
    if (route_.hops.empty() && inbound_ != Inbound::Tun) {
        const bool allowed = co_await mayReachDirectly(host, address, target, matched);
        if (!allowed || finished_)
            co_return false;
    }
    // A direct stream to a name with several addresses tries them all at once;
    // a client of another machine dials only the address its check passed.
    const QHostAddress peer = client_.peerAddress();
    const bool localClient = inbound_ == Inbound::Tun || peer.isNull() || isThisMachine(peer);
    const bool concurrent = route_.hops.empty() && plane_->tcpConcurrent() && localClient &&
                            (address.isNull() || !route_.alternatives.empty());
    if (!address.isNull() || concurrent) {
        const bool connected =
            co_await connectUpstream(host, address, port, concurrent, notices, target, matched);
        co_return connected;
    }
    QPointer<ProxySession> self(this);
    DialResult dialed = co_await OutboundDialer::dial(route_.hops, host, dest_.port, DataPlane::dialLimitMs,
                                                      plane_->ownEndpoints());
    if (!self || finished_ || !plane_)
        co_return false;
    if (!dialed.socket) {
        const bool unsupported =
            !route_.hops.empty() && dialed.error.contains(QLatin1String("cannot carry traffic"));
        plane_->log(
            unsupported ? LogLevel::error : LogLevel::warning,
            QStringLiteral("[TCP] dial %1%2 to %3 error: %4").arg(via, matched, target, dialed.error));
        if (!route_.hops.empty())
            plane_->reportDialFailure(route_.chains, refusedText(dialed.error));
        refuse(502, 0x05);
        co_return false;
    }
    for (const QString &notice : dialed.notices)
        plane_->noticeOnce(notice);
    takeNodeStream(dialed);
    co_return true;
}

QCoro::Task<bool> ProxySession::dialHttpNode(QString via, QString target, QString matched) {
    const json node = route_.hops.back();
    const std::vector<json> before(route_.hops.begin(), route_.hops.end() - 1);
    const QString resolved = jsonText(node, OutboundDialer::resolvedServerKey);
    const QString host = resolved.isEmpty() ? jsonText(node, "server") : resolved;
    const auto port = static_cast<quint16>(jsonText(node, "port").toUInt());
    const QString reason = OutboundDialer::unsupportedReason(node);
    const QString user = jsonText(node, "username");
    nodeAuthorization_.clear();
    if (!user.isEmpty())
        nodeAuthorization_ = "Proxy-Authorization: Basic " +
                             (user + QLatin1Char(':') + jsonText(node, "password")).toUtf8().toBase64() +
                             "\r\n";
    QPointer<ProxySession> self(this);
    DialResult dialed;
    if (reason.isEmpty())
        dialed =
            co_await OutboundDialer::dial(before, host, port, DataPlane::dialLimitMs, plane_->ownEndpoints());
    else
        dialed.error = reason;
    if (!self || finished_ || !plane_)
        co_return false;
    if (dialed.socket &&
        plane_->ownEndpoints().isOwnListener(dialed.socket->peerAddress(), dialed.socket->peerPort())) {
        dialed.socket.reset();
        dialed.error = QStringLiteral("via \"%1\": %2 is a port of this core itself")
                           .arg(jsonText(node, "name"), hostPort(host, port));
    }
    if (!dialed.socket) {
        plane_->log(
            reason.isEmpty() ? LogLevel::warning : LogLevel::error,
            QStringLiteral("[TCP] dial %1%2 to %3 error: %4").arg(via, matched, target, dialed.error));
        plane_->reportDialFailure(route_.chains, refusedText(dialed.error));
        refuse(502, 0x05);
        co_return false;
    }
    takeNodeStream(dialed);
    co_return true;
}

QCoro::Task<bool> ProxySession::connectUpstream(QString host, QHostAddress address, quint16 port,
                                                bool concurrent, QStringList notices, QString target,
                                                QString matched) {
    const QString via = route_.chains.value(0);
    limitFor(Step::Dial, DataPlane::dialLimitMs);
    bool connected = false;
    QString failure;
    if (concurrent) {
        std::vector<QHostAddress> all;
        if (!address.isNull()) {
            all.push_back(address);
            all.insert(all.end(), route_.alternatives.begin(), route_.alternatives.end());
        }
        QPointer<ProxySession> self(this);
        const RacedConnect raced =
            co_await OutboundDialer::connectFirst(host, std::move(all), port, DataPlane::dialLimitMs);
        if (!self || finished_) {
            if (raced.fd >= 0)
                closeStream(raced.fd);
            co_return false;
        }
        connected = raced.fd >= 0;
        if (connected)
            upstream_.adopt(raced.fd);
        failure = raced.error;
    } else {
        upstream_.startConnect(address, port);
        connected = co_await upstream_.connected();
        failure = upstream_.error();
    }
    if (finished_)
        co_return false;
    if (!connected) {
        limit_.stop();
        plane_->log(LogLevel::warning, QStringLiteral("[TCP] dial %1%2 to %3 error: connect to %4: %5")
                                           .arg(via, matched, target,
                                                hostPort(address.isNull() ? host : address.toString(), port),
                                                timedOut_ ? QStringLiteral("timed out") : failure));
        if (!route_.hops.empty())
            plane_->reportDialFailure(route_.chains, !timedOut_ && refusedText(failure));
        refuse(502, 0x05);
        co_return false;
    }
    // Known as the core's own before the node hears where to go: a node
    // on this machine may at once connect through the TUN device.
    ownStream_ = plane_->ownEndpoints().trackOutgoing(upstream_.localAddress(), upstream_.localPort(),
                                                      upstream_.peerAddress(), upstream_.peerPort());
    const bool shaken = co_await shakeHands(host, target, matched);
    limit_.stop();
    if (finished_ || !shaken)
        co_return false;
    for (const QString &notice : notices)
        plane_->noticeOnce(notice);
    remote_ = hostPort(upstream_.peerAddress().toString(), upstream_.peerPort());
    co_return true;
}

QCoro::Task<bool> ProxySession::mayReachDirectly(QString host, QHostAddress &address, QString target,
                                                 QString matched) {
    // A client on this machine goes anywhere; one of another machine never
    // reaches this one. Its name is looked up here, and the stream then goes
    // to the address that was checked.
    const QHostAddress peer = client_.peerAddress();
    if (peer.isNull() || isThisMachine(peer))
        co_return true;
    QPointer<ProxySession> self(this);
    if (address.isNull()) {
        const QHostAddress found = co_await systemLookUpFirst(host, this);
        if (!self || finished_)
            co_return false;
        if (found.isNull()) {
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] dial DIRECT%1 to %2 error: %3 has no address")
                            .arg(matched, target, host));
            refuse(502, 0x04);
            co_return false;
        }
        address = found;
    }
    if (const QString refusal = lanPeerRefusal(peer, address); !refusal.isEmpty()) {
        plane_->log(LogLevel::warning,
                    QStringLiteral("[TCP] %1 --> %2%3 refused: %4")
                        .arg(hostPort(peer.toString(), client_.peerPort()), target, matched, refusal));
        refuse(403, 0x02);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::shakeHands(QString host, QString target, QString matched) {
    // Layers whose headers wait for the first bytes have nothing to say yet.
    if (!codec_)
        co_return true;
    const QByteArray hello = codec_->start();
    QString error = codec_->layerError();
    if (error.isEmpty() && (!hello.isEmpty() || !codec_->ready())) {
        QPointer<ProxySession> self(this);
        error = co_await runHandshake(upstream_, codec_.get(), hello, &early_);
        if (!self || finished_)
            co_return false;
        if (!error.isEmpty() && timedOut_)
            error = QStringLiteral("hand-shake timed out");
    }
    if (error.isEmpty())
        co_return true;
    plane_->log(LogLevel::warning,
                QStringLiteral("[TCP] dial %1%2 to %3 error: via \"%4\" to %5: %6")
                    .arg(route_.chains.value(0), matched, target, jsonText(route_.hops.back(), "name"),
                         hostPort(host, dest_.port), error));
    plane_->reportDialFailure(route_.chains, false);
    refuse(502, 0x05);
    co_return false;
}

void ProxySession::takeNodeStream(DialResult &dialed) {
    codec_ = std::move(dialed.codec);
    early_ = std::move(dialed.early);
    nodeSocket_ = dialed.socket.release();
    nodeSocket_->setParent(this);
    remote_ = hostPort(nodeSocket_->peerAddress().toString(), nodeSocket_->peerPort());
}

} // namespace kerravo::corepeer
