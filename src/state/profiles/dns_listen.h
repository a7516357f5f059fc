#pragma once

// The address the core's DNS listener takes from the DNS settings.

#include <QString>

namespace kerravo {

// "host:port" as the core reads it: an IPv4 address, a bracketed IPv6 one or
// none (":1053"), and a port; spaces around it are allowed.
bool isDnsListenAddress(const QString &text);

} // namespace kerravo
