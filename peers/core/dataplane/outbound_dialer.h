#pragma once

#include "own_endpoints.h"
#include "socket_io.h"
#include "stream_codec.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace kerravo::corepeer {

// The outcome of a concurrent dial: the winner's connected descriptor
// (non-blocking) and where it went, or -1 and the reason.
struct RacedConnect {
    int fd = -1;
    QHostAddress address;
    QString error;
};

struct DialResult {
    SocketPtr socket; // set on success: a stream to the destination
    QString error;
    // For ss, trojan, vmess and vless nodes: the layers the stream passes, with
    // the plain bytes that came with their hand-shakes.
    std::unique_ptr<CodecChain> codec;
    QByteArray early;
    QStringList notices; // to be said once per node
};

// Opens TCP streams to a destination, directly (no hops) or through a chain of
// upstream nodes, each reached through the ones before it: http and socks5
// hand-shakes, then ss, trojan, vmess and vless nodes, whose layers stack.
class OutboundDialer {
public:
    // Set by the plane on a copy of the first hop: the address its server
    // name has in the core's DNS, which the dialer connects to instead of
    // asking the system. Only the first hop's server is reached by the core
    // itself; later ones are reached through the nodes before them.
    static constexpr char resolvedServerKey[] = "kerravo-resolved-server";

    // Empty when this core can carry traffic through `node`; otherwise the
    // reason, naming the node's type.
    static QString unsupportedReason(const nlohmann::json &node);

    // A chain of ss, trojan, vmess and vless nodes only, whose first server is
    // an address (its own, or the one the plane resolved): the layers the
    // stream passes and where it first connects, for callers that open that
    // stream themselves. Empty `codec` (with `error` when a node cannot be
    // carried) when the chain is not of that kind.
    struct LayeredChain {
        std::unique_ptr<CodecChain> codec;
        QHostAddress server;
        quint16 port = 0;
        QStringList notices;
        QString error;
    };
    static LayeredChain layeredChain(const std::vector<nlohmann::json> &hops, const QString &host,
                                     quint16 port);

    // Connects to every address of `host` at once (`addresses` when given,
    // else what the system resolves it to): the first to connect wins, the
    // others are closed then. On the loop that will carry the stream.
    static QCoro::Task<RacedConnect> connectFirst(QString host, std::vector<QHostAddress> addresses,
                                                  quint16 port, int timeoutMs);

    // `own`: the plane the stream leaves; a first hop at one of its own
    // listeners is refused, and the stream is known to it while it lasts.
    static QCoro::Task<DialResult> dial(std::vector<nlohmann::json> hops, QString host, quint16 port,
                                        int timeoutMs, OwnEndpoints own = {});
};

} // namespace kerravo::corepeer
