#pragma once

// The address the core's DNS listener takes from the DNS settings.

#include <QString>

namespace kerravo {

// "host:port" as the core reads it: an IPv4 address, a bracketed IPv6 one or
// none (":1053"), and a port; spaces around it are allowed.
bool isDnsListenAddress(const QString &text);

// Where the core's DNS listener ends up for a listen text: without LAN access
// it takes only the loopback address (whatever host is written), with it an
// empty host means every address. A text that is no listen address gives the
// default's.
QString dnsListenAddressUsed(const QString &text, bool allowLan);

} // namespace kerravo
