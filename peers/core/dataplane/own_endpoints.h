#pragma once

#include <QHostAddress>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

// The sockets of one data plane, to tell a stream that would come back into
// it (a node that names one of its own ports) from one that leaves it. A
// handle: copies share the record, which sessions of every relay thread read,
// and which lives as long as the last copy or socket that needs it. An empty
// handle (a dial that belongs to no plane) knows nothing and checks nothing.
class OwnEndpoints {
public:
    static OwnEndpoints make();
    OwnEndpoints() = default;

    // A listening address of the plane (the mixed port and the like), known
    // until removed.
    void addListener(const QHostAddress &address, quint16 port) const;
    void removeListener(const QHostAddress &address, quint16 port) const;

    // Whether a stream connected to `address`:`port` reached one of the
    // listeners: the same port on the address it listens at, or, for one that
    // listens on every address, on a loopback or this machine's own address.
    bool isOwnListener(const QHostAddress &address, quint16 port) const;

    // A connected stream the plane opened; forgotten when the socket goes.
    void trackOutgoing(QTcpSocket *socket) const;
    // The same for a stream held by its descriptor, by its two ends: known
    // while the handle lives.
    [[nodiscard]] std::shared_ptr<void> trackOutgoing(const QHostAddress &local, quint16 localPort,
                                                      const QHostAddress &peer, quint16 peerPort) const;
    // Whether an accepted stream is the other end of one the plane opened.
    bool isFromOwnSocket(const QTcpSocket &accepted) const;
    bool isFromOwnSocket(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                         quint16 localPort) const;
    // The same, asking for the accepted stream's own end only when its peer
    // is the local end of a stream the plane opened: for every other stream
    // that question to the system is spared.
    bool isFromOwnSocket(const QHostAddress &peer, quint16 peerPort,
                         const std::function<std::pair<QHostAddress, quint16>()> &local) const;

    // The far ends on this machine (a loopback or one of its own addresses)
    // of the streams the plane opened, each once: the nodes that run here,
    // whose own streams must not be sent back to them.
    std::vector<std::pair<QHostAddress, quint16>> localPeers() const;

private:
    struct Record;
    std::shared_ptr<Record> record_;
};

} // namespace kerravo::corepeer
