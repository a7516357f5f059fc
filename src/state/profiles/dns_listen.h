#pragma once

// The address the core's DNS listener takes from the DNS settings.

#include <QString>

namespace kerravo {

// "host:port" as the core reads it: an IPv4 address, a bracketed IPv6 one or
// none (":1053"), and a port; spaces around it are allowed.
bool isDnsListenAddress(const QString &text);
// Where the core's listener really is for `listen`: without LAN access it
// answers this machine only, on 127.0.0.1 whatever the address says; with it,
// the address as written (all addresses when none is written).
QString dnsListenInUse(const QString &listen, bool allowLan);

} // namespace kerravo
