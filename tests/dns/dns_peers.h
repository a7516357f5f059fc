#pragma once

// DNS servers for the tests: Debian's dnsmasq on loopback, and a resolver of
// the test's own that answers over https (RFC 8484 POST) or tls.

#include "protocol_peers.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpServer>
#include <QUdpSocket>

#include <map>

namespace kerravo::test {

// dnsmasq answering the names it is given (and nothing else: no upstream, no
// hosts file) on UDP and TCP of one port, every answer with `ttl`, each query
// written to its log.
class Dnsmasq {
public:
    bool start(const std::map<QString, QString> &names, int ttl = 60);
    quint16 port() const { return server_.port(); }
    // How many queries of `type` ("A", "AAAA") for `name` it was asked so far.
    int queries(const QString &type, const QString &name);

private:
    ReferenceServer server_;
    QByteArray log_;
};

// Debian's dnsmasq holding a small zone under "lab" (and nothing else: no
// upstream, no hosts file), on UDP and TCP of one port:
//   a.lab A 10.0.0.1, AAAA fd00::1; c1.lab CNAME c2.lab CNAME a.lab;
//   many.lab 20 A records; mx.lab MX 10 mail.lab (mail.lab A 10.0.0.2);
//   small.lab TXT 11 bytes; big.lab TXT of about 800 bytes; huge.lab TXT of
//   about 5 KB; _sip._tcp.lab SRV 0 10 5060 a.lab; 1.0.0.10.in-addr.arpa
//   PTR a.lab; every other name under lab NXDOMAIN; names under fail.lab
//   SERVFAIL (from `failing`, a server that answers nothing else).
class ZoneServer {
public:
    bool start(quint16 failing);
    quint16 port() const { return server_.port(); }
    // How many queries of `type` ("A", "TXT", ...) for `name` it was asked so far.
    int queries(const QString &type, const QString &name);

private:
    ReferenceServer server_;
    QByteArray log_;
};

// Answers every query with SERVFAIL, over UDP and TCP of one port (in this
// process's event loop).
class ServFailServer : public QObject {
public:
    ServFailServer();
    quint16 port() const { return socket_.localPort(); }

private:
    QUdpSocket socket_;
    QTcpServer tcp_;
};

// Reference resolvers forwarding every question to `upstream`: Debian's
// unbound (no validation, private reverse zones forwarded too) and dnsmasq.
class UnboundForwarder {
public:
    bool start(quint16 upstream);
    quint16 port() const { return server_.port(); }

private:
    ReferenceServer server_;
};
class DnsmasqForwarder {
public:
    bool start(quint16 upstream);
    quint16 port() const { return server_.port(); }

private:
    ReferenceServer server_;
};

// A resolver over TLS with a certificate for 127.0.0.1: https (POST of
// application/dns-message to any path) or plain DNS over TLS. Every A question
// is answered with `address`.
class TlsResolver : public QObject {
public:
    enum class Mode { Https, Tls };
    TlsResolver(Mode mode, const Certificate &cert, QHostAddress address);
    quint16 port() const { return server_.serverPort(); }
    int answered() const { return answered_; }

private:
    void serve(QSslSocket *socket);
    QByteArray answerFor(const QByteArray &query);
    Mode mode_;
    QHostAddress address_;
    QSslServer server_;
    int answered_ = 0;
};

} // namespace kerravo::test
