/*
 * Takes DNS queries over UDP and TCP on one address and port and hands them to the resolver.
 * listen() binds the pair; readDatagrams() then starts a coroutine per datagram, while an accepted
 * connection gets one coroutine that reads length-prefixed queries and answers them one after
 * another. Both paths ask admit() before the resolver. The coroutines hold the server through a
 * QPointer and must look at it again after every co_await, since the server may have been
 * destroyed meanwhile.
 */
#include "dns_server.h"

#include "dns_message.h"
#include "dns_resolver.h"
#include "socket_io.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace kerravo::corepeer {

DnsServer::DnsServer(DnsResolver *resolver, LogSink log, QObject *parent)
    : QObject(parent), resolver_(resolver), log_(std::move(log)) {
    udp_.setProxy(QNetworkProxy::NoProxy);
    tcp_.setProxy(QNetworkProxy::NoProxy);
    connect(&udp_, &QUdpSocket::readyRead, this, &DnsServer::readDatagrams);
    // serveTcp() runs up to its first co_await within the call, so its counts are already raised
    // when this loop weighs the next pending connection against the limits.
    connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = tcp_.nextPendingConnection()) {
            const QString source = socket->peerAddress().toString();
            if (tcpClients_ >= maxTcpClients || tcpBySource_.value(source) >= maxTcpPerSource) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setParent(this);
            serveTcp(QPointer<DnsServer>(this), socket);
        }
    });
}

DnsServer::~DnsServer() = default;

bool DnsServer::listen(const QString &listen, bool allowLan) {
    const QString text = listen.trimmed();
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? QString() : text.left(colon);
    const QString portText = colon < 0 ? text : text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535) {
        log_(LogLevel::error, QStringLiteral("dns: listen \"%1\" has no usable port").arg(text));
        close();
        return false;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Without LAN access only this machine may ask.
    QHostAddress address =
        allowLan && !host.isEmpty() ? QHostAddress(host) : QHostAddress(QHostAddress::LocalHost);
    if (allowLan && host.isEmpty())
        address = QHostAddress(QHostAddress::Any);
    if (address.isNull()) {
        log_(LogLevel::error, QStringLiteral("dns: listen address \"%1\" is not an address").arg(host));
        close();
        return false;
    }
    // Made from the port as written: for port 0 it ends in ":0" both times, so applying the same
    // setting again keeps the port the system chose before.
    const QString wanted = hostPort(address.toString(), quint16(port));
    if (isListening() && wanted == address_)
        return true;
    close();
    // TCP listens on the port UDP got. When the system chose it (port 0),
    // that port may be taken for TCP (a connection's local port): the pair is
    // chosen again, a few times.
    const int attempts = port == 0 ? 16 : 1;
    for (int attempt = 1;; ++attempt) {
        if (!udp_.bind(address, quint16(port))) {
            log_(LogLevel::error,
                 QStringLiteral("dns: cannot listen at %1: %2").arg(wanted, udp_.errorString()));
            return false;
        }
        if (tcp_.listen(address, udp_.localPort()))
            break;
        const QString failed = hostPort(address.toString(), udp_.localPort());
        // isListening() goes by the UDP socket alone, so that one must not stay bound without its
        // TCP half.
        udp_.close();
        if (attempt == attempts) {
            log_(LogLevel::error,
                 QStringLiteral("dns: cannot listen at %1 (tcp): %2").arg(failed, tcp_.errorString()));
            return false;
        }
    }
    address_ = wanted;
    log_(LogLevel::info,
         QStringLiteral("dns listening at %1").arg(hostPort(address.toString(), udp_.localPort())));
    return true;
}

void DnsServer::close() {
    if (udp_.state() != QAbstractSocket::UnconnectedState)
        udp_.close();
    tcp_.close();
    address_.clear();
}

// The refusal count is shared by all sources and raised before the text is built, so the log lines
// read 1, 1001, 2001 so far.
bool DnsServer::admit(const QHostAddress &from) {
    if (from.isLoopback() || queries_.take(from.toString()))
        return true;
    // Said for the first and then every thousandth: a flood must not flood the log too.
    if (limited_++ % 1000 == 0)
        log_(LogLevel::warning, QStringLiteral("dns: %1 sends more queries than it may; dropped (%2 so far)")
                                    .arg(from.toString())
                                    .arg(limited_));
    return false;
}

void DnsServer::readDatagrams() {
    while (udp_.hasPendingDatagrams()) {
        const qint64 size = udp_.pendingDatagramSize();
        QNetworkDatagram datagram = udp_.receiveDatagram(std::max<qint64>(size, 0));
        if (!datagram.isValid() || !admit(datagram.senderAddress()))
            continue;
        // Not awaited: a query waiting on a slow server does not hold up those behind it.
        answerDatagram(QPointer<DnsServer>(this), datagram.data(), datagram.senderAddress(),
                       quint16(datagram.senderPort()));
    }
}

QCoro::Task<> DnsServer::answerDatagram(QPointer<DnsServer> self, QByteArray query, QHostAddress from,
                                        quint16 fromPort) {
    DnsClient client;
    client.address = from;
    client.text = hostPort(from.toString(), fromPort);
    QByteArray reply = co_await self->resolver_->answer(std::move(query), std::move(client));
    if (!self || reply.isEmpty() || !self->isListening())
        co_return;
    self->udp_.writeDatagram(reply, from, fromPort);
}

QCoro::Task<> DnsServer::serveTcp(QPointer<DnsServer> self, QTcpSocket *socket) {
    ++self->tcpClients_;
    // Kept as text for the whole connection: the count must be lowered under the same key, and a
    // closed socket no longer knows its peer.
    const QString source = socket->peerAddress().toString();
    ++self->tcpBySource_[source];
    QPointer<QTcpSocket> guard(socket);
    DnsClient client;
    client.address = socket->peerAddress();
    client.text = hostPort(source, socket->peerPort());
    client.tcp = true;
    // Each read waits the idle limit at most, and never past the connection's whole lifetime.
    const Deadline end = Deadline::after(tcpLifetimeMs);
    // With 4 seconds of the lifetime left, a read gets 4 seconds instead of the idle limit's 10.
    const auto next = [&end] {
        return Deadline::after(int(std::min<qint64>(tcpIdleMs, end.left().count())));
    };
    while (self && guard && !end.passed()) {
        const auto head = co_await readExactly(socket, 2, next());
        if (!self || !guard || !head)
            break;
        // High byte first: 0x01 0x2C is 300. Without the quint8 casts a byte from 0x80 up would
        // turn negative where char is signed.
        const int len = (quint8((*head)[0]) << 8) | quint8((*head)[1]);
        if (len > dns::maxQueryBytes) {
            // The body is left unread, so the start of the next query is lost and the connection
            // has to end.
            self->resolver_->countDrop(
                QStringLiteral("an oversized query (%1 bytes) from %2").arg(len).arg(client.text));
            break;
        }
        const auto query = co_await readExactly(socket, len, next());
        // Unlike a datagram, a refused query here costs the client its connection.
        if (!self || !guard || !query || !self->admit(client.address))
            break;
        const QByteArray reply = co_await self->resolver_->answer(*query, client);
        if (!self || !guard || reply.isEmpty())
            break;
        QByteArray framed;
        framed.append(char(reply.size() >> 8));
        framed.append(char(reply.size() & 0xff));
        framed.append(reply);
        socket->write(framed);
    }
    // The ways out of the loop all lead here, so the counts raised at the start are lowered once;
    // a destroyed server has taken them with it.
    if (self) {
        --self->tcpClients_;
        // Removed at zero, or the table would keep an entry for every source ever seen.
        if (--self->tcpBySource_[source] <= 0)
            self->tcpBySource_.remove(source);
    }
    if (guard) {
        guard->disconnectFromHost();
        guard->deleteLater();
    }
}

} // namespace kerravo::corepeer
