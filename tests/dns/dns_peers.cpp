#include "dns_peers.h"

#include "dataplane/dns_message.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslKey>

namespace kerravo::test {

namespace dns = corepeer::dns;

bool Dnsmasq::start(const std::map<QString, QString> &names, int ttl) {
    return server_.start(QStringLiteral("dnsmasq"), [&](quint16 port, const QString &) {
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
        if (::geteuid() == 0)
            args << QStringLiteral("--user=root");
        for (const auto &[name, address] : names)
            args << QStringLiteral("--address=/%1/%2").arg(name, address);
        return args;
    });
}

int Dnsmasq::queries(const QString &type, const QString &name) {
    // dnsmasq logs a query before it answers: what was answered is in the
    // pipe, and a few turns of the event loop bring it here.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    log_ += server_.output();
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
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto *socket = qobject_cast<QSslSocket *>(server_.nextPendingConnection()))
            serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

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
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (mode_ == Mode::Tls) {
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
        socket->disconnectFromHost();
    });
}

} // namespace kerravo::test
