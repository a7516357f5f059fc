/*
 * Decides by address whether a client may open a stream: local clients may reach anything, others
 * whatever isThisMachine() does not recognise.
 */
#include "lan_peer_guard.h"

#include <QNetworkInterface>

#include <memory>

namespace kerravo::corepeer {

namespace {

// IPv4 addresses a dual-stack socket shows in their mapped form.
QHostAddress plain(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    QHostAddress out = mapped ? QHostAddress(v4) : address;
    out.setScopeId(QString());
    return out;
}
} // namespace

bool isThisMachine(const QHostAddress &raw) {
    const QHostAddress address = plain(raw);
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    // Listed anew on each call, so addresses gained or lost since count.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &mine : own)
        if (plain(mine) == address)
            return true;
    return false;
}

QString lanPeerRefusal(const QHostAddress &peer, const QHostAddress &destination) {
    // A null peer counts as local.
    if (peer.isNull() || plain(peer).isLoopback() || isThisMachine(peer))
        return {};
    if (!isThisMachine(destination))
        return {};
    return QStringLiteral("%1 is this machine, which clients of other machines do not reach")
        .arg(plain(destination).toString());
}

} // namespace kerravo::corepeer
