#pragma once

#include "stream_codec.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

namespace kerravo::corepeer {

// The node types whose traffic passes layers of their own (ss, trojan, vmess,
// vless), as opposed to the plain http and socks5 hand-shakes.
bool isLayeredNode(const nlohmann::json &node);
// Empty when this core carries the node's options; otherwise why not, naming them.
QString layeredNodeProblem(const nlohmann::json &node);

struct NodeLayers {
    CodecChain chain;
    QStringList notices; // said once per node (a certificate check switched off)
    QString error;
};
// The layers that carry a stream to host:port through `node`; with `udp`,
// one that carries datagrams to host:port (see each protocol's codec).
NodeLayers buildNodeLayers(const nlohmann::json &node, const QString &host, quint16 port, bool udp = false);

} // namespace kerravo::corepeer
