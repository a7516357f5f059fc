#pragma once

#include <QHostAddress>

#include <optional>

#include <sys/types.h>

namespace kerravo::helper {

// The user whose program holds the other end of a TCP connection made on
// this machine: the connection's socket on the peer's side, looked up by its
// four addresses in the kernel's socket table. None when it is gone (or the
// kernel does not say).
std::optional<uid_t> loopbackPeerUser(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                                      quint16 peerPort);

} // namespace kerravo::helper
