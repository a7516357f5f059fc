#pragma once

#include "udp_flows.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <optional>

namespace kerravo::corepeer {

class DataPlane;

// One UDP datagram as an IP packet of the TUN device carries it.
struct TunDatagram {
    QHostAddress source, destination;
    quint16 sourcePort = 0, port = 0;
    QByteArray payload;

    // An IPv4 or IPv6 packet with a UDP header and a length that agrees;
    // nothing for anything else (IPv6 extension headers included).
    static std::optional<TunDatagram> parse(const quint8 *packet, int length);
    // The packet for the device, with its checksums.
    QByteArray packet() const;
    // The ICMP "port unreachable" that answers this datagram, from where it
    // was sent to; nothing where no error may be sent (a group, no address).
    QByteArray refusal() const;
};

// The TUN device's UDP datagrams (other than hijacked DNS), on the thread
// that made it: each source and destination is a flow routed by the rules,
// and the answers go back into the device as coming from the destination
// the application sent to.
class TunUdp : public QObject {
    Q_OBJECT
public:
    explicit TunUdp(DataPlane *plane, QObject *parent = nullptr);

    // `toDevice` writes a packet into the device (nothing once it is gone).
    void take(const QByteArray &packet, std::function<void(QByteArray)> toDevice);
    int flowCount() const { return flows_.count(); }

private:
    std::function<void(QByteArray)> toDevice_;
    UdpFlows flows_;
};

} // namespace kerravo::corepeer
