#include "own_endpoints.h"

#include <QMutex>
#include <QNetworkInterface>
#include <QObject>

#include <set>
#include <tuple>
#include <vector>

namespace kerravo::corepeer {

namespace {

// IPv4 addresses in their plain form, also when written as IPv6-mapped.
QHostAddress plain(const QHostAddress &address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool isAnyAddress(const QHostAddress &address) {
    return address == QHostAddress(QHostAddress::Any) || address == QHostAddress(QHostAddress::AnyIPv4) ||
           address == QHostAddress(QHostAddress::AnyIPv6);
}

bool isThisMachine(const QHostAddress &address) {
    if (address.isLoopback())
        return true;
    for (const QHostAddress &own : QNetworkInterface::allAddresses())
        if (plain(own) == address)
            return true;
    return false;
}

} // namespace

struct OwnEndpoints::Record {
    QMutex mutex;
    std::multiset<std::pair<QString, quint16>> listeners;
    std::set<std::tuple<QString, quint16, QString, quint16>> outgoing; // local, then peer
};

OwnEndpoints OwnEndpoints::make() {
    OwnEndpoints endpoints;
    endpoints.record_ = std::make_shared<Record>();
    return endpoints;
}

void OwnEndpoints::addListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return;
    const QMutexLocker lock(&record_->mutex);
    record_->listeners.insert({plain(address).toString(), port});
}

void OwnEndpoints::removeListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return;
    const QMutexLocker lock(&record_->mutex);
    auto &listeners = record_->listeners;
    if (const auto it = listeners.find({plain(address).toString(), port}); it != listeners.end())
        listeners.erase(it);
}

bool OwnEndpoints::isOwnListener(const QHostAddress &address, quint16 port) const {
    if (!record_)
        return false;
    const QHostAddress peer = plain(address);
    std::vector<QHostAddress> bound;
    {
        const QMutexLocker lock(&record_->mutex);
        for (const auto &[text, listening] : record_->listeners)
            if (listening == port)
                bound.emplace_back(text);
    }
    for (const QHostAddress &listening : bound)
        if (listening == peer || (isAnyAddress(listening) && isThisMachine(peer)) ||
            (listening.isLoopback() && peer.isLoopback()))
            return true;
    return false;
}

void OwnEndpoints::trackOutgoing(QTcpSocket *socket) const {
    std::shared_ptr<void> tracked =
        trackOutgoing(socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort());
    if (tracked)
        QObject::connect(socket, &QObject::destroyed, [tracked] {});
}

std::shared_ptr<void> OwnEndpoints::trackOutgoing(const QHostAddress &local, quint16 localPort,
                                                  const QHostAddress &peer, quint16 peerPort) const {
    if (!record_)
        return {};
    const std::tuple key{plain(local).toString(), localPort, plain(peer).toString(), peerPort};
    {
        const QMutexLocker lock(&record_->mutex);
        record_->outgoing.insert(key);
    }
    // Never null, so that it also tells whether anything is tracked.
    return std::shared_ptr<void>(record_.get(), [key, record = record_](void *) {
        const QMutexLocker lock(&record->mutex);
        record->outgoing.erase(key);
    });
}

bool OwnEndpoints::isFromOwnSocket(const QTcpSocket &accepted) const {
    return isFromOwnSocket(accepted.peerAddress(), accepted.peerPort(), accepted.localAddress(),
                           accepted.localPort());
}

bool OwnEndpoints::isFromOwnSocket(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                   quint16 localPort) const {
    if (!record_)
        return false;
    const std::tuple key{plain(peer).toString(), peerPort, plain(local).toString(), localPort};
    const QMutexLocker lock(&record_->mutex);
    return record_->outgoing.count(key) > 0;
}

bool OwnEndpoints::isFromOwnSocket(const QHostAddress &peer, quint16 peerPort,
                                   const std::function<std::pair<QHostAddress, quint16>()> &local) const {
    if (!record_)
        return false;
    const QString from = plain(peer).toString();
    {
        const QMutexLocker lock(&record_->mutex);
        const auto it = record_->outgoing.lower_bound({from, peerPort, QString(), 0});
        if (it == record_->outgoing.end() || std::get<0>(*it) != from || std::get<1>(*it) != peerPort)
            return false;
    }
    const auto [address, port] = local();
    return isFromOwnSocket(peer, peerPort, address, port);
}

} // namespace kerravo::corepeer
