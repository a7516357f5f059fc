#pragma once

// UDP for the tests: an echo server, and a SOCKS5 client's UDP association
// on a proxy's port. Their waits turn this thread's event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QUdpSocket>

#include <optional>

namespace kerravo::test {

// Answers each datagram with "echo " and the datagram, to its sender, and
// remembers the senders.
class UdpEcho : public QObject {
public:
    explicit UdpEcho(const QHostAddress &at = QHostAddress::LocalHost, quint16 port = 0);
    bool isBound() const { return socket_.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return socket_.localPort(); }
    QList<QPair<QHostAddress, quint16>> senders;

private:
    QUdpSocket socket_;
};

struct SocksDatagram {
    QString host; // the address or name of the SOCKS header
    quint16 port = 0;
    QByteArray payload;
};

// A UDP association as a SOCKS5 client makes it: the control connection,
// the relay it was given, a socket of its own for the datagrams.
class SocksUdpClient {
public:
    SocksUdpClient();
    // Greets and asks; `namePort` tells the proxy the datagrams' source port
    // (else all zeros). The reply code, or nothing when none came.
    std::optional<int> associate(quint16 proxyPort, bool namePort = false, int limitMs = 5000);
    bool send(const QString &host, quint16 port, const QByteArray &payload, char fragment = 0);
    // The next datagram from the relay; nothing within the limit.
    std::optional<SocksDatagram> receive(int limitMs = 5000);
    // Builds the SOCKS UDP header and payload.
    static QByteArray datagram(const QString &host, quint16 port, const QByteArray &payload,
                               char fragment = 0);

    QTcpSocket control;
    QUdpSocket udp;
    QHostAddress relay;
    quint16 relayPort = 0;
};

} // namespace kerravo::test
