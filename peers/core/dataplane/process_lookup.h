#pragma once

#include "rule_matcher.h"

#include <QHostAddress>
#include <QString>

#include <optional>

namespace kerravo::corepeer {

// The program behind a connection.
struct ProcessInfo {
    QString name;    // its executable's file name
    QString path;    // its executable; empty when it cannot be read
    quint32 uid = 0; // the user that owns the socket (socketOwner)
};

// The program that holds the socket whose local end is `address`:`port`
// (a client of this machine, as the listener sees its peer) and whose far end
// is `peer`:`peerPort` (the core's end, or the destination through TUN; null
// when not known), found by asking the system for that one socket (the whole
// socket table when the system cannot say) and then the processes' open
// descriptors. Nothing when no process of this machine holds it, or the core
// may not see it. Call it only when a process is wanted.
std::optional<ProcessInfo> socketOwner(Network network, const QHostAddress &address, quint16 port,
                                       const QHostAddress &peer = {}, quint16 peerPort = 0);

// The process that holds the stream socket of those two ends, as
// socketOwner() finds it: its id, 0 when none is found.
long streamOwner(const QHostAddress &address, quint16 port, const QHostAddress &peer, quint16 peerPort);
// Whether process `pid` holds the socket that listens for streams to
// `address`:`port` (bound to that address or to every address).
bool holdsListener(long pid, const QHostAddress &address, quint16 port);
// The program of process `pid`; an empty name when it cannot be read.
ProcessInfo processInfo(long pid);

} // namespace kerravo::corepeer
