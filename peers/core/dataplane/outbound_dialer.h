#pragma once

#include "socket_io.h"

#include <QString>
#include <QTcpSocket>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace kerravo::corepeer {

struct DialResult {
    SocketPtr socket; // set on success: a stream to the destination
    QString error;
};

// Opens TCP streams to a destination, directly (no hops) or through a chain of
// http and socks5 upstream nodes, each reached through the ones before it.
class OutboundDialer {
public:
    // Empty when this core can carry traffic through `node`; otherwise the
    // reason, naming the node's type.
    static QString unsupportedReason(const nlohmann::json &node);

    static QCoro::Task<DialResult> dial(std::vector<nlohmann::json> hops, QString host, quint16 port,
                                        int timeoutMs);
};

} // namespace kerravo::corepeer
