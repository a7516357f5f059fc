#pragma once

#include <QHostAddress>

#include <optional>

#include <sys/types.h>

namespace kerravo::helper {

// The other end of a TCP connection made on this machine: the connection's
// socket on the peer's side, looked up by its four addresses in the kernel's
// socket table. None when it is gone (or the kernel does not say).
struct LoopbackPeer {
    uid_t user = 0;    // of the program that holds it
    quint64 inode = 0; // the socket's, as /proc/<pid>/fd names it ("socket:[inode]")
};
std::optional<LoopbackPeer> loopbackPeer(const QHostAddress &local, quint16 localPort,
                                         const QHostAddress &peer, quint16 peerPort);

} // namespace kerravo::helper
