/*
 * Provides the ways a UDP flow can leave: a direct socket, Shadowsocks packets, a SOCKS5
 * association, or datagrams framed inside a node's stream. makeUdpOutbound() checks the route and
 * node and picks the class; the caller then awaits open(), which returns an empty string on
 * success, and uses send() after that. Replies are stripped of their protocol's framing and passed
 * to onReply, and a later failure of a connection goes through closed() to onClosed. An outbound
 * can be destroyed while open() is suspended, so the open() methods that wait check a QPointer to
 * themselves after each wait.
 */
#include "udp_outbound.h"

#include "json_fields.h"
#include "node_address.h"
#include "node_protocols.h"
#include "outbound_dialer.h"
#include "shadowsocks_outbound.h"
#include "socket_io.h"
#include "system_lookup.h"
#include "trojan_outbound.h"

#include "core/completion.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QTcpSocket>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// One deadline made from this covers both the connect and the handshake that follows; looking up
// the server comes before it starts.
constexpr int openLimitMs = 10000;

// The size of a SOCKS-style address with its port at the front of `data`;
// -1 when it is not one or not whole.
qsizetype socksAddressSize(QByteArrayView data) {
    if (data.isEmpty())
        return -1;
    qsizetype size = -1;
    // The size is the type byte, the address and a two-byte port: 7 for IPv4, 19 for IPv6. A name
    // has a length byte as well, so "example.com" with its 11 characters takes 2 + 11 + 2 = 15.
    switch (data[0]) {
    case 0x01:
        size = 1 + 4 + 2;
        break;
    case 0x04:
        size = 1 + 16 + 2;
        break;
    case 0x03:
        if (data.size() >= 2)
            size = 2 + quint8(data[1]) + 2;
        break;
    default:
        break;
    }
    // A size that passes never exceeds the data, so callers can cut at it. If it equals the data's
    // size, the datagram's payload is empty.
    return size > 0 && size <= data.size() ? size : -1;
}

QString targetText(const Destination &target) {
    return target.host.isEmpty() ? target.ip.toString() : target.host;
}

// Lower case, so that the comparisons with type names ignore how the configuration writes them.
QString typeOf(const json &node) {
    return jsonText(node, "type").toLower();
}

// DIRECT: a socket of its own connected to the destination's address.
class DirectUdp final : public UdpOutbound {
public:
    DirectUdp(QHostAddress address, quint16 port) : address_(std::move(address)), port_(port) {}
    QCoro::Task<QString> open() override {
        // Nothing in this open() waits, so its result is known as soon as it is called.
        if (!socket_.connectTo(address_, port_))
            co_return socket_.error();
        socket_.onDatagram = [this](QByteArray datagram, QHostAddress, quint16) {
            if (onReply)
                onReply(std::move(datagram));
        };
        remote_ = hostPort(address_.toString(), port_);
        co_return QString();
    }
    bool send(QByteArrayView payload) override { return socket_.send(payload); }

private:
    QHostAddress address_;
    quint16 port_;
    DatagramSocket socket_{this};
};

// Shadowsocks' UDP relay: each datagram sealed on its own to the node's port.
class ShadowsocksUdp final : public UdpOutbound {
public:
    // node_ has to stay the first member: the others are initialised from it, as the argument has
    // been moved from by then. The cipher must be one that cipherOf() knows, since its result is
    // dereferenced unchecked; makeUdpOutbound() gets here only after udpProblem() has passed the
    // node.
    ShadowsocksUdp(json node, const Destination &target)
        : node_(std::move(node)), kind_(*ShadowsocksCodec::cipherOf(jsonText(node_, "cipher"))),
          password_(jsonText(node_, "password").toUtf8()),
          address_(encodeAddress(targetText(target), target.port, AddressStyle::Socks)) {}
    QCoro::Task<QString> open() override {
        QPointer<ShadowsocksUdp> self(this);
        const QHostAddress server = co_await udpServerAddress(node_);
        if (!self)
            co_return QStringLiteral("closed");
        const quint16 port = quint16(jsonText(node_, "port").toUInt());
        if (server.isNull())
            co_return QStringLiteral("%1 cannot be resolved").arg(jsonText(node_, "server"));
        if (!socket_.connectTo(server, port))
            co_return socket_.error();
        socket_.onDatagram = [this](QByteArray datagram, QHostAddress, quint16) { received(datagram); };
        remote_ = hostPort(server.toString(), port);
        co_return QString();
    }
    bool send(QByteArrayView payload) override {
        // The target's address goes in front of the payload and both are sealed together. A copy
        // of address_ is extended, so the stored one stays fit for the next datagram.
        return socket_.send(
            ShadowsocksCodec::sealPacket(kind_, password_, QByteArray(address_).append(payload)));
    }

private:
    void received(const QByteArray &datagram) {
        // What does not open is not the node's: it is dropped.
        const std::optional<QByteArray> plain = ShadowsocksCodec::openPacket(kind_, password_, datagram);
        if (!plain)
            return;
        // The opened packet starts with an address, which is cut off and not passed on: UdpFlows
        // answers as the destination the client sent to.
        const qsizetype skip = socksAddressSize(*plain);
        if (skip > 0 && onReply)
            onReply(plain->mid(skip));
    }

    json node_;
    crypto::AeadKind kind_;
    QByteArray password_;
    QByteArray address_;
    DatagramSocket socket_{this};
};

// A SOCKS5 node: UDP ASSOCIATE on a control connection, then datagrams with
// the SOCKS UDP header to the relay it names. The association lasts as long
// as the control connection.
class SocksUdp final : public UdpOutbound {
public:
    SocksUdp(json node, const Destination &target)
        : node_(std::move(node)),
          address_(encodeAddress(targetText(target), target.port, AddressStyle::Socks)) {}
    // Goes through the SOCKS5 exchange in its fixed order: greeting, login if the server asks for
    // it, UDP ASSOCIATE, then the reply that names the relay. The control socket is watched by its
    // own QPointer next to the one for this object, and both are checked before control_ is used
    // again.
    QCoro::Task<QString> open() override {
        QPointer<SocksUdp> self(this);
        const QHostAddress server = co_await udpServerAddress(node_);
        if (!self)
            co_return QStringLiteral("closed");
        if (server.isNull())
            co_return QStringLiteral("%1 cannot be resolved").arg(jsonText(node_, "server"));
        const quint16 port = quint16(jsonText(node_, "port").toUInt());
        const Deadline deadline = Deadline::after(openLimitMs);
        control_ = new QTcpSocket(this);
        QPointer<QTcpSocket> control(control_);
        const bool connected = co_await connectSocket(control_, server.toString(), port, deadline);
        if (!self || !control)
            co_return QStringLiteral("closed");
        if (!connected)
            co_return QStringLiteral("connect to %1: %2")
                .arg(hostPort(server.toString(), port), control_->errorString());
        const QByteArray user = jsonText(node_, "username").toUtf8();
        const QByteArray pass = jsonText(node_, "password").toUtf8();
        // The login message gives each length in a single byte, so 255 is the most it can state.
        if (user.size() > 255 || pass.size() > 255)
            co_return QStringLiteral("socks5 credentials too long");
        // Offers "no login" alone, or together with user and password when there is a user name.
        // The lengths are given because the bytes include zeros, at which a plain C string would
        // end.
        control_->write(user.isEmpty() ? QByteArray("\x05\x01\x00", 3) : QByteArray("\x05\x02\x00\x02", 4));
        const auto choice = co_await readExactly(control_, 2, deadline);
        if (!self || !control)
            co_return QStringLiteral("closed");
        if (!choice || choice->at(0) != 0x05)
            co_return QStringLiteral("no socks5 greeting");
        // User "ab" with password "xyz" is sent as 1, 2, "ab", 3, "xyz". A server that picks this
        // method though no user name was offered falls through to the error below.
        if (choice->at(1) == 0x02 && !user.isEmpty()) {
            control_->write(QByteArray("\x01", 1) + char(user.size()) + user + char(pass.size()) + pass);
            const auto status = co_await readExactly(control_, 2, deadline);
            if (!self || !control)
                co_return QStringLiteral("closed");
            if (!status || status->at(1) != 0x00)
                co_return QStringLiteral("socks5 authentication failed");
        } else if (choice->at(1) != 0x00) {
            co_return QStringLiteral("socks5 server accepts none of the offered methods");
        }
        // The datagrams' source is not known before the socket sends: all zeros.
        control_->write(QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        // Five bytes are the four fixed ones and the first of the address. For a named address
        // that fifth byte is its length, which is needed to know how much is left to read.
        const auto head = co_await readExactly(control_, 5, deadline);
        if (!self || !control)
            co_return QStringLiteral("closed");
        if (!head || head->at(0) != 0x05)
            co_return QStringLiteral("no socks5 reply");
        if (head->at(1) != 0x00)
            co_return QStringLiteral("socks5 UDP associate refused (code %1)").arg(int(quint8(head->at(1))));
        // One address byte is already read, hence the -1: IPv4 leaves 4 + 2 - 1 = 5. For a name
        // the byte read was the length, so a 9-character name leaves 9 + 2 = 11.
        const qsizetype rest = head->at(3) == 0x01   ? 4 + 2 - 1
                               : head->at(3) == 0x04 ? 16 + 2 - 1
                               : head->at(3) == 0x03 ? quint8(head->at(4)) + 2
                                                     : -1;
        if (rest < 0)
            co_return QStringLiteral("bad socks5 reply address");
        const auto tail = co_await readExactly(control_, rest, deadline);
        if (!self || !control)
            co_return QStringLiteral("closed");
        if (!tail)
            co_return QStringLiteral("short socks5 reply");
        // From the address type on, so the type is at index 0 and the address or the name's length
        // starts at index 1.
        const QByteArray bound = head->mid(3) + *tail;
        QHostAddress relay;
        if (bound.at(0) == 0x01)
            relay = QHostAddress(quint32(quint8(bound[1])) << 24 | quint32(quint8(bound[2])) << 16 |
                                 quint32(quint8(bound[3])) << 8 | quint32(quint8(bound[4])));
        else if (bound.at(0) == 0x04)
            relay = QHostAddress(reinterpret_cast<const quint8 *>(bound.constData() + 1));
        // The port is the last two bytes whatever the address type, high byte first: 0x1F 0x90 is
        // 31 * 256 + 144 = 8080.
        const quint16 relayPort =
            quint16(quint8(bound.at(bound.size() - 2)) << 8 | quint8(bound.at(bound.size() - 1)));
        // A relay at "any" address (or named) is the server's own.
        if (relay.isNull() || relay.isEqual(QHostAddress::AnyIPv4) || relay.isEqual(QHostAddress::AnyIPv6))
            relay = server;
        if (!socket_.connectTo(relay, relayPort))
            co_return socket_.error();
        socket_.onDatagram = [this](QByteArray datagram, QHostAddress, quint16) { received(datagram); };
        // The association ends with the control connection, so losing that connection must end the
        // flow even though the UDP socket would notice nothing.
        connect(control_, &QTcpSocket::disconnected, this,
                [this] { closed(QStringLiteral("the socks5 node closed the association")); });
        remote_ = hostPort(relay.toString(), relayPort);
        co_return QString();
    }
    bool send(QByteArrayView payload) override {
        // Two reserved bytes and fragment number 0, which marks a datagram that is not split. With
        // an IPv4 target the whole header is 3 + 7 = 10 bytes.
        QByteArray datagram("\x00\x00\x00", 3);
        datagram.append(address_).append(payload);
        return socket_.send(datagram);
    }

private:
    void received(const QByteArray &datagram) {
        // Fragments are not carried; the header must be whole.
        if (datagram.size() < 4 || datagram[0] != 0 || datagram[1] != 0 || datagram[2] != 0)
            return;
        // The size check above leaves at least one byte after the three skipped here. The address
        // size counts from there, so the payload starts at 3 + skip.
        const qsizetype skip = socksAddressSize(QByteArrayView(datagram).sliced(3));
        if (skip > 0 && onReply)
            onReply(datagram.mid(3 + skip));
    }

    json node_;
    QByteArray address_;
    QTcpSocket *control_ = nullptr;
    DatagramSocket socket_{this};
};

// Trojan, VMess and VLESS: the datagrams of the flow inside one stream
// through the node's layers, each protocol framing them its own way.
class StreamUdp final : public UdpOutbound {
public:
    // type_ reads node_, which must therefore stay declared before it.
    StreamUdp(json node, const Destination &target)
        : node_(std::move(node)), type_(typeOf(node_)), target_(target),
          address_(encodeAddress(targetText(target), target.port, AddressStyle::Socks)) {}

    QCoro::Task<QString> open() override {
        QPointer<StreamUdp> self(this);
        const QHostAddress server = co_await udpServerAddress(node_);
        if (!self)
            co_return QStringLiteral("closed");
        if (server.isNull())
            co_return QStringLiteral("%1 cannot be resolved").arg(jsonText(node_, "server"));
        const quint16 port = quint16(jsonText(node_, "port").toUInt());
        // Built before the socket is made, so a mistake in the node's settings is reported without
        // connecting to it.
        NodeLayers layers = buildNodeLayers(node_, targetText(target_), target_.port, true);
        if (!layers.error.isEmpty())
            co_return layers.error;
        notices = layers.notices;
        chain_ = std::make_unique<CodecChain>(std::move(layers.chain));
        const Deadline deadline = Deadline::after(openLimitMs);
        socket_ = new QTcpSocket(this);
        QPointer<QTcpSocket> socket(socket_);
        const bool connected = co_await connectSocket(socket_, server.toString(), port, deadline);
        if (!self || !socket)
            co_return QStringLiteral("closed");
        if (!connected)
            co_return QStringLiteral("connect to %1: %2")
                .arg(hostPort(server.toString(), port), socket_->errorString());
        QByteArray early;
        const QString error = co_await runHandshake(socket_, chain_.get(), &early, deadline);
        if (!self || !socket)
            co_return QStringLiteral("closed");
        if (!error.isEmpty())
            co_return error;
        connect(socket_, &QTcpSocket::readyRead, this, [this] { readNode(); });
        connect(socket_, &QTcpSocket::disconnected, this,
                [this] { closed(QStringLiteral("the node closed the stream")); });
        remote_ = hostPort(server.toString(), port);
        takePackets(early);
        if (socket_->bytesAvailable() > 0)
            readNode();
        co_return QString();
    }

    bool send(QByteArrayView payload) override {
        if (!socket_ || !chain_)
            return false;
        QByteArray framed;
        if (type_ == QLatin1String("trojan")) {
            framed = TrojanCodec::packet(address_, payload);
        } else if (type_ == QLatin1String("vless")) {
            // The length goes in front in two bytes, high byte first: 300 bytes of payload are
            // preceded by 0x01 0x2C.
            framed.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff)).append(payload);
        } else {
            framed = payload.toByteArray(); // VMess: one chunk is one datagram
        }
        QByteArray wire;
        // The stream cannot go on after an encoding failure, so the whole outbound is closed, not
        // just this datagram dropped.
        if (!chain_->encode(framed, wire)) {
            closed(chain_->layerError());
            return false;
        }
        return socket_->write(wire) == wire.size();
    }

private:
    void readNode() {
        QByteArray plain, reply;
        if (!chain_->decode(socket_->readAll(), plain, reply)) {
            closed(chain_->layerError());
            return;
        }
        // Sent before the packets are handed on, because their callbacks may end the flow and this
        // outbound with it.
        if (!reply.isEmpty())
            socket_->write(reply);
        takePackets(plain);
    }
    // Collects the decoded stream in in_ and cuts whole datagrams out of it, since a read from the
    // stream may end in the middle of one. What is incomplete stays in in_ for the next call.
    void takePackets(const QByteArray &plain) {
        in_ += plain;
        std::vector<QByteArray> payloads;
        bool ok = true;
        if (type_ == QLatin1String("trojan")) {
            ok = TrojanCodec::takePackets(in_, payloads);
        } else {
            qsizetype at = 0;
            // With 00 03 "abc" 00 05 "d" in the buffer, "abc" is taken and `at` becomes 5. The
            // second datagram has only one of its five bytes, so the loop stops and 00 05 "d" is
            // kept.
            while (in_.size() - at >= 2) {
                const qsizetype length = quint8(in_[at]) << 8 | quint8(in_[at + 1]);
                if (in_.size() - at - 2 < length)
                    break;
                payloads.push_back(in_.mid(at + 2, length));
                at += 2 + length;
            }
            in_.remove(0, at);
        }
        // The payloads are already out of in_, and the pointer is checked before each one, as a
        // reply handler may destroy this object.
        QPointer<StreamUdp> self(this);
        for (QByteArray &payload : payloads) {
            if (!self)
                return;
            if (onReply)
                onReply(std::move(payload));
        }
        // Comes after the loop, so datagrams read before the bad data are still passed on.
        if (!ok && self)
            closed(QStringLiteral("the node's stream does not carry datagrams"));
    }

    json node_;
    QString type_;
    Destination target_;
    QByteArray address_;
    std::unique_ptr<CodecChain> chain_;
    QTcpSocket *socket_ = nullptr;
    QByteArray in_;
};
} // namespace

// Reports the end at most once. The flag is set before the handler runs, so a second report, such
// as a disconnect following a decoding error, is ignored even if it comes from within the handler.
void UdpOutbound::closed(const QString &error) {
    if (closed_)
        return;
    closed_ = true;
    if (onClosed)
        onClosed(error);
}

// Returns an empty string when the node can carry UDP, otherwise the reason to show. The type is
// judged before the "udp" setting, so a node whose type cannot do it is not blamed on a setting
// that would not help.
QString udpProblem(const json &node) {
    const QString name = jsonText(node, "name");
    const QString type = typeOf(node);
    if (type == QLatin1String("http"))
        return QStringLiteral("proxy \"%1\" of type \"http\" does not carry UDP").arg(name);
    const bool known = type == QLatin1String("socks5") || isLayeredNode(node);
    if (!known)
        return QStringLiteral("proxy \"%1\" of type \"%2\" does not carry UDP in this core").arg(name, type);
    if (!jsonBool(node, "udp"))
        return QStringLiteral("proxy \"%1\" does not carry UDP (its \"udp\" is not on)").arg(name);
    if (type == QLatin1String("socks5")) {
        const int port = jsonText(node, "port").toInt();
        // Text that is not a number reads as 0 and is turned down here. So is 70000, which
        // SocksUdp would otherwise cut to 16 bits and use as 4464.
        if (jsonText(node, "server").isEmpty() || port <= 0 || port > 65535)
            return QStringLiteral("proxy \"%1\" has no valid server and port").arg(name);
        // SocksUdp speaks SOCKS5 straight on a plain TCP socket, with no layer that could encrypt
        // it.
        if (jsonBool(node, "tls"))
            return QStringLiteral(
                       "proxy \"%1\" of type \"socks5\" uses tls, which this core cannot carry UDP "
                       "through")
                .arg(name);
        return {};
    }
    return layeredNodeProblem(node);
}

// Returns null with `error` set when the route cannot carry UDP. No hops means a direct socket,
// one hop an outbound for that node; longer chains are turned down. The outbound returned is not
// open yet.
std::unique_ptr<UdpOutbound> makeUdpOutbound(const Route &route, const Destination &target, QString &error) {
    if (route.hops.empty()) {
        // A direct socket needs an address, so the caller has to resolve a name before this.
        if (target.ip.isNull()) {
            error = QStringLiteral("%1 cannot be resolved").arg(target.host);
            return nullptr;
        }
        return std::make_unique<DirectUdp>(target.ip, target.port);
    }
    if (route.hops.size() > 1) {
        error = QStringLiteral("UDP through a chain of %1 nodes is not carried by this core")
                    .arg(route.hops.size());
        return nullptr;
    }
    const json &node = route.hops.front();
    if (QString problem = udpProblem(node); !problem.isEmpty()) {
        error = problem;
        return nullptr;
    }
    // The same encoding that the constructors store in address_, tried here because they have no
    // way to report a failure.
    if (encodeAddress(targetText(target), target.port, AddressStyle::Socks).isEmpty()) {
        error = QStringLiteral("host name too long for proxy \"%1\"").arg(jsonText(node, "name"));
        return nullptr;
    }
    const QString type = typeOf(node);
    if (type == QLatin1String("ss"))
        return std::make_unique<ShadowsocksUdp>(node, target);
    if (type == QLatin1String("socks5"))
        return std::make_unique<SocksUdp>(node, target);
    // What is left are the layered nodes other than Shadowsocks, since udpProblem() has turned
    // down the remaining types.
    return std::make_unique<StreamUdp>(node, target);
}

// Tries the address already stored in the node, then a server written as an address, and only then
// a system lookup. The node is taken by value because the outbound that owns the original may be
// destroyed during the lookup. Callers treat a null address as a failed lookup.
QCoro::Task<QHostAddress> udpServerAddress(json node) {
    const QString resolved = jsonText(node, OutboundDialer::resolvedServerKey);
    if (!resolved.isEmpty())
        co_return QHostAddress(resolved);
    const QString server = jsonText(node, "server");
    if (const QHostAddress literal(server); !literal.isNull())
        co_return literal;
    const QHostAddress found = co_await systemLookUpFirst(server);
    co_return found;
}

} // namespace kerravo::corepeer
