#pragma once

// What the data plane's benchmarks share: a web server on a thread of its own
// and clients that fetch from it directly or through a proxy port, counting
// the bytes without keeping them.

#include "core_driver.h"
#include "dataplane/socket_io.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <type_traits>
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

// The real core and the client's end of its link, on a thread of their own.
// The link carries an event for every connection the core opens; the window
// reads those on its own thread, never the program whose traffic goes
// through the proxy, so here they are not read by the clients being measured.
class CoreThread {
public:
    CoreThread() {
        context_.moveToThread(&thread_);
        thread_.start();
    }
    ~CoreThread() {
        on([this] {
            driver_.reset();
            return true;
        });
        thread_.quit();
        thread_.wait();
    }

    // Starts the core with `config` (its mixed port chosen by the system),
    // starts the listener and quiets the log; false when a step failed.
    bool start(nlohmann::json config) {
        using nlohmann::json;
        const bool started = on([this] {
            driver_ = std::make_unique<CoreDriver>();
            return driver_->start(binDir() + "/KerravoCore");
        });
        if (!started)
            return false;
        const json init = json(json{{"home-dir", home_.path().toStdString()}, {"version", 10}}.dump());
        if (call("initClash", init) != json(true))
            return false;
        config["mixed-port"] = 0;
        config["log-level"] = "info";
        if (!setup(config))
            return false;
        call("startLog");
        if (call("startListener") != json(true) || !waitUntil([this] {
                return (mixedPort_ = on([this] { return driver_->mixedPortFromLog(); })) != 0;
            }))
            return false;
        // Quiet again while measuring.
        return call("updateConfig", json(json{{"log-level", "silent"}}.dump())) == json("");
    }

    // Writes `config` as the home's config.json and sets it up, as the client
    // does for a profile; false when the core refused it.
    bool setup(const nlohmann::json &config, int limitMs = 10000) {
        using nlohmann::json;
        QFile file(home_.filePath("config.json"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        const json params = json(json{{"selected-map", json::object()}, {"test-url", ""}}.dump());
        return call("setupConfig", params, limitMs) == json("");
    }

    // The core's resident memory after it gave freed memory back, in bytes.
    qint64 memory() {
        call("forceGc");
        const auto answer = call("getMemory");
        return answer && answer->is_string()
                   ? QByteArray::fromStdString(answer->get<std::string>()).toLongLong()
                   : 0;
    }

    // One action's answer data, or nothing.
    std::optional<nlohmann::json> call(const QString &method, nlohmann::json data = nullptr,
                                       int limitMs = 10000) {
        return on([&] {
            return runTask(driver_->call(method, std::move(data), limitMs), limitMs + 1000)
                .value_or(std::nullopt);
        });
    }

    quint16 mixedPort() const { return mixedPort_; }

private:
    // Runs `work` on the core's thread and gives its result.
    template <typename F> std::invoke_result_t<F> on(F work) {
        std::optional<decltype(work())> result;
        QMetaObject::invokeMethod(
            &context_, [&] { result = work(); }, Qt::BlockingQueuedConnection);
        return std::move(*result);
    }

    QThread thread_;
    QObject context_;
    QTemporaryDir home_;
    std::unique_ptr<CoreDriver> driver_; // lives on thread_
    quint16 mixedPort_ = 0;
};

inline double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The CPU time of the calling thread so far, in seconds.
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Everything the socket holds, counted and dropped into one reused buffer:
// one copy per byte, as a client filling its own buffer makes, rather than a
// fresh array for every read.
inline qint64 discard(QTcpSocket *socket) {
    thread_local std::vector<char> sink(1024 * 1024);
    qint64 total = 0;
    for (qint64 n; (n = socket->read(sink.data(), qint64(sink.size()))) > 0;)
        total += n;
    return total;
}

// Reads a whole answer within `limitMs`, counting bytes without keeping them.
inline QCoro::Task<qint64> drain(QTcpSocket *socket, int limitMs) {
    qint64 total = 0;
    const auto deadline = corepeer::Deadline::after(limitMs);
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

// A GET of `path` on the origin at `originPort` along `via`; the bytes
// received within `limitMs`.
inline QCoro::Task<qint64> fetchVia(Path via, quint16 originPort, QByteArray path, int limitMs = 60000) {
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
    const qint64 got = co_await drain(socket.get(), limitMs);
    co_return got;
}

// What a run of many clients got: the answers, and when the last of them came.
struct ClientsOutcome {
    int answered = 0;
    std::chrono::steady_clock::time_point lastAnswer = std::chrono::steady_clock::now();
};

// `clients` clients at once, each doing `each` requests of `path` in turn, a
// request given up after `limitMs` (its client then stops).
inline QCoro::Task<ClientsOutcome> manyClientsOutcome(Path via, quint16 originPort, int clients, int each,
                                                      QByteArray path, int limitMs = 60000) {
    auto outcome = std::make_shared<ClientsOutcome>();
    auto one = [](Path via, quint16 originPort, int each, QByteArray path, int limitMs,
                  std::shared_ptr<ClientsOutcome> outcome) -> QCoro::Task<> {
        for (int i = 0; i < each; ++i) {
            if (co_await fetchVia(via, originPort, path, limitMs) <= 0)
                co_return;
            ++outcome->answered;
            outcome->lastAnswer = std::chrono::steady_clock::now();
        }
    };
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < clients; ++i)
        running.push_back(one(via, originPort, each, path, limitMs, outcome));
    for (auto &client : running)
        co_await client;
    co_return *outcome;
}

// As above, the clients spread over `threads` threads (each with its share in
// an event loop of its own), as the clients of several programs are; with one,
// they run on the calling thread. Gives nothing if a thread's share did not
// finish within `runLimitMs`.
inline std::optional<ClientsOutcome> manyClientsOnThreads(int threads, Path via, quint16 originPort,
                                                          int clients, int each, QByteArray path, int limitMs,
                                                          int runLimitMs) {
    if (threads <= 1)
        return runInLoop(manyClientsOutcome(via, originPort, clients, each, path, limitMs), runLimitMs);
    std::vector<std::optional<ClientsOutcome>> shares(static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<QThread>> running;
    for (int i = 0; i < threads; ++i) {
        const int share = clients / threads + (i < clients % threads ? 1 : 0);
        running.emplace_back(QThread::create([&, i, share] {
            shares[std::size_t(i)] =
                runInLoop(manyClientsOutcome(via, originPort, share, each, path, limitMs), runLimitMs);
        }));
        running.back()->start();
    }
    for (auto &thread : running)
        thread->wait();
    ClientsOutcome all;
    all.lastAnswer = {};
    for (const auto &share : shares) {
        if (!share)
            return std::nullopt;
        all.answered += share->answered;
        all.lastAnswer = std::max(all.lastAnswer, share->lastAnswer);
    }
    return all;
}

} // namespace kerravo::test
