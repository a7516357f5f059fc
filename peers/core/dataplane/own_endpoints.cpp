#include "own_endpoints.h"

#include <QMutex>
#include <QNetworkInterface>
#include <QObject>

#include <set>
#include <tuple>
#include <vector>

namespace kerravo::corepeer::ownEndpoints {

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

struct Record {
    QMutex mutex;
    std::multiset<std::pair<QString, quint16>> listeners;
    std::set<std::tuple<QString, quint16, QString, quint16>> outgoing; // local, then peer
};

Record &record() {
    static Record r;
    return r;
}

} // namespace

void addListener(const QHostAddress &address, quint16 port) {
    const QMutexLocker lock(&record().mutex);
    record().listeners.insert({plain(address).toString(), port});
}

void removeListener(const QHostAddress &address, quint16 port) {
    const QMutexLocker lock(&record().mutex);
    auto &listeners = record().listeners;
    if (const auto it = listeners.find({plain(address).toString(), port}); it != listeners.end())
        listeners.erase(it);
}

bool isOwnListener(const QHostAddress &address, quint16 port) {
    const QHostAddress peer = plain(address);
    std::vector<QHostAddress> bound;
    {
        const QMutexLocker lock(&record().mutex);
        for (const auto &[text, listening] : record().listeners)
            if (listening == port)
                bound.emplace_back(text);
    }
    for (const QHostAddress &listening : bound)
        if (listening == peer || (isAnyAddress(listening) && isThisMachine(peer)) ||
            (listening.isLoopback() && peer.isLoopback()))
            return true;
    return false;
}

void trackOutgoing(QTcpSocket *socket) {
    const std::tuple key{plain(socket->localAddress()).toString(), socket->localPort(),
                         plain(socket->peerAddress()).toString(), socket->peerPort()};
    {
        const QMutexLocker lock(&record().mutex);
        record().outgoing.insert(key);
    }
    QObject::connect(socket, &QObject::destroyed, [key] {
        const QMutexLocker lock(&record().mutex);
        record().outgoing.erase(key);
    });
}

bool isFromOwnSocket(const QTcpSocket &accepted) {
    const std::tuple key{plain(accepted.peerAddress()).toString(), accepted.peerPort(),
                         plain(accepted.localAddress()).toString(), accepted.localPort()};
    const QMutexLocker lock(&record().mutex);
    return record().outgoing.count(key) > 0;
}

} // namespace kerravo::corepeer::ownEndpoints
