#pragma once

// What the data plane's benchmarks share: a web server on a thread of its own
// and clients that fetch from it directly or through a proxy port, counting
// the bytes without keeping them.

#include "dataplane/socket_io.h"
#include "test_servers.h"

#include <QThread>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <vector>

namespace kerravo::test {

// The web server, on a thread of its own as a real one is never on its
// client's event loop. With both on one loop a direct download is a hand-off
// inside one thread, while every proxied byte must wake another process and
// come back, so the two would differ by more than the proxy in the middle.
class OriginThread {
public:
    OriginThread() {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &context_, [this] { server_ = std::make_unique<OriginServer>(); }, Qt::BlockingQueuedConnection);
    }
    ~OriginThread() {
        QMetaObject::invokeMethod(
            &context_, [this] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 port() const { return server_->port(); }

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<OriginServer> server_;
};

inline double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Everything the socket holds, counted and dropped into one reused buffer:
// one copy per byte, as a client filling its own buffer makes, rather than a
// fresh array for every read.
inline qint64 discard(QTcpSocket *socket) {
    static std::vector<char> sink(1024 * 1024);
    qint64 total = 0;
    for (qint64 n; (n = socket->read(sink.data(), qint64(sink.size()))) > 0;)
        total += n;
    return total;
}

// Reads a whole answer, counting bytes without keeping them.
inline QCoro::Task<qint64> drain(QTcpSocket *socket) {
    qint64 total = 0;
    const auto deadline = corepeer::Deadline::after(60000);
    while (true) {
        total += discard(socket);
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        if (!co_await corepeer::waitForBytes(socket, 1, deadline)) {
            total += discard(socket);
            break;
        }
    }
    co_return total;
}

// How a client reaches the origin.
struct Path {
    enum Kind { direct, httpProxy, socksProxy } kind = direct;
    quint16 proxyPort = 0;
};

// A GET of `path` on the origin at `originPort` along `via`; the bytes received.
inline QCoro::Task<qint64> fetchVia(Path via, quint16 originPort, QByteArray path) {
    const QByteArray host = "127.0.0.1:" + QByteArray::number(originPort);
    std::unique_ptr<QTcpSocket> socket;
    QByteArray target = path;
    if (via.kind == Path::socksProxy) {
        socket.reset(co_await openTunnel(via.proxyPort, true, QStringLiteral("127.0.0.1"), originPort));
        if (!socket)
            co_return 0;
    } else {
        socket = std::make_unique<QTcpSocket>();
        const quint16 port = via.kind == Path::direct ? originPort : via.proxyPort;
        if (!co_await corepeer::connectSocket(socket.get(), QStringLiteral("127.0.0.1"), port,
                                              corepeer::Deadline::after(10000)))
            co_return 0;
        if (via.kind == Path::httpProxy)
            target = "http://" + host + path;
    }
    socket->setReadBufferSize(1024 * 1024);
    socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    const qint64 got = co_await drain(socket.get());
    co_return got;
}

// `clients` clients at once, each doing `each` requests of `path` in turn;
// how many got an answer.
inline QCoro::Task<int> manyClients(Path via, quint16 originPort, int clients, int each, QByteArray path) {
    auto one = [](Path via, quint16 originPort, int each, QByteArray path) -> QCoro::Task<int> {
        int ok = 0;
        for (int i = 0; i < each; ++i) {
            const qint64 got = co_await fetchVia(via, originPort, path);
            ok += got > 0 ? 1 : 0;
        }
        co_return ok;
    };
    std::vector<QCoro::Task<int>> running;
    for (int i = 0; i < clients; ++i)
        running.push_back(one(via, originPort, each, path));
    int ok = 0;
    for (auto &client : running)
        ok += co_await client;
    co_return ok;
}

} // namespace kerravo::test
