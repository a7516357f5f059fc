/*
 * Opens a packet socket inside the server namespace and later drains it into one-line descriptions
 * of incoming IPv4 and IPv6 packets. The socket stays tied to the namespace it was created in, so
 * start() enters that namespace only briefly and take() can read from the client side. Packets
 * queue in the kernel between the two calls, and start() has to succeed before take() has anything
 * to read.
 */
#include "server_watch.h"

#include "tun_world.h"

#include <QHostAddress>
#include <QtEndian>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::test {

ServerWatch::~ServerWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString ServerWatch::start(TunWorld &world) {
    if (!world.enterServer())
        return QStringLiteral("cannot enter the server namespace");
    // Network-layer packets of every device of the namespace, kept until read.
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    const int room = 8 << 20;
    // The forced variant may exceed the system's receive buffer limit; its result is ignored, so a
    // refusal only leaves a smaller queue.
    if (fd_ >= 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    // Going back comes before the socket check, so a failed open doesn't leave the thread in the
    // server namespace.
    const bool back = world.enterClient();
    if (fd_ < 0)
        return QStringLiteral("cannot open a packet socket in the server namespace");
    if (!back)
        return QStringLiteral("cannot enter the client namespace again");
    return {};
}

QStringList ServerWatch::take(const std::function<bool(const Packet &)> &wanted) {
    QStringList found;
    QByteArray buffer(70000, '\0');
    for (;;) {
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &size);
        // The socket is non-blocking: an empty queue ends the loop here, as does any other error.
        if (n < 0)
            break;
        // What the namespace sends, and its own loopback, are not of interest.
        if (from.sll_pkttype == PACKET_OUTGOING ||
            (from.sll_ifindex > 0 && from.sll_ifindex == int(if_nametoindex("lo"))))
            continue;
        const auto *p = reinterpret_cast<const quint8 *>(buffer.constData());
        Packet packet;
        int transport = 0;
        QHostAddress source, destination;
        if (ntohs(from.sll_protocol) == ETH_P_IP && n >= 20) {
            // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
            transport = (p[0] & 0x0f) * 4;
            packet.protocol = p[9];
            source = QHostAddress(qFromBigEndian<quint32>(p + 12));
            destination = QHostAddress(qFromBigEndian<quint32>(p + 16));
        } else if (ntohs(from.sll_protocol) == ETH_P_IPV6 && n >= 40) {
            packet.v6 = true;
            transport = 40;
            packet.protocol = p[6];
            source = QHostAddress(p + 8);
            destination = QHostAddress(p + 24);
        } else {
            continue;
        }
        // The destination port occupies bytes 2 and 3 of the transport header, so a 20-byte IPv4
        // header needs at least 24 bytes.
        if (n < transport + 4)
            continue;
        if (packet.protocol == 6 || packet.protocol == 17)
            packet.port = qFromBigEndian<quint16>(p + transport + 2);
        if (packet.protocol == 1 || packet.protocol == 58)
            packet.icmpType = p[transport];
        packet.text = QStringLiteral("protocol %1 from %2 to %3 port %4 type %5")
                          .arg(packet.protocol)
                          .arg(source.toString(), destination.toString())
                          .arg(packet.port)
                          .arg(packet.icmpType);
        // A packet that is not picked is already off the queue, so a later call won't see it.
        if (wanted(packet))
            found << packet.text;
    }
    return found;
}

} // namespace kerravo::test
