/*
 * Runs the DNS servers that the tests ask: dnsmasq and unbound as child processes, and two servers
 * on Qt sockets inside the test process. The process-backed classes hand ReferenceServer a
 * callback that gets the chosen port and a directory and returns the program's arguments. They are
 * started from the far end: the failing server's port goes into the zone's arguments, and the
 * zone's port into the forwarders'. Questions are counted from dnsmasq's log, which grows over the
 * object's life, so counts are totals since the start. The socket servers answer only while this
 * thread's event loop runs.
 */
#include "dns_peers.h"

#include "dataplane/dns_message.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslKey>
#include <QTcpSocket>

namespace kerravo::test {

namespace dns = corepeer::dns;

bool Dnsmasq::start(const std::map<QString, QString> &names, int ttl) {
    // The callback captures the names and the TTL by reference, so it must not be run after this
    // call has returned.
    return server_.start(QStringLiteral("dnsmasq"), [&](quint16 port, const QString &) {
        // Staying in the foreground keeps dnsmasq a child of the test, and /dev/null as
        // configuration keeps the machine's own settings out. bind-interfaces binds the loopback
        // address alone, so several instances can run beside each other. The query log goes to
        // standard error, where queries() gets its lines from.
        QStringList args{QStringLiteral("--keep-in-foreground"),
                         QStringLiteral("--conf-file=/dev/null"),
                         QStringLiteral("--no-resolv"),
                         QStringLiteral("--no-hosts"),
                         QStringLiteral("--pid-file="),
                         QStringLiteral("--listen-address=127.0.0.1"),
                         QStringLiteral("--bind-interfaces"),
                         QStringLiteral("--port=%1").arg(port),
                         QStringLiteral("--local-ttl=%1").arg(ttl),
                         QStringLiteral("--log-queries"),
                         QStringLiteral("--log-facility=-")};
        // Started by root, dnsmasq would change to another user; naming root keeps it as it was
        // started.
        if (::geteuid() == 0)
            args << QStringLiteral("--user=root");
        for (const auto &[name, address] : names)
            args << QStringLiteral("--address=/%1/%2").arg(name, address);
        return args;
    });
}

namespace {

// The arguments that the zone and the forwarder share. Query logging and the source of the answers
// are left to the caller to append.
QStringList dnsmasqBase(quint16 port) {
    QStringList args{QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"),
                     QStringLiteral("--no-resolv"),          QStringLiteral("--no-hosts"),
                     QStringLiteral("--pid-file="),          QStringLiteral("--listen-address=127.0.0.1"),
                     QStringLiteral("--bind-interfaces"),    QStringLiteral("--port=%1").arg(port),
                     QStringLiteral("--log-facility=-")};
    if (::geteuid() == 0)
        args << QStringLiteral("--user=root");
    return args;
}

// A TXT value of `count` strings of 250 letters, as dnsmasq's option writes it.
QString txtStrings(int count) {
    QStringList parts;
    // 250 letters stay below the 255 bytes one TXT string can hold. On the wire each string takes
    // 251 bytes with its length byte, so three make 753 bytes and twenty make 5020.
    for (int i = 0; i < count; ++i)
        parts << QLatin1Char('"') + QString(250, QLatin1Char('a' + i % 26)) + QLatin1Char('"');
    return parts.join(QLatin1Char(','));
}

} // namespace

namespace {

// The query turned into its SERVFAIL answer.
QByteArray servFail(QByteArray query) {
    // Sets the response bit and keeps the opcode (0x78) and "recursion desired" (0x01), clearing
    // AA and TC: 0x01 becomes 0x81. The caller has checked that the 12 header bytes are there. Id,
    // counts and question stay as they came, so the answer is as long as the query.
    query[2] = char(0x80 | (quint8(query[2]) & 0x79));
    query[3] = char(0x80 | dns::rcodeServFail);
    return query;
}

} // namespace

ServFailServer::ServFailServer() {
    // TCP on the port UDP got (taken by another socket now and then: then another pair).
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Port 0 lets the system choose for UDP, and TCP then tries the same number. Closing the
        // socket after a failure lets the next round bind a new one.
        socket_.bind(QHostAddress::LocalHost, 0);
        if (tcp_.listen(QHostAddress::LocalHost, socket_.localPort()))
            break;
        socket_.close();
    }
    connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = tcp_.nextPendingConnection()) {
            // The server owns its client sockets; without this each would stay in memory until the
            // server itself goes.
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QTcpSocket::readyRead, client, [client] {
                if (client->bytesAvailable() < 2)
                    return;
                // The length is peeked, not read, so a query that has come in part is measured
                // again from its start at the next readyRead. Bytes 01 2c mean 300, and 302 must
                // be there before anything is taken.
                const QByteArray head = client->peek(2);
                const int len = (quint8(head[0]) << 8) | quint8(head[1]);
                if (client->bytesAvailable() < 2 + len)
                    return;
                client->read(2);
                const QByteArray query = client->read(len);
                if (query.size() < 12)
                    return;
                // The answer has the query's length, so the same two length bytes go in front of
                // it.
                client->write(head + servFail(query));
            });
        }
    });
    connect(&socket_, &QUdpSocket::readyRead, this, [this] {
        // Qt gives no further readyRead while a datagram is left unread, so each call empties the
        // socket.
        while (socket_.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray query(int(socket_.pendingDatagramSize()), Qt::Uninitialized);
            socket_.readDatagram(query.data(), query.size(), &from, &fromPort);
            if (query.size() < 12)
                continue;
            socket_.writeDatagram(servFail(query), from, fromPort);
        }
    });
}

bool ZoneServer::start(quint16 failing) {
    return server_.start(QStringLiteral("dnsmasq"), [failing](quint16 port, const QString &) {
        QStringList args = dnsmasqBase(port);
        // The TTL of 300 s is what the cache tests count down from. --local keeps names under lab
        // from being forwarded, so unknown ones get NXDOMAIN, while the longer fail.lab entry wins
        // for its own names and sends them to the failing server.
        args << QStringLiteral("--log-queries") << QStringLiteral("--local-ttl=300")
             << QStringLiteral("--local=/lab/") << QStringLiteral("--host-record=a.lab,10.0.0.1,fd00::1")
             << QStringLiteral("--host-record=mail.lab,10.0.0.2") << QStringLiteral("--cname=c1.lab,c2.lab")
             << QStringLiteral("--cname=c2.lab,a.lab") << QStringLiteral("--mx-host=mx.lab,mail.lab,10")
             << QStringLiteral("--txt-record=small.lab,\"hello world\"")
             << QStringLiteral("--txt-record=big.lab,") + txtStrings(3)
             << QStringLiteral("--txt-record=huge.lab,") + txtStrings(20)
             << QStringLiteral("--srv-host=_sip._tcp.lab,a.lab,5060,0,10")
             << QStringLiteral("--ptr-record=1.0.0.10.in-addr.arpa,a.lab")
             // svc.lab HTTPS 1 . alpn=h2 ipv4hint=10.0.0.1
             << QStringLiteral("--host-record=svc.lab,10.0.0.1")
             << QStringLiteral("--dns-rr=svc.lab,65,00010000010003026832000400040a000001")
             << QStringLiteral("--server=/fail.lab/127.0.0.1#%1").arg(failing);
        for (int i = 1; i <= 20; ++i)
            args << QStringLiteral("--host-record=many.lab,10.0.1.%1").arg(i);
        return args;
    });
}

bool UnboundForwarder::start(quint16 upstream) {
    return server_.start(QStringLiteral("unbound"), [upstream](quint16 port, const QString &dir) {
        const QString config = dir + QStringLiteral("/unbound.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // unbound by default refuses to ask loopback servers and answers private reverse zones
        // itself; these settings lift both, so 1.0.0.10.in-addr.arpa reaches the zone. With the
        // iterator alone nothing is validated, and without name minimisation the zone sees the
        // question whole.
        file.write(QStringLiteral("server:\n"
                                  "  interface: 127.0.0.1\n"
                                  "  port: %1\n"
                                  "  do-daemonize: no\n"
                                  "  use-syslog: no\n"
                                  "  logfile: \"\"\n"
                                  "  username: \"\"\n"
                                  "  chroot: \"\"\n"
                                  "  directory: \"%2\"\n"
                                  "  pidfile: \"\"\n"
                                  "  do-ip6: no\n"
                                  "  do-not-query-localhost: no\n"
                                  "  module-config: \"iterator\"\n"
                                  "  qname-minimisation: no\n"
                                  "  unblock-lan-zones: yes\n"
                                  "  insecure-lan-zones: yes\n"
                                  "  local-zone: \"10.in-addr.arpa.\" nodefault\n"
                                  "  access-control: 127.0.0.0/8 allow\n"
                                  "forward-zone:\n"
                                  "  name: \".\"\n"
                                  "  forward-addr: 127.0.0.1@%3\n")
                       .arg(port)
                       .arg(dir)
                       .arg(upstream)
                       .toUtf8());
        // The file object is destroyed on return, which flushes and closes the configuration
        // before unbound is run with it.
        return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), config};
    });
}

bool DnsmasqForwarder::start(quint16 upstream) {
    return server_.start(QStringLiteral("dnsmasq"), [upstream](quint16 port, const QString &) {
        QStringList args = dnsmasqBase(port);
        // Without a cache every question is forwarded, so no answer has a TTL that has already run
        // down here.
        args << QStringLiteral("--server=127.0.0.1#%1").arg(upstream) << QStringLiteral("--cache-size=0");
        return args;
    });
}

int ZoneServer::queries(const QString &type, const QString &name) {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The text is appended, so the count holds as long as output() hands over each piece of the
    // log once.
    log_ += server_.output();
    // The bracket before the name and "from" behind it make the match exact: asking for a.lab does
    // not count x.a.lab or a.lab.test.
    const QByteArray needle = QStringLiteral("query[%1] %2 from").arg(type, name).toUtf8();
    return int(log_.count(needle));
}

int Dnsmasq::queries(const QString &type, const QString &name) {
    // dnsmasq logs a query before it answers: what was answered is in the
    // pipe, and a few turns of the event loop bring it here.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    log_ += server_.output();
    // The line looked for is, for example, "query[A] site.test from"; the result counts all of
    // them since the start.
    const QByteArray needle = QStringLiteral("query[%1] %2 from").arg(type, name).toUtf8();
    return int(log_.count(needle));
}

TlsResolver::TlsResolver(Mode mode, const Certificate &cert, QHostAddress address)
    : mode_(mode), address_(std::move(address)) {
    QFile certFile(cert.cert), keyFile(cert.key);
    certFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    // Clients are not asked for a certificate of their own; whether this server's is accepted is
    // for the client to decide.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    // QSslServer queues a connection once its handshake is done, so a client that breaks off over
    // the certificate does not reach serve().
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto *socket = qobject_cast<QSslSocket *>(server_.nextPendingConnection()))
            serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

// Empty for a message that cannot be parsed or has not exactly one question, and such a message is
// not counted. Questions of other types than A are counted and get a successful answer without
// addresses.
QByteArray TlsResolver::answerFor(const QByteArray &query) {
    const auto message = dns::Message::parse(query);
    if (!message || message->questions.size() != 1)
        return {};
    ++answered_;
    std::vector<QHostAddress> addresses;
    if (message->questions.front().type == dns::typeA)
        addresses.push_back(address_);
    return dns::buildAnswer(*message, dns::rcodeNoError, addresses, 30);
}

void TlsResolver::serve(QSslSocket *socket) {
    socket->setParent(this);
    // One buffer for each connection, kept alive by the handler that holds it, since a message may
    // arrive over several reads.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (mode_ == Mode::Tls) {
            // One read may bring several framed messages: each complete one is answered and
            // removed, and a partial one waits for more bytes.
            while (buffer->size() >= 2) {
                const int len = (quint8((*buffer)[0]) << 8) | quint8((*buffer)[1]);
                if (buffer->size() < 2 + len)
                    return;
                const QByteArray answer = answerFor(buffer->mid(2, len));
                buffer->remove(0, 2 + len);
                QByteArray framed;
                framed.append(char(answer.size() >> 8));
                framed.append(char(answer.size() & 0xff));
                socket->write(framed + answer);
            }
            return;
        }
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Stays 0 when the request has no such header. The name with its colon is 15 characters,
        // and trimming takes off the carriage return that splitting at the newline leaves.
        qint64 length = 0;
        for (const QByteArray &line : buffer->left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer->size() < end + 4 + length)
            return;
        const bool post = buffer->startsWith("POST ");
        const QByteArray answer = post ? answerFor(buffer->mid(end + 4, length)) : QByteArray();
        buffer->clear();
        socket->write((answer.isEmpty() ? QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n")
                                        : "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n"
                                          "Content-Length: " +
                                              QByteArray::number(answer.size()) + "\r\n") +
                      "Connection: close\r\n\r\n" + answer);
        // Qt sends what is still waiting to be written before it closes. One request is served per
        // connection, as the Connection header says.
        socket->disconnectFromHost();
    });
}

} // namespace kerravo::test
