#pragma once

#include "rule_matcher.h"

#include <QHostAddress>
#include <QString>

#include <optional>

namespace kerravo::corepeer {

// The program behind a connection.
struct ProcessInfo {
    QString name; // its executable's file name
    QString path; // its executable; empty when it cannot be read
};

// The program that holds the socket whose local end is `address`:`port`
// (a client of this machine, as the listener sees its peer), found through
// the system's socket tables and the processes' open descriptors. Nothing
// when no process of this machine holds it, or the core may not see it.
// Reads the system's tables: call it only when a process is wanted.
std::optional<ProcessInfo> socketOwner(Network network, const QHostAddress &address, quint16 port);

} // namespace kerravo::corepeer
