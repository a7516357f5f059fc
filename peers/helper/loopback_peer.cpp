#include "loopback_peer.h"

#include "dataplane/tcp_socket_diag.h"

namespace kerravo::helper {

std::optional<LoopbackPeer> loopbackPeer(const QHostAddress &local, quint16 localPort,
                                         const QHostAddress &peer, quint16 peerPort) {
    // The peer's socket: its own address and port first.
    const std::optional<TcpSocketRecord> record = tcpSocketRecord(peer, peerPort, local, localPort);
    if (!record || record->inode == 0)
        return std::nullopt;
    return LoopbackPeer{record->user, record->inode};
}

} // namespace kerravo::helper
