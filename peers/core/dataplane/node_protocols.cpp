/*
 * Decides whether a node of a layered type can be carried, and builds the codecs that carry a
 * stream or datagrams through it. buildNodeLayers runs layeredNodeProblem first, and its later
 * dereferences of the parsed cipher and user id rely on that check having passed. Layers are
 * pushed from the inside out: the node's protocol, then WebSocket, then TLS. A failure is handed
 * back as text in the result's error.
 */
#include "node_protocols.h"

#include "json_fields.h"
#include "node_address.h"
#include "runtime/clock.h"
#include "shadowsocks_outbound.h"
#include "socket_io.h"
#include "tls_layer.h"
#include "trojan_outbound.h"
#include "vmess_outbound.h"
#include "websocket_layer.h"

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

QString typeOf(const json &node) {
    return jsonText(node, "type").toLower();
}

QString cannot(const json &node, const QString &what) {
    return QStringLiteral("proxy \"%1\" of type \"%2\" %3, which this core cannot carry traffic through")
        .arg(jsonText(node, "name"), typeOf(node), what);
}

// The reference points into `node` or at the static empty object, so `node` must outlive its use.
const json &wsOptions(const json &node) {
    static const json none = json::object();
    const auto it = node.is_object() ? node.find("ws-opts") : node.end();
    return node.is_object() && it != node.end() && it->is_object() ? *it : none;
}

// A node that names no network counts as tcp: it passes the network check and gets no WebSocket
// layer.
QString network(const json &node) {
    const QString value = jsonText(node, "network").toLower();
    return value.isEmpty() ? QStringLiteral("tcp") : value;
}
} // namespace

bool isLayeredNode(const json &node) {
    const QString type = typeOf(node);
    return type == QLatin1String("ss") || type == QLatin1String("trojan") || type == QLatin1String("vmess") ||
           type == QLatin1String("vless");
}

QString layeredNodeProblem(const json &node) {
    const QString type = typeOf(node);
    const int port = jsonText(node, "port").toInt();
    // toInt gives 0 for text that is no number, so "abc" fails like a missing port. The upper
    // bound matters to the later casts to quint16, where 70000 would wrap to 4464.
    if (jsonText(node, "server").isEmpty() || port <= 0 || port > 65535)
        return QStringLiteral("proxy \"%1\" has no valid server and port").arg(jsonText(node, "name"));
    // ss is settled before the network check, because its chain is a single codec with no
    // WebSocket or TLS around it.
    if (type == QLatin1String("ss")) {
        const QString cipher = jsonText(node, "cipher");
        if (!ShadowsocksCodec::cipherOf(cipher))
            return cannot(node, QStringLiteral("uses cipher \"%1\"").arg(cipher));
        if (const QString plugin = jsonText(node, "plugin"); !plugin.isEmpty())
            return cannot(node, QStringLiteral("uses plugin \"%1\"").arg(plugin));
        return {};
    }
    const QString net = network(node);
    // WebSocket is accepted for vmess and vless, while trojan passes with tcp alone.
    const bool wsAllowed = type != QLatin1String("trojan");
    if (net != QLatin1String("tcp") && !(wsAllowed && net == QLatin1String("ws")))
        return cannot(node, QStringLiteral("uses network \"%1\"").arg(net));
    if (type == QLatin1String("trojan"))
        return {};
    // buildNodeLayers dereferences the result of parseUserId without a test, so a bad uuid has to
    // be stopped here.
    if (!parseUserId(jsonText(node, "uuid")))
        return QStringLiteral("proxy \"%1\" of type \"%2\" has no valid uuid")
            .arg(jsonText(node, "name"), type);
    if (type == QLatin1String("vmess")) {
        const int alterId = jsonText(node, "alterId").toInt();
        // An empty alterId converts to 0 and passes.
        if (alterId != 0)
            return cannot(node, QStringLiteral("uses alterId %1 (the legacy header)").arg(alterId));
        const QString cipher = jsonText(node, "cipher");
        if (!VmessCodec::securityOf(cipher))
            return cannot(node, QStringLiteral("uses cipher \"%1\"").arg(cipher));
        return {};
    }
    // Of the layered types just vless gets this far.
    if (const QString flow = jsonText(node, "flow"); !flow.isEmpty())
        return cannot(node, QStringLiteral("asks for flow \"%1\"").arg(flow));
    return {};
}

NodeLayers buildNodeLayers(const json &node, const QString &host, quint16 port, bool udp) {
    NodeLayers layers;
    if (const QString problem = layeredNodeProblem(node); !problem.isEmpty()) {
        layers.error = problem;
        return layers;
    }
    const QString type = typeOf(node);
    const QString name = jsonText(node, "name");
    const QString server = jsonText(node, "server");
    const bool ss = type == QLatin1String("ss");
    // The target is written into the innermost codec. For example.com and port 443, ss and trojan
    // get 3, 11, the name, 0x01 0xBB; vmess and vless get 0x01 0xBB, 2, 11, the name.
    const QByteArray address = encodeAddress(
        host, port,
        ss || type == QLatin1String("trojan") ? AddressStyle::Socks : AddressStyle::PortThenAddress);
    if (address.isEmpty()) {
        layers.error = QStringLiteral("host name too long for proxy \"%1\"").arg(name);
        return layers;
    }
    if (ss) {
        layers.chain.push(
            std::make_unique<ShadowsocksCodec>(*ShadowsocksCodec::cipherOf(jsonText(node, "cipher")),
                                               jsonText(node, "password").toUtf8(), address));
        return layers;
    }

    if (type == QLatin1String("trojan"))
        layers.chain.push(std::make_unique<TrojanCodec>(jsonText(node, "password").toUtf8(), address, udp));
    else if (type == QLatin1String("vmess"))
        layers.chain.push(std::make_unique<VmessCodec>(*parseUserId(jsonText(node, "uuid")),
                                                       *VmessCodec::securityOf(jsonText(node, "cipher")),
                                                       address, Clock::instance().nowMs() / 1000, udp));
    else
        layers.chain.push(std::make_unique<VlessCodec>(*parseUserId(jsonText(node, "uuid")), address, udp));

    // The WebSocket's Host: the node's header if it gives one, else the server.
    QString wsHost = server;
    if (network(node) == QLatin1String("ws")) {
        const json &opts = wsOptions(node);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (const auto it = opts.find("headers"); it != opts.end() && it->is_object())
            for (const auto &[key, value] : it->items())
                if (value.is_string()) {
                    headers.append({QByteArray::fromStdString(key),
                                    QByteArray::fromStdString(value.get<std::string>())});
                    // HTTP header names ignore case, so "host" and "Host" both count. The value is
                    // kept as the fallback for the TLS server name below.
                    if (QString::fromStdString(key).compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
                        wsHost = QString::fromStdString(value.get<std::string>());
                }
        QString path = jsonText(opts, "path");
        if (path.isEmpty())
            path = QStringLiteral("/");
        layers.chain.push(std::make_unique<WebSocketLayer>(server, path, headers));
    }

    // Trojan gets TLS whatever its "tls" field says; vmess and vless get it on request.
    const bool tls = type == QLatin1String("trojan") || jsonBool(node, "tls");
    if (tls) {
        QString serverName = jsonText(node, type == QLatin1String("trojan") ? "sni" : "servername");
        // The name falls back from the node's own field to the WebSocket Host header, then to the
        // server. A trojan node has no WebSocket here, so it goes straight to the server.
        if (serverName.isEmpty())
            serverName = wsHost;
        const bool verify = !jsonBool(node, "skip-cert-verify");
        if (!verify)
            layers.notices << QStringLiteral(
                                  "proxy \"%1\": certificate verification is switched off by the node's "
                                  "\"skip-cert-verify\"")
                                  .arg(name);
        // TLS is pushed last because it is outermost on the wire: its records carry the WebSocket
        // frames, which carry the protocol's bytes.
        layers.chain.push(
            std::make_unique<TlsLayer>(serverName, jsonTexts(node, "alpn"), verify,
                                       hostPort(server, quint16(jsonText(node, "port").toUInt()))));
    }
    return layers;
}

} // namespace kerravo::corepeer
