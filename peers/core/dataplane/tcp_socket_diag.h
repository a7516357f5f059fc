#pragma once

// The kernel's own record of one TCP socket, asked by its two ends: the
// core asks whose a stream is, the helper who is calling it (both link
// kerravo_tcp_socket_diag).

#include <QHostAddress>

#include <optional>

#include <sys/types.h>

namespace kerravo {

struct TcpSocketRecord {
    quint64 inode = 0; // as /proc/<pid>/fd names it ("socket:[inode]"); 0: none
    uid_t user = 0;    // of the program that holds it
};

// The TCP socket whose own end is `self`:`selfPort` and whose other end is
// `other`:`otherPort`, asked of the kernel's socket diagnostics (netlink):
// one look-up in its tables, where the text tables list every socket, those
// waiting out their close too. Inode 0: the kernel knows no such socket (or
// one closing, which no program holds); nothing: the kernel cannot be asked
// or said nothing clear, or the ends are of two families.
std::optional<TcpSocketRecord> tcpSocketRecord(const QHostAddress &self, quint16 selfPort,
                                               const QHostAddress &other, quint16 otherPort);

} // namespace kerravo
