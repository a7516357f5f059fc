#pragma once

#include <QByteArrayView>

namespace kerravo {

// Whether the value of a request's Host header names this machine's loopback:
// "localhost", an address of 127.0.0.0/8 or [::1], with or without a port.
// A page whose own name was made to resolve to loopback still sends that
// name, so a service that listens only on loopback refuses any other.
bool namesLoopback(QByteArrayView host);

} // namespace kerravo
