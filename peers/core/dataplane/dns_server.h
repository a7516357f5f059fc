#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>

#include "dns_rate_limit.h"
#include "log_level.h"

#include <QHash>

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo::corepeer {

class DnsResolver;

// The core's DNS listener: one UDP socket and one TCP server on the same
// address and port ("dns.listen"), each query answered by the resolver. It
// listens beyond this machine only with LAN access on; there every source is
// held to a rate (a spoofed source cannot turn it into a flood toward a
// victim), and a TCP client to a few connections, each with an idle and a
// total time limit.
class DnsServer : public QObject {
public:
    DnsServer(DnsResolver *resolver, LogSink log, QObject *parent = nullptr);
    ~DnsServer() override;

    // `listen` as written ("host:port", ":port", "[::1]:53"); the host is
    // 127.0.0.1 unless `allowLan`. Listens again only when the address changed.
    bool listen(const QString &listen, bool allowLan);
    void close();
    bool isListening() const { return udp_.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return udp_.localPort(); }

    static constexpr int maxTcpClients = 256;
    static constexpr int maxTcpPerSource = 8;
    static constexpr int tcpIdleMs = 10000;
    static constexpr int tcpLifetimeMs = 60000;
    // Queries a source other than this machine may send: a burst, then per second.
    static constexpr double queriesBurst = 200, queriesPerSecond = 100;

private:
    void readDatagrams();
    static QCoro::Task<> answerDatagram(QPointer<DnsServer> self, QByteArray query, QHostAddress from,
                                        quint16 fromPort);
    static QCoro::Task<> serveTcp(QPointer<DnsServer> self, QTcpSocket *socket);
    // False (said once per source for a while) when the source sent too much.
    bool admit(const QHostAddress &from);

    DnsResolver *resolver_;
    LogSink log_;
    QUdpSocket udp_;
    QTcpServer tcp_;
    QString address_;
    int tcpClients_ = 0;
    QHash<QString, int> tcpBySource_;
    PerSourceLimit queries_{queriesPerSecond, queriesBurst};
    quint64 limited_ = 0;
};

} // namespace kerravo::corepeer
