/*
 * Opens TCP connections, straight to a destination or through a chain of proxy nodes. dial
 * connects one socket to the first hop, then has each http or socks5 hop connect onward and waits
 * for its reply; layered hops are just stacked into one codec, whose hand-shake runs at the end.
 * layeredChain prepares such a codec without a socket, for chains made of layered hops alone.
 * connectFirst is separate: it races connections to several addresses and keeps the first that
 * succeeds.
 */
#include "outbound_dialer.h"

#include "fd_stream.h"
#include "json_fields.h"
#include "node_protocols.h"
#include "socket_io.h"
#include "system_lookup.h"

#include "core/completion.h"

#include <algorithm>

#include <QCoreApplication>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

constexpr int maxProxyReplyHead = 16 * 1024;

// Returns an empty text on success and the reason otherwise, as socksConnect does; dial puts the
// node's name and target in front of it.
QCoro::Task<QString> httpConnect(QTcpSocket *socket, json node, QString host, quint16 port,
                                 Deadline deadline) {
    const QByteArray target = hostPort(host, port).toUtf8();
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    const QString user = jsonText(node, "username");
    if (!user.isEmpty()) {
        const QByteArray credentials = (user + QLatin1Char(':') + jsonText(node, "password")).toUtf8();
        request += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    request += "\r\n";
    socket->write(request);
    // The socket can be destroyed while the coroutine is suspended, so the guard is tested after
    // the wait before anything else is done.
    QPointer<QTcpSocket> guard(socket);
    const auto head = co_await readHttpHead(socket, maxProxyReplyHead, deadline);
    if (!guard || !head)
        co_return QStringLiteral("no answer to CONNECT");
    // "HTTP/1.1 200 OK" splits into three parts and gives 200. A line without a space leaves the
    // code at 0, which is refused below.
    const QList<QByteArray> status = head->left(head->indexOf('\r')).split(' ');
    const int code = status.size() > 1 ? status[1].toInt() : 0;
    if (!status[0].startsWith("HTTP/") || code < 200 || code > 299)
        co_return QStringLiteral("CONNECT refused: %1")
            .arg(QString::fromLatin1(head->left(head->indexOf('\r'))));
    co_return QString();
}

QCoro::Task<QString> socksConnect(QTcpSocket *socket, json node, QString host, quint16 port,
                                  Deadline deadline) {
    QPointer<QTcpSocket> guard(socket);
    const QByteArray user = jsonText(node, "username").toUtf8();
    const QByteArray pass = jsonText(node, "password").toUtf8();
    const bool withAuth = !user.isEmpty();
    // Each length travels in a single byte, so 255 is the most that can be written. Testing before
    // the first write keeps a doomed hand-shake off the wire.
    if (user.size() > 255 || pass.size() > 255)
        co_return QStringLiteral("socks5 credentials too long");
    // Version 5, the number of methods, then the methods: 0 is no authentication, 2 is user name
    // and password. The second is offered only when there is a user name.
    socket->write(withAuth ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3));
    auto choice = co_await readExactly(socket, 2, deadline);
    if (!guard || !choice || choice->at(0) != 0x05)
        co_return QStringLiteral("no socks5 greeting");
    // A server that picks method 2 without having been offered it falls to the next branch and is
    // refused, as 2 is not 0.
    if (choice->at(1) == 0x02 && withAuth) {
        // Sub-negotiation version 1, then each text behind its length: user "bob" with password
        // "xy" gives 01 03 62 6F 62 02 78 79.
        QByteArray auth("\x01", 1);
        auth += char(user.size()) + user + char(pass.size()) + pass;
        socket->write(auth);
        const auto status = co_await readExactly(socket, 2, deadline);
        if (!guard || !status || status->at(1) != 0x00)
            co_return QStringLiteral("socks5 authentication failed");
    } else if (choice->at(1) != 0x00) {
        co_return QStringLiteral("socks5 server accepts none of the offered methods");
    }

    QByteArray request("\x05\x01\x00", 3);
    // A literal address is sent in binary form; any other host goes as a name, which leaves
    // resolving it to the proxy.
    const QHostAddress ip(host);
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = ip.toIPv4Address();
        request += '\x01';
        for (int shift = 24; shift >= 0; shift -= 8)
            request += char((v4 >> shift) & 0xff);
    } else if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = ip.toIPv6Address();
        request += '\x04';
        request += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        const QByteArray name = host.toUtf8();
        if (name.isEmpty() || name.size() > 255)
            co_return QStringLiteral("host name too long for socks5");
        request += '\x03';
        request += char(name.size());
        request += name;
    }
    // The port goes high byte first: 443 is sent as 0x01 0xBB.
    request += char(port >> 8);
    request += char(port & 0xff);
    socket->write(request);

    // These four bytes are version, result code, a reserved byte and the address type, which tells
    // how much is still to come.
    const auto reply = co_await readExactly(socket, 4, deadline);
    if (!guard || !reply || reply->at(0) != 0x05)
        co_return QStringLiteral("no socks5 reply");
    if (reply->at(1) != 0x00)
        co_return QStringLiteral("socks5 connect refused (code %1)").arg(int(quint8(reply->at(1))));
    // The address in the reply is not used, but it has to be read to its end: bytes left over
    // would be taken for the start of the next hop's answer or of the stream. Each form is
    // followed by a two-byte port.
    qint64 rest = 0;
    if (reply->at(3) == 0x01)
        rest = 4 + 2;
    else if (reply->at(3) == 0x04)
        rest = 16 + 2;
    else if (reply->at(3) == 0x03) {
        const auto len = co_await readExactly(socket, 1, deadline);
        if (!guard || !len)
            co_return QStringLiteral("short socks5 reply");
        // The cast keeps the length positive where char is signed: 200 would otherwise read as
        // -56. A 9-byte name leaves 9 + 2 = 11 bytes to read.
        rest = quint8(len->at(0)) + 2;
    } else {
        co_return QStringLiteral("bad socks5 reply address");
    }
    const auto tail = co_await readExactly(socket, rest, deadline);
    if (!tail || !guard)
        co_return QStringLiteral("short socks5 reply");
    co_return QString();
}
} // namespace

namespace {
// The attempts of one concurrent dial; each attempt's coroutine holds it.
struct Race {
    // streams[i] is the connection to addresses[i]; both are filled completely before the first
    // attempt starts.
    std::vector<std::unique_ptr<FdStream>> streams;
    std::vector<QHostAddress> addresses;
    Completion<RacedConnect> done;
    // Attempts that have not failed yet. It must hold the full count before any attempt runs, or
    // an early failure would end the race for all.
    std::size_t left = 0;
    QString lastError;
    // Set by the winner, by the last failure or by the timeout. An attempt that wakes later sees
    // it and leaves the result alone.
    bool over = false;
};

// Taking the shared pointer by value keeps the streams alive while an attempt is suspended, even
// after connectFirst has returned.
QCoro::Task<> attempt(std::shared_ptr<Race> race, std::size_t i) {
    FdStream &stream = *race->streams[i];
    const bool connected = co_await stream.connected();
    if (race->over)
        co_return;
    if (!connected) {
        race->lastError = stream.error();
        // With three addresses, left goes 3, 2, 1, 0: the first two failures are merely noted, and
        // the third finishes the race with its own error.
        if (--race->left == 0) {
            race->over = true;
            race->done.finish(RacedConnect{-1, QHostAddress(), race->lastError});
        }
        co_return;
    }
    // Marked before the aborts below, so that an attempt woken by one of them returns without
    // counting itself as a failure.
    race->over = true;
    // The descriptor leaves the stream here and goes to the caller in the result.
    const int fd = stream.release();
    // The rest lose: each attempt still waiting ends now.
    for (std::size_t other = 0; other < race->streams.size(); ++other)
        if (other != i)
            race->streams[other]->abort();
    race->done.finish(RacedConnect{fd, race->addresses[i], QString()});
}

} // namespace

QCoro::Task<RacedConnect> OutboundDialer::connectFirst(QString host, std::vector<QHostAddress> addresses,
                                                       quint16 port, int timeoutMs) {
    const Deadline deadline = Deadline::after(timeoutMs);
    if (addresses.empty()) {
        // A host that is already an address needs no lookup. The time a lookup takes comes off
        // what remains for connecting.
        const QHostAddress literal(host);
        if (!literal.isNull())
            addresses.push_back(literal);
        else
            addresses = co_await systemLookUp(host, deadline.left());
    }
    if (addresses.empty())
        co_return RacedConnect{-1, QHostAddress(), QStringLiteral("%1 cannot be resolved").arg(host)};
    auto race = std::make_shared<Race>();
    race->addresses = addresses;
    race->left = addresses.size();
    for (const QHostAddress &address : addresses) {
        race->streams.push_back(std::make_unique<FdStream>());
        race->streams.back()->startConnect(address, port);
    }
    // The returned tasks are dropped on purpose: a QCoro task starts at once and runs on without
    // its handle, and the outcome arrives through race->done.
    for (std::size_t i = 0; i < addresses.size(); ++i)
        attempt(race, i);
    const std::optional<RacedConnect> won = co_await race->done.wait(deadline.clock, deadline.left());
    if (won)
        co_return *won;
    // Nobody won in time. Marking the race over first makes the aborted attempts return quietly.
    race->over = true;
    for (const std::unique_ptr<FdStream> &stream : race->streams)
        stream->abort();
    co_return RacedConnect{-1, QHostAddress(), QStringLiteral("timed out")};
}

QString OutboundDialer::unsupportedReason(const json &node) {
    const QString type = jsonText(node, "type").toLower();
    const QString name = jsonText(node, "name");
    // Layered types have their own rules, TLS among them, so they must branch off before the
    // checks below, which fit only the plain proxies.
    if (isLayeredNode(node))
        return layeredNodeProblem(node);
    if (type != QLatin1String("http") && type != QLatin1String("socks5") && type != QLatin1String("socks"))
        return QStringLiteral("proxy \"%1\" has type \"%2\", which this core cannot carry traffic through")
            .arg(name, type);
    if (jsonBool(node, "tls"))
        return QStringLiteral(
                   "proxy \"%1\" of type \"%2\" asks for TLS, which this core does not speak to upstreams")
            .arg(name, type);
    const int port = jsonText(node, "port").toInt();
    if (jsonText(node, "server").isEmpty() || port <= 0 || port > 65535)
        return QStringLiteral("proxy \"%1\" has no valid server and port").arg(name);
    return {};
}

namespace {
// The target after hop `i`: the next hop's server, or the destination after the last.
std::pair<QString, quint16> nextTarget(const std::vector<json> &hops, std::size_t i, const QString &host,
                                       quint16 port) {
    // With hops A and B, A is asked for B's server and B for the destination. `i` must be below
    // hops.size().
    if (i + 1 == hops.size())
        return {host, port};
    return {jsonText(hops[i + 1], "server"), static_cast<quint16>(jsonText(hops[i + 1], "port").toUInt())};
}

// Stacks the layers of the layered node `hops[i]` over `codec`; the reason on failure.
QString stackLayers(const std::vector<json> &hops, std::size_t i, const QString &host, quint16 port,
                    std::unique_ptr<CodecChain> &codec, QStringList &notices) {
    const auto [nextHost, nextPort] = nextTarget(hops, i, host, port);
    // The codecs of hop `i` carry the address of the next target, not always the final
    // destination. For trojan A followed by vmess B, A's header names B's server and B's names the
    // destination.
    NodeLayers layers = buildNodeLayers(hops[i], nextHost, nextPort);
    if (!layers.error.isEmpty())
        return layers.error;
    notices += layers.notices;
    if (!codec)
        codec = std::make_unique<CodecChain>();
    // A later hop goes on top of the earlier ones, because its bytes travel inside theirs.
    codec->stackOnTop(std::move(layers.chain));
    return {};
}
} // namespace

OutboundDialer::LayeredChain OutboundDialer::layeredChain(const std::vector<json> &hops, const QString &host,
                                                          quint16 port) {
    LayeredChain chain;
    // Returning with neither codec nor error means that this way does not fit the chain: it has no
    // hops, or one of them is a plain proxy.
    if (hops.empty() ||
        !std::all_of(hops.begin(), hops.end(), [](const json &hop) { return isLayeredNode(hop); }))
        return chain;
    // An address stored under resolvedServerKey takes precedence over the configured server, which
    // may be a name.
    const QString resolved = jsonText(hops.front(), resolvedServerKey);
    chain.server = QHostAddress(resolved.isEmpty() ? jsonText(hops.front(), "server") : resolved);
    chain.port = static_cast<quint16>(jsonText(hops.front(), "port").toUInt());
    // QHostAddress is null for a host name. Nothing is looked up here, so such a chain also comes
    // back without codec or error.
    if (chain.server.isNull() || chain.port == 0)
        return chain;
    std::unique_ptr<CodecChain> codec;
    // Every hop is layered: building its layers checks what `unsupportedReason` would.
    for (std::size_t i = 0; i < hops.size(); ++i) {
        // The half-built codec is a local and is dropped on return, so a chain with an error
        // carries none.
        if (const QString error = stackLayers(hops, i, host, port, codec, chain.notices); !error.isEmpty()) {
            chain.error = error;
            return chain;
        }
    }
    chain.codec = std::move(codec);
    return chain;
}

QCoro::Task<DialResult> OutboundDialer::dial(std::vector<json> hops, QString host, quint16 port,
                                             int timeoutMs, OwnEndpoints own) {
    DialResult result;
    // All hops are checked before a socket is opened, so an unsupported last hop costs no
    // connection.
    for (const auto &hop : hops)
        if (const QString reason = unsupportedReason(hop); !reason.isEmpty()) {
            result.error = reason;
            co_return result;
        }
    // One deadline spans the connect and every hand-shake: if connecting takes 2000 of 5000 ms,
    // the hops share the remaining 3000.
    const Deadline deadline = Deadline::after(timeoutMs);
    SocketPtr socket(new QTcpSocket);
    // Without this the socket would follow a proxy set for the whole application in Qt.
    socket->setProxy(QNetworkProxy::NoProxy);
    const QString resolved = hops.empty() ? QString() : jsonText(hops.front(), resolvedServerKey);
    // The socket's own target: the destination when there are no hops, else the first hop's
    // resolved address if it has one, else its configured server.
    const QString firstHost = hops.empty()         ? host
                              : resolved.isEmpty() ? jsonText(hops.front(), "server")
                                                   : resolved;
    const quint16 firstPort =
        hops.empty() ? port : static_cast<quint16>(jsonText(hops.front(), "port").toUInt());
    if (!co_await connectSocket(socket.get(), firstHost, firstPort, deadline)) {
        result.error = QStringLiteral("connect to %1: %2")
                           .arg(hostPort(firstHost, firstPort),
                                deadline.passed() ? QStringLiteral("timed out") : socket->errorString());
        co_return result;
    }
    // A node at one of the core's own ports would bring the stream back into
    // the core, which would send it to the node again, without end.
    if (!hops.empty() && own.isOwnListener(socket->peerAddress(), socket->peerPort())) {
        result.error = QStringLiteral("via \"%1\": %2 is a port of this core itself")
                           .arg(jsonText(hops.front(), "name"), hostPort(firstHost, firstPort));
        co_return result;
    }
    own.trackOutgoing(socket.get());
    std::unique_ptr<CodecChain> codec;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const std::pair<QString, quint16> next = nextTarget(hops, i, host, port);
        const QString nextHost = next.first;
        const quint16 nextPort = next.second;
        const QString type = jsonText(hops[i], "type").toLower();
        if (isLayeredNode(hops[i])) {
            // Its layers go over those of the nodes before it; the hand-shakes
            // of all of them run together once the chain is built.
            if (QString error = stackLayers(hops, i, host, port, codec, result.notices); !error.isEmpty()) {
                result.error = error;
                co_return result;
            }
            continue;
        }
        // A codec here means an earlier layered hop whose hand-shake has not run yet. httpConnect
        // and socksConnect write to the bare socket, so their request would reach that hop
        // unwrapped. An http node followed by trojan works; trojan followed by http is refused.
        if (codec) {
            result.error =
                QStringLiteral(
                    "via \"%1\": an %2 node cannot follow an ss, trojan, vmess or vless node in a chain")
                    .arg(jsonText(hops[i], "name"), type);
            co_return result;
        }
        // if/else, never ?: around co_await: GCC 12 frees the awaited result's
        // temporaries too early there.
        QString error;
        // The check at the top has left three plain types, so the else covers both "socks5" and
        // "socks".
        if (type == QLatin1String("http"))
            error = co_await httpConnect(socket.get(), hops[i], nextHost, nextPort, deadline);
        else
            error = co_await socksConnect(socket.get(), hops[i], nextHost, nextPort, deadline);
        // Once the deadline has passed, "timed out" replaces the step's own message, which would
        // merely say that an answer was missing.
        if (!error.isEmpty()) {
            result.error = QStringLiteral("via \"%1\" to %2: %3")
                               .arg(jsonText(hops[i], "name"), hostPort(nextHost, nextPort),
                                    deadline.passed() ? QStringLiteral("timed out") : error);
            co_return result;
        }
    }
    if (codec) {
        // By now the plain hops have opened the way to the first layered node, so the hand-shakes
        // of the whole stack can run over the socket.
        const QString error = co_await runHandshake(socket.get(), codec.get(), &result.early, deadline);
        if (!error.isEmpty()) {
            // The layers shake hands as one chain, so the message names the last hop whichever of
            // them failed.
            result.error = QStringLiteral("via \"%1\" to %2: %3")
                               .arg(jsonText(hops.back(), "name"), hostPort(host, port), error);
            co_return result;
        }
        result.codec = std::move(codec);
    }
    // The socket is handed over last, so a result that carries an error holds no socket.
    result.socket = std::move(socket);
    co_return result;
}

} // namespace kerravo::corepeer
