#pragma once

#include "udp_flows.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

namespace kerravo::corepeer {

class DataPlane;
class DatagramSocket;

// The relay of one SOCKS5 UDP ASSOCIATE: a socket of its own on the address
// the client reached the mixed port at. It takes datagrams from the client
// that asked only (its address, and its port when it named one), each with
// the SOCKS UDP header (fragments are not carried), hands them to flows
// routed by the rules, and sends the answers back under the same header.
// It lasts as long as its owner, the association's control connection.
class SocksUdpRelay : public QObject {
    Q_OBJECT
public:
    // `client`, `clientPort`: the control connection's peer and the port the
    // request named (0: any port of that address); `inName`: the name of the
    // listener that took the control connection.
    SocksUdpRelay(DataPlane *plane, QHostAddress client, quint16 clientPort, const char *inName,
                  QObject *parent = nullptr);
    ~SocksUdpRelay() override;

    // Binds on `local` (the control connection's own address); false with
    // `error` set when the system refused.
    bool open(const QHostAddress &local, QString &error);
    // The answer to the request: success and where the relay listens.
    QByteArray reply() const;
    QString boundText() const;

    // The header a datagram to or from `to` carries; empty when the name is too long.
    static QByteArray header(const Destination &to);
    // Reads the header off `datagram`: false for one that is not whole or is a fragment.
    static bool readHeader(QByteArray &datagram, Destination &to);

private:
    void received(QByteArray datagram, const QHostAddress &from, quint16 port);

    DatagramSocket *socket_;
    UdpFlows flows_;
    QHostAddress client_;
    quint16 clientPort_;
};

} // namespace kerravo::corepeer
