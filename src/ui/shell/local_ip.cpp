/*
 * Picks one address to show for this machine and runs the follow-up steps when connectivity
 * changes. machineInterfaces collects the candidates, and detectLocalIp ranks them by interface
 * name and address family and returns the winner as text.
 */
#include "ui/shell/local_ip.h"

#include <QNetworkInterface>

#include <algorithm>

namespace kerravo {

// The wireless names match as a part, the other two only as a whole: "wlan0" and "Wi-Fi 2" are
// preferred, "veth0" is not.
bool isPreferredInterfaceName(const QString &name) {
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("wlan")) || lower.contains(QLatin1String("wi-fi")) ||
           lower == QLatin1String("en0") || lower == QLatin1String("eth0");
}

bool hasIpv4Address(const InterfaceAddresses &iface) {
    return std::any_of(iface.addresses.begin(), iface.addresses.end(),
                       [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
}

// The name outranks the address family: "wlan0" with only IPv6 comes before "eth1" with IPv4.
// Equal interfaces compare false both ways, as std::stable_sort requires, and keep the system's
// order.
bool compareInterfacesForLocalIp(const InterfaceAddresses &a, const InterfaceAddresses &b) {
    const bool pa = isPreferredInterfaceName(a.name), pb = isPreferredInterfaceName(b.name);
    if (pa != pb)
        return pa;
    return hasIpv4Address(a) && !hasIpv4Address(b);
}

QString detectLocalIp(QList<InterfaceAddresses> interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(), compareInterfacesForLocalIp);
    for (InterfaceAddresses &iface : interfaces) {
        if (iface.addresses.isEmpty())
            continue;
        // Puts IPv4 first within the chosen interface; an IPv6 address is returned only when it
        // has no IPv4 one.
        std::stable_sort(iface.addresses.begin(), iface.addresses.end(),
                         [](const QHostAddress &a, const QHostAddress &b) {
                             return a.protocol() == QAbstractSocket::IPv4Protocol &&
                                    b.protocol() != QAbstractSocket::IPv4Protocol;
                         });
        return iface.addresses.first().toString();
    }
    return {};
}

QList<InterfaceAddresses> machineInterfaces() {
    QList<InterfaceAddresses> out;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses entry{iface.humanReadableName(), {}};
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            const QHostAddress ip = e.ip();
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            entry.addresses << ip;
        }
        // An interface whose addresses were all filtered out is still listed; detectLocalIp passes
        // over it.
        out << entry;
    }
    return out;
}

void ConnectivityReaction::handle(const QList<ConnectivityResult> &results) const {
    // An empty result list also counts as having no VPN and closes the connections. Closing comes
    // before the refreshes, and a step whose function is not set is left out.
    if (!results.contains(ConnectivityResult::vpn) && closeConnections)
        closeConnections();
    if (refreshLocalIp)
        refreshLocalIp();
    if (checkIpSoon)
        checkIpSoon();
    if (resetPanelAddress)
        resetPanelAddress();
}

} // namespace kerravo
