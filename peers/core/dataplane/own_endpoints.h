#pragma once

#include <QHostAddress>
#include <QTcpSocket>

namespace kerravo::corepeer {

// The core's own sockets, to tell a stream that would come back into the core
// (a node that names one of the core's own ports) from one that leaves it.
// One core is one process: the record is the process's, and sessions of every
// relay thread read it.
namespace ownEndpoints {

// A listening address of the core (the mixed port and the like), known until
// removed.
void addListener(const QHostAddress &address, quint16 port);
void removeListener(const QHostAddress &address, quint16 port);

// Whether a stream connected to `address`:`port` reached one of the core's
// listeners: the same port on the address it listens at, or, for one that
// listens on every address, on a loopback or this machine's own address.
bool isOwnListener(const QHostAddress &address, quint16 port);

// A connected stream the core opened; forgotten when the socket goes.
void trackOutgoing(QTcpSocket *socket);
// Whether an accepted stream is the other end of one the core opened.
bool isFromOwnSocket(const QTcpSocket &accepted);

} // namespace ownEndpoints

} // namespace kerravo::corepeer
