#pragma once

#include "tun_packet.h"

#include <QString>

#include <optional>

namespace kerravo::corepeer {

// A listener of the system's TCP on the device's own address (one a family),
// which the device's streams are turned to. Every local user can reach that
// address (a connection made on this machine to it comes in as if through
// the device, too): it keeps each connection's SYN, whose first sequence
// number tells the stream the device carried from a connection made here
// from the stream's NAT port.
class TunListener {
public:
    TunListener() = default;
    ~TunListener() { close(); }
    TunListener(const TunListener &) = delete;
    TunListener &operator=(const TunListener &) = delete;

    // An error text, or empty.
    QString open(bool v6);
    void close();
    int fd() const { return fd_; }
    quint16 port() const { return port_; }

    struct Connection {
        int fd = -1;
        tunpacket::Addr peer;
        quint16 peerPort = 0;
        // Its SYN's first sequence number (as it lies in the packet), if kept.
        std::optional<quint32> first;
    };
    // The next connection waiting, if any.
    std::optional<Connection> take();
    // Closes `fd` with a reset: nothing of it waits in TIME-WAIT on the port.
    static void refuse(int fd);

private:
    int fd_ = -1;
    quint16 port_ = 0;
    bool v6_ = false;
};

} // namespace kerravo::corepeer
