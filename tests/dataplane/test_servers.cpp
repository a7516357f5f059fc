/*
 * Answers HTTP requests on loopback and sends GETs through a proxy port, with two proxy programs
 * it can start as upstreams. The server takes one request per connection, records its head and
 * path, then picks the answer from the path alone. The client coroutines write a single GET that
 * asks for a close and collect bytes until the stream ends. Server and clients share the Qt event
 * loop, so nothing is answered while a test blocks without turning it.
 */
#include "test_servers.h"

#include "dataplane/outbound_dialer.h"
#include "dataplane/socket_io.h"
#include "support/run_task.h"

#include <QFile>
#include <QUrl>

namespace kerravo::test {

using corepeer::Deadline;

OriginServer::OriginServer() {
    // As deep a queue as a real web server keeps: with the default 50 a burst
    // of a hundred clients loses hand-shakes, each retried only after a second.
    server_.setListenBacklogSize(4096);
    server6_.setListenBacklogSize(4096);
    // Port 0 lets the system pick a free port. The IPv4 listener must come first, because the IPv6
    // one is given the number it received.
    server_.listen(QHostAddress::LocalHost, 0);
    server6_.listen(QHostAddress::LocalHostIPv6, server_.serverPort());
    accept(server_);
    accept(server6_);
}

void OriginServer::accept(QTcpServer &server) {
    connect(&server, &QTcpServer::newConnection, this, [this, &server] {
        // Draining until null takes in a burst of clients whole, however many are queued when the
        // signal is handled.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // An accepted socket starts as a child of its listener; from here this object owns it
            // until deleteLater runs after the disconnect.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void OriginServer::setDocument(const QByteArray &path, const QByteArray &body, const QByteArray &headers) {
    documents_.insert(path, Document{body, headers});
}

void OriginServer::setTruncated(const QByteArray &path, const QByteArray &body, qint64 statedLength) {
    documents_.insert(path, Document{body, {}, statedLength});
}

void OriginServer::serve(QTcpSocket *socket) {
    // One answer per connection. Later bytes are read and dropped, so a second request cannot put
    // another response into the middle of a body still being sent.
    if (socket->property("served").toBool()) {
        socket->readAll();
        return;
    }
    // Peeking leaves an incomplete head in the socket, so when it arrives in pieces the next
    // readyRead sees it again from its first byte. A head has to fit in these 64 KiB to be found.
    const QByteArray seen = socket->peek(64 * 1024);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = socket->read(end + 4);
    socket->setProperty("served", true);
    heads_ << head;
    // "GET /big/10 HTTP/1.1" splits into three parts and part 1 is "/big/10"; a malformed line
    // gives an empty path instead of a crash.
    const QByteArray path = head.left(head.indexOf('\r')).split(' ').value(1);
    paths_ << QString::fromUtf8(path);
    if (path == "/hold") {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(1000, 'h'));
        return;
    }
    if (path.startsWith("/big/") || path.startsWith("/unsized/")) {
        // Sent in slices as the socket drains, like a real large download;
        // "unsized" says no length and ends with the stream.
        const bool sized = path.startsWith("/big/");
        // For "/big/300000" the second slash is at index 4, so the number is read from index 5.
        // The count is shared because the lambda is copied into the connection and must outlive
        // this call.
        auto left = std::make_shared<qint64>(path.mid(path.indexOf('/', 1) + 1).toLongLong());
        socket->write(sized ? "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(*left) + "\r\n\r\n"
                            : QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
        static const QByteArray slice(256 * 1024, 'b');
        auto more = [socket, left] {
            // Stops queueing once 1 MiB is waiting and goes on from bytesWritten, so a huge body
            // never sits in memory whole. 300000 bytes go out as slices of 262144 and 37856.
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                const qint64 n = std::min<qint64>(*left, slice.size());
                socket->write(slice.constData(), n);
                *left -= n;
                // disconnectFromHost closes only after the queued bytes are written, so the last
                // slice still arrives.
                if (*left == 0)
                    socket->disconnectFromHost();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    QByteArray body = "hello " + path;
    QByteArray headers;
    // Negative means "state the real size". With a body of "abc" and a stated length of 10, the
    // client is promised 10 bytes and sees the stream close after 3.
    qint64 stated = -1;
    if (const auto it = documents_.constFind(path); it != documents_.constEnd()) {
        body = it->body;
        headers = it->headers;
        stated = it->statedLength;
    }
    // Extra headers go in as they are, directly before the blank line, so each of them must bring
    // its own "\r\n".
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(stated >= 0 ? stated : body.size()) +
        "\r\nConnection: close\r\n" + headers + "\r\n" + body);
    socket->disconnectFromHost();
}

QCoro::Task<QByteArray> readToEnd(QTcpSocket *socket, int limitMs) {
    // One deadline covers the whole read; a peer that trickles bytes does not extend it.
    const Deadline deadline = Deadline::after(limitMs);
    QByteArray all;
    while (true) {
        // Reading comes before the state check, since a socket already closed by its peer may
        // still hold unread bytes. On a timeout the caller gets what has arrived so far.
        all += socket->readAll();
        if (socket->state() != QAbstractSocket::ConnectedState || deadline.passed())
            break;
        if (!co_await corepeer::waitForBytes(socket, 1, deadline)) {
            all += socket->readAll();
            break;
        }
    }
    co_return all;
}

QByteArray getRequest(const QString &host, quint16 port, const QByteArray &path) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + corepeer::hostPort(host, port).toUtf8() +
           "\r\nConnection: close\r\n\r\n";
}

QCoro::Task<QByteArray> getViaHttpProxy(quint16 proxyPort, QString url) {
    QTcpSocket socket;
    // A failed connection gives an empty array, just as a proxy that closes without answering
    // does.
    if (!co_await corepeer::connectSocket(&socket, QStringLiteral("127.0.0.1"), proxyPort,
                                          Deadline::after(5000)))
        co_return QByteArray();
    const QUrl u(url);
    socket.write("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: " +
                 corepeer::hostPort(u.host(), static_cast<quint16>(u.port(80))).toUtf8() +
                 "\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n\r\n");
    co_return co_await readToEnd(&socket);
}

QCoro::Task<QTcpSocket *> openTunnel(quint16 proxyPort, bool socks, QString host, quint16 port) {
    // A list made up of pairs that start with a string becomes a JSON object, not an array.
    nlohmann::json node{
        {"name", "mixed"}, {"type", socks ? "socks5" : "http"}, {"server", "127.0.0.1"}, {"port", proxyPort}};
    std::vector<nlohmann::json> hops;
    hops.push_back(std::move(node));
    auto result = co_await corepeer::OutboundDialer::dial(std::move(hops), host, port, 5000);
    // Ownership passes to the caller, who must delete the socket; getViaTunnel does so through its
    // unique_ptr.
    co_return result.socket.release();
}

QCoro::Task<QByteArray> getViaTunnel(quint16 proxyPort, bool socks, QString host, quint16 port,
                                     QByteArray path) {
    std::unique_ptr<QTcpSocket> socket(co_await openTunnel(proxyPort, socks, host, port));
    if (!socket)
        co_return QByteArray();
    socket->write(getRequest(host, port, path));
    co_return co_await readToEnd(socket.get());
}

QString ProxyNodes::start(const Credentials &http, const Credentials &socks) {
    if (!havePrograms({QStringLiteral("tinyproxy"), QStringLiteral("microsocks")}))
        return QStringLiteral("tinyproxy or microsocks is not installed");
    const QString auth =
        http.user.isEmpty() ? QString() : QStringLiteral("BasicAuth %1 %2\n").arg(http.user, http.password);
    const bool httpStarted = tinyproxy.start(QStringLiteral("tinyproxy"), [&](quint16 port,
                                                                              const QString &dir) {
        const QString conf = dir + QStringLiteral("/tinyproxy.conf");
        QFile file(conf);
        // The port is filled in first, then both strings in a single pass, so a "%3" inside a
        // password is not taken for a placeholder.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
                                      "Allow 127.0.0.1\n%2LogFile \"%3/tinyproxy.log\"\nLogLevel Critical\n")
                           .arg(port)
                           .arg(auth, dir)
                           .toUtf8());
        // "-d" keeps tinyproxy in the foreground, so the started process is the one that listens.
        return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), conf};
    });
    if (!httpStarted)
        return QStringLiteral("tinyproxy did not start: ") + QString::fromUtf8(tinyproxy.output());
    httpPort = tinyproxy.port();
    const bool socksStarted =
        microsocks.start(QStringLiteral("microsocks"), [&](quint16 port, const QString &) {
            QStringList arguments{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                  QString::number(port)};
            if (!socks.user.isEmpty())
                arguments << QStringLiteral("-u") << socks.user << QStringLiteral("-P") << socks.password;
            return arguments;
        });
    // httpPort is already set at this point, so callers must check the returned text before they
    // use either port.
    if (!socksStarted)
        return QStringLiteral("microsocks did not start: ") + QString::fromUtf8(microsocks.output());
    socksPort = microsocks.port();
    return {};
}

} // namespace kerravo::test
