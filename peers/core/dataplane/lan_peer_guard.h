#pragma once

// What a client on another machine (allow-lan) may reach through the core:
// everything but this machine itself. Its loopback services, the controller
// and the helper, and whatever listens on this machine's own addresses are
// for its own users, not for every machine of the network.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace kerravo::corepeer {

// A loopback address, one of this machine's interface addresses, or the
// unspecified address (which a connection reaches this machine at).
bool isThisMachine(const QHostAddress &address);

// Why a session whose client is `peer` may not open a stream to
// `destination` itself; empty when it may (always, for a client on this
// machine).
QString lanPeerRefusal(const QHostAddress &peer, const QHostAddress &destination);

// The first address of `host` through the system's resolver, looked up on
// the thread of `context`; a null address when it has none in time. The
// stream then goes to the address that was checked, not to the name again.
QCoro::Task<QHostAddress> lookUpFirstAddress(QString host, QObject *context);

} // namespace kerravo::corepeer
