// The session past its hand-shakes: both streams handed to a relay of raw
// bytes, or of a node's layers.

#include "proxy_session.h"

#include "codec_relay.h"
#include "data_plane.h"
#include "epoll_dispatcher.h"
#include "fd_relay.h"
#include "socket_io.h"
#include "stream_codec.h"

#include <unistd.h>

namespace kerravo::corepeer {

int ProxySession::takeUpstream(QByteArray &fromUpstream) {
    if (!nodeSocket_) {
        // What the node sent with the end of its hand-shake.
        fromUpstream = std::exchange(early_, QByteArray());
        return upstream_.release();
    }
    nodeSocket_->flush();
    if (nodeSocket_->bytesToWrite() > 0 || nodeSocket_->state() != QAbstractSocket::ConnectedState)
        return -1;
    fromUpstream = nodeSocket_->readAll();
    if (codec_) {
        // What the node sent after its hand-shake still passes its layers.
        QByteArray reply;
        QByteArray plain = std::exchange(early_, QByteArray());
        if (!fromUpstream.isEmpty() && !codec_->decode(fromUpstream, plain, reply))
            return -1;
        fromUpstream = plain;
        if (!reply.isEmpty() && nodeSocket_->write(reply) != reply.size())
            return -1;
        nodeSocket_->flush();
    }
    // The socket object stays while its stream is used: the plane knows the
    // stream as the core's own for as long as it lives.
    const int upstream = ::dup(static_cast<int>(nodeSocket_->socketDescriptor()));
    nodeSocket_->abort();
    return upstream;
}

void ProxySession::startRelay() {
    // What came after the hand-shakes is passed on first, then the relay owns
    // the streams: the client's request past its head, a reply the client's
    // socket had no room for yet, what the node sent after its hand-shake.
    const QByteArray toUpstream = std::exchange(client_.inbox(), QByteArray());
    QByteArray fromUpstream;
    const int upstream = takeUpstream(fromUpstream);
    if (upstream < 0) {
        finish();
        return;
    }
    up_ += toUpstream.size();
    down_ += fromUpstream.size();
    if (plane_)
        plane_->countTraffic(toUpstream.size(), fromUpstream.size(), proxied());
    const QByteArray toClient = client_.takeOutbox() + fromUpstream;
    const int client = client_.release();
    relayedClient_ = client;
    if (plane_) {
        plane_->keepAlive().apply(client);
        plane_->keepAlive().apply(upstream);
    }
    if (!bothEnds(client, upstream))
        return;
    const auto count = relayCount();
    if (codec_) {
        codecRelay_ = new CodecRelay(client, upstream, std::move(codec_), toUpstream, toClient, count,
                                     DataPlane::handshakeLimitMs, this);
        connect(codecRelay_, &CodecRelay::finished, this, &ProxySession::codecRelayEnded);
        if (!codecRelay_->isOpen())
            codecRelayEnded();
        return;
    }
    relay_ = new FdRelay(client, upstream, toUpstream, toClient, count, this);
    connect(relay_, &FdRelay::finished, this, &ProxySession::finish);
    if (!relay_->isOpen())
        finish();
}

void ProxySession::codecRelayEnded() {
    if (!finished_)
        sayWhyNodeEnded(codecRelay_);
    finish();
}

void ProxySession::sayWhyNodeEnded(const CodecRelay *codecRelay) {
    if (plane_) {
        const QString node = route_.chains.value(0); // the node; its groups follow
        const QString target = hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port);
        if (!codecRelay->error().isEmpty())
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2 error: %3").arg(node, target, codecRelay->error()));
        else if (!codecRelay->heardFromNode())
            // The node says nothing of why: its server could not resolve the
            // name or reach the destination, or took the password or uuid for
            // wrong.
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2 error: the node closed the connection without an "
                                       "answer: its server could not %3, or the password or uuid is wrong")
                            .arg(node, target,
                                 dest_.host.isEmpty()
                                     ? QStringLiteral("reach %1").arg(target)
                                     : QStringLiteral("resolve the name %1 or reach it").arg(dest_.host)));
    }
}

bool ProxySession::bothEnds(int client, int upstream) {
    if (client >= 0 && upstream >= 0)
        return true;
    if (client >= 0)
        closeStream(client);
    if (upstream >= 0)
        closeStream(upstream);
    finish();
    return false;
}

std::function<void(qint64, qint64)> ProxySession::relayCount() {
    return [this](qint64 up, qint64 down) {
        up_ += up;
        down_ += down;
        if (plane_)
            plane_->countTraffic(up, down, proxied());
    };
}

} // namespace kerravo::corepeer
