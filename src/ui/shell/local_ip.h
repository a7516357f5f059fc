#pragma once

// The machine's local address as the dashboard shows it, and the root's
// reaction to a change of connectivity.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace kerravo {

struct InterfaceAddresses {
    QString name; // the human-readable name ("Wi-Fi 2", "eth0")
    QList<QHostAddress> addresses;
};

bool isPreferredInterfaceName(const QString &name);
bool hasIpv4Address(const InterfaceAddresses &iface);
// Strict order: preferred names first, then interfaces with an IPv4 address.
bool compareInterfacesForLocalIp(const InterfaceAddresses &a, const InterfaceAddresses &b);
// The first address of the best interface that has one; "" when none has.
QString detectLocalIp(QList<InterfaceAddresses> interfaces);
// The machine's interfaces without loopback and link-local addresses.
QList<InterfaceAddresses> machineInterfaces();

enum class ConnectivityResult { none, wifi, ethernet, mobile, vpn, bluetooth, other };

struct ConnectivityReaction {
    std::function<void()> closeConnections;
    std::function<void()> refreshLocalIp;
    std::function<void()> checkIpSoon;
    std::function<void()> resetPanelAddress;

    // Every step runs whatever the others do; without a VPN among the
    // results the core's connections are closed.
    void handle(const QList<ConnectivityResult> &results) const;
};

} // namespace kerravo
