/*
 * Carries UDP datagrams between one SOCKS5 client and the flows, taking the SOCKS header off on
 * the way out and putting it on answers. A datagram enters through the socket's callback, is
 * checked against the client in `received`, loses its header in `readHeader` and goes to `flows_`.
 * Answers return through the function given to `flows_` and leave by the same socket. `open` has
 * to succeed before `reply` and `boundText` can tell where the relay listens.
 */
#include "socks_udp_relay.h"

#include "node_address.h"
#include "socket_io.h"
#include "udp_outbound.h"

namespace kerravo::corepeer {

namespace {
// An IPv4 peer of a dual-stack socket is written as itself.
QHostAddress plain(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4) : address;
}
} // namespace

SocksUdpRelay::SocksUdpRelay(DataPlane *plane, QHostAddress client, quint16 clientPort, const char *inName,
                             QObject *parent)
    : QObject(parent), socket_(new DatagramSocket(this)),
      flows_(
          plane,
          [this](const UdpFlows::Client &to, const Destination &from, QByteArray payload) {
              // An answer whose source cannot be written as a SOCKS address is dropped, since the
              // client could not tell where it came from.
              const QByteArray head = header(from);
              if (!head.isEmpty())
                  socket_->sendTo(head + payload, to.ip, to.port);
          },
          this, "Socks5", inName),
      client_(plain(client)), clientPort_(clientPort) {
    socket_->onDatagram = [this](QByteArray datagram, QHostAddress from, quint16 port) {
        received(std::move(datagram), from, port);
    };
}

SocksUdpRelay::~SocksUdpRelay() = default;

bool SocksUdpRelay::open(const QHostAddress &local, QString &error) {
    // Port 0 lets the system choose a free port, which the client learns from `reply`.
    if (!socket_->bindTo(plain(local), 0)) {
        error = socket_->error();
        return false;
    }
    return true;
}

QByteArray SocksUdpRelay::reply() const {
    Destination bound;
    bound.ip = socket_->localAddress();
    bound.port = socket_->localPort();
    return QByteArray("\x05\x00\x00", 3) + header(bound).mid(3);
}

QString SocksUdpRelay::boundText() const {
    return hostPort(socket_->localAddress().toString(), socket_->localPort());
}

QByteArray SocksUdpRelay::header(const Destination &to) {
    const QByteArray address =
        encodeAddress(to.host.isEmpty() ? to.ip.toString() : to.host, to.port, AddressStyle::Socks);
    if (address.isEmpty())
        return {};
    return QByteArray("\x00\x00\x00", 3) + address;
}

// Expects a fresh `to`: only the name case sets `host`, and a failed read may leave `to` partly
// filled.
bool SocksUdpRelay::readHeader(QByteArray &datagram, Destination &to) {
    if (datagram.size() < 4 || datagram[0] != 0 || datagram[1] != 0 || datagram[2] != 0)
        return false;
    qsizetype size = 0;
    const auto *bytes = reinterpret_cast<const quint8 *>(datagram.constData());
    switch (bytes[3]) {
    case 0x01:
        size = 4 + 4 + 2;
        if (datagram.size() < size)
            return false;
        to.ip = QHostAddress(quint32(bytes[4]) << 24 | quint32(bytes[5]) << 16 | quint32(bytes[6]) << 8 |
                             quint32(bytes[7]));
        break;
    case 0x04:
        size = 4 + 16 + 2;
        if (datagram.size() < size)
            return false;
        to.ip = QHostAddress(bytes + 4);
        break;
    case 0x03:
        if (datagram.size() < 5 || bytes[4] == 0)
            return false;
        // The name's length byte counts too: "example.com" gives 5 + 11 + 2 = 18.
        size = 5 + bytes[4] + 2;
        if (datagram.size() < size)
            return false;
        to.host = QString::fromUtf8(datagram.mid(5, bytes[4]));
        // A name that is an address is routed as the address.
        if (const QHostAddress ip(to.host); !ip.isNull()) {
            to.ip = ip;
            to.host.clear();
        }
        break;
    default:
        return false;
    }
    // The port is the header's last two bytes, high byte first: 01 BB is 443.
    to.port = quint16(bytes[size - 2] << 8 | bytes[size - 1]);
    if (to.port == 0)
        return false;
    // Cut only now, because `bytes` points into the datagram's own storage.
    datagram.remove(0, size);
    return true;
}

void SocksUdpRelay::received(QByteArray datagram, const QHostAddress &from, quint16 port) {
    // Only the client of the control connection uses its relay.
    if (plain(from) != client_ || (clientPort_ != 0 && port != clientPort_))
        return;
    Destination to;
    if (!readHeader(datagram, to))
        return;
    // The port the datagram came from is kept with the flow, so answers find it even when the
    // request named port 0.
    flows_.send({client_, port}, to, std::move(datagram));
}

} // namespace kerravo::corepeer
