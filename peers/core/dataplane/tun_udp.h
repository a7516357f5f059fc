#pragma once

#include "tun_packet.h"
#include "udp_flows.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>

namespace kerravo::corepeer {

class DataPlane;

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
    // Ends every flow (the device went).
    void closeAll() { flows_.closeAll(); }

private:
    std::function<void(QByteArray)> toDevice_;
    UdpFlows flows_;
};

} // namespace kerravo::corepeer
