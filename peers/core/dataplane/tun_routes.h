#pragma once

// The routing of TUN mode: what the core installs while its device runs with
// "auto-route", and what the core (on stop) and the helper service (after the
// core ended, however it ended) remove. Shared by both programs, so the marks
// that identify the routing are written once.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <sys/types.h>

namespace kerravo::tunroutes {

// Every socket the core opens while auto-route is on carries this mark; the
// policy rule sends everything unmarked into the routing table of the device,
// so the core's own connections never come back to it.
inline constexpr quint32 socketMark = 0x2085;
// The routing table of the device: root's core has 2085, a user's core one
// of that user's own, so that a user's helper, clearing up after its core,
// never empties the table of root's (or another user's) core.
inline constexpr quint32 rootRouteTable = 2085;
inline constexpr quint32 userRouteTables = 20850000;
quint32 routeTableFor(uid_t user);
// This process's.
quint32 routeTable();
// The priority of the one policy rule of a core that runs as root, which
// sends every user's traffic into its device; the helper removes whatever
// rules sit at it (only this program puts rules there).
inline constexpr int rulePriority = 8991;
// A core that runs as a user sends only that user's traffic into its device,
// by two rules that both carry the user's "uidrange" (a "not" would invert the
// whole selector, the range included): the core's own marked sockets keep the
// main table, the rest of the user's traffic goes to the device's. Only those
// rules are removed for that user.
inline constexpr int userOwnSocketsPriority = 8989;
inline constexpr int userRulePriority = 8990;
// The policy rules of this process (what follows "ip rule add"), for root's
// core or a user's.
QList<QStringList> rules();
// The device's own addresses (the kernel's side of the point-to-point link).
inline constexpr char deviceAddress[] = "172.19.0.1/30";
inline constexpr char deviceAddress6[] = "fd19:2085::1/126";

// The mark the core's new sockets get, 0 for none (read by the core's socket
// hook, set by its TUN mode).
std::atomic<quint32> &ownSocketMark();

// Runs the system's "ip" (from the system's folders, never through a search
// path, with an empty environment) with `arguments` (no shell) and says why
// it failed, empty when it succeeded.
QString runIp(const QStringList &arguments);

// A device name the system accepts: 1 to 15 letters, digits, '-', '_' or '.'.
bool isDeviceName(const QString &name);

// Sends what is not marked into `device`, IPv4 and IPv6 alike (IPv4 only
// without `ipv6`, when the system has IPv6 off): every destination, or only
// the `prefixes` ("10.0.0.0/8", "fd00::/8"). An error text, or empty.
QString install(const QString &device, const QStringList &prefixes, bool ipv6 = true);
// Removes this process's rules (root's, or this user's) and the tables'
// routes, in both families. Safe to call when nothing is installed.
void remove();

// A small process of its own that removes the routing once this process
// ends without doing so itself (killed, crashed): the device goes with the
// process, the rules would stay behind over empty tables. Returns its
// handle, -1 when it could not start.
int startGuard();
// The routing is this process's to remove again: the guard ends quietly.
void dismissGuard(int handle);

} // namespace kerravo::tunroutes
