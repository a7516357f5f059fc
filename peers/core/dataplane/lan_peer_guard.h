#pragma once

// What a client on another machine (allow-lan) may reach through the core:
// everything but this machine itself. Its loopback services, the controller
// and the helper, and whatever listens on this machine's own addresses are
// for its own users, not for every machine of the network.

#include <QHostAddress>
#include <QString>

namespace kerravo::corepeer {

// A loopback address, one of this machine's interface addresses, or the
// unspecified address (which a connection reaches this machine at).
bool isThisMachine(const QHostAddress &address);

// Why a session whose client is `peer` may not open a stream to
// `destination` itself; empty when it may (always, for a client on this
// machine).
QString lanPeerRefusal(const QHostAddress &peer, const QHostAddress &destination);

} // namespace kerravo::corepeer
