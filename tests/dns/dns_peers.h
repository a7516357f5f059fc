#pragma once

// DNS servers for the tests: Debian's dnsmasq on loopback, and a resolver of
// the test's own that answers over https (RFC 8484 POST) or tls.

#include "protocol_peers.h"

#include <QHostAddress>
#include <QSslServer>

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
