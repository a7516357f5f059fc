/*
 * Collects the bytes of each connection until a whole request is there, records it, and lets the
 * handler choose between an answer, a hang-up and silence. Held sockets stay open until
 * releaseHeld answers them. TestCa writes the PEM files that the server's TLS mode can load. The
 * server works through signals, so it only moves while the test keeps the event loop turning, as
 * drive does.
 */
#include "test_servers.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace kerravo::test {

namespace {

// Returns nothing until the request is complete, so the caller can try again with a longer buffer.
// The body's length comes from Content-Length alone; without that header the body is empty.
std::optional<RawRequest> parseRequest(const QByteArray &buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    RawRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Splitting at the line feed leaves a carriage return that trimmed removes. value gives an
    // empty text for a missing part, so a short first line does not crash.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // The 4 is the blank line's length: with the headers ending at 50 and a length of 10, 64 bytes
    // are needed.
    if (buffer.size() < end + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(end + 4, length);
    return request;
}

} // namespace

RawHttpServer::RawHttpServer(Handler handler, bool tls, QString certFile, QString keyFile)
    : handler_(std::move(handler)), tls_(tls) {
    if (tls) {
        auto ssl = std::make_unique<QSslServer>();
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QFile cert(certFile), key(keyFile);
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        conf.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
        conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
        // The server asks for no client certificate; the client's check of the server is
        // unaffected.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(conf);
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the system pick a free one, so it can be read only after listen.
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection())
            onConnection(socket);
    });
}

void RawHttpServer::onConnection(QTcpSocket *socket) {
    // Each connection has its own buffer, kept alive by the lambda that holds it.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const std::optional<RawRequest> request = parseRequest(*buffer);
        if (!request)
            return;
        buffer->clear();
        requests_.append(*request);
        const RawAction action = handler_(*request);
        switch (action.kind) {
        case RawAction::Kind::respond:
            // The disconnect waits until the written bytes are out, whereas abort below drops the
            // connection at once.
            socket->write(action.bytes);
            socket->disconnectFromHost();
            break;
        case RawAction::Kind::close:
            socket->abort();
            break;
        case RawAction::Kind::hold:
            held_.append({socket, *request});
            break;
        }
    });
}

void RawHttpServer::releaseHeld(const Handler &answer) {
    // The list is emptied before answering, so a request held meanwhile goes into a new list and
    // not into the one being walked.
    const auto held = std::move(held_);
    held_.clear();
    for (const auto &[socket, request] : held) {
        // The pointer turns null once a client has hung up and its socket was deleted.
        if (!socket)
            continue;
        socket->write(answer(request).bytes);
        socket->disconnectFromHost();
    }
}

// Needs the openssl program on the path. ok turns true only if all three runs succeed.
TestCa::TestCa() {
    caFile = dir.filePath(QStringLiteral("ca.pem"));
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    certFile = dir.filePath(QStringLiteral("server.pem"));
    keyFile = dir.filePath(QStringLiteral("server.key"));
    const QString csr = dir.filePath(QStringLiteral("server.csr"));
    const QString ext = dir.filePath(QStringLiteral("ext.cnf"));
    QFile extFile(ext);
    extFile.open(QIODevice::WriteOnly);
    extFile.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    extFile.close();
    auto run = [](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    // The order is fixed: the last run signs the request from the second with the CA from the
    // first. -nodes leaves the keys unencrypted, so they load without a passphrase.
    ok = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caFile, "-days", "2",
              "-subj", "/CN=Kerravo Test CA"}) &&
         run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-out", csr, "-subj",
              "/CN=127.0.0.1"}) &&
         run({"x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out", certFile,
              "-days", "2", "-extfile", ext});
}

} // namespace kerravo::test
