/*
 * Turns raw packets from a TUN device into datagrams for UdpFlows and turns what comes back into
 * packets for the device. take() parses a packet and hands its payload to the flows; a reply or a
 * refusal returns through one of two callbacks set in the constructor. Both write through the
 * writer that take() stored last.
 */
#include "tun_udp.h"

namespace kerravo::corepeer {

TunUdp::TunUdp(DataPlane *plane, QObject *parent)
    : QObject(parent),
      flows_(
          plane,
          [this](const UdpFlows::Client &client, const Destination &from, QByteArray payload) {
              TunDatagram answer;
              answer.source = from.ip;
              answer.sourcePort = from.port;
              answer.destination = client.ip;
              answer.port = client.port;
              answer.payload = std::move(payload);
              const QByteArray packet = answer.packet();
              if (!packet.isEmpty() && toDevice_)
                  toDevice_(packet);
          },
          this) {
    // A refused datagram is answered at once, so the application need not
    // wait out its own time limit.
    flows_.setRefused(
        [this](const UdpFlows::Client &client, const Destination &to, const QByteArray &payload) {
            TunDatagram refused;
            // Unlike an answer, a refusal is built from the datagram as the client sent it, so
            // source and destination are not swapped.
            refused.source = client.ip;
            refused.sourcePort = client.port;
            refused.destination = to.ip;
            refused.port = to.port;
            refused.payload = payload;
            const QByteArray packet = refused.refusal();
            if (!packet.isEmpty() && toDevice_)
                toDevice_(packet);
        });
}

void TunUdp::take(const QByteArray &packet, std::function<void(QByteArray)> toDevice) {
    std::optional<TunDatagram> datagram =
        TunDatagram::parse(reinterpret_cast<const quint8 *>(packet.constData()), int(packet.size()));
    if (!datagram)
        return;
    // Stored before send(), which may call the refused handler before it returns.
    toDevice_ = std::move(toDevice);
    Destination to;
    to.ip = datagram->destination;
    to.port = datagram->port;
    flows_.send({datagram->source, datagram->sourcePort}, to, std::move(datagram->payload));
}

} // namespace kerravo::corepeer
