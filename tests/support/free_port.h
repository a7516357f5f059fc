#pragma once

// Ports for the programs a test starts on loopback.

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace kerravo::test {

// A port below the ephemeral range (so no outgoing connection of this busy
// machine takes it meanwhile) that nothing listens on now. Another suite may
// still take it before the program binds it: see onFreePort.
inline quint16 freePort() {
    for (;;) {
        const auto candidate = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, candidate))
            return candidate;
    }
}

// Hands `listen` free ports until it says it listens on one (true), up to
// `attempts` times: the port it took, else 0.
template <typename Listen> quint16 onFreePort(Listen listen, int attempts = 20) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const quint16 port = freePort();
        if (listen(port))
            return port;
    }
    return 0;
}

} // namespace kerravo::test
