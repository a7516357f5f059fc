// The data plane on loopback, side by side with the same work done without
// the proxy: one large download, request rate with 100 concurrent clients,
// and the core's resident memory with 1,000 open connections. The proxy is
// the real core program, configured over its link.

#include "core_driver.h"
#include "dataplane/socket_io.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

constexpr qint64 downloadBytes = 256LL * 1024 * 1024;
constexpr int concurrentClients = 100;
constexpr int requestsPerClient = 20;
constexpr int openConnections = 1000;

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

// One core in direct mode and one web server for the whole run; the clients
// run on the main thread for both paths.
struct Rig {
    QTemporaryDir home;
    OriginThread origin;
    CoreDriver core;
    // Configured as 0: the system chooses it, the core's log line says which.
    quint16 mixedPort = 0;
    bool ready = false;

    Rig() {
        if (!core.start(binDir() + "/KerravoCore"))
            return;
        const json init = json(json{{"home-dir", home.path().toStdString()}, {"version", 10}}.dump());
        if (runTask(core.call("initClash", init)).value_or(std::nullopt) != json(true))
            return;
        QFile config(home.filePath("config.json"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QByteArray::fromStdString(
            json{{"mixed-port", 0}, {"mode", "direct"}, {"log-level", "info"}, {"proxies", json::array()}}
                .dump()));
        config.close();
        const json setup = json(json{{"selected-map", json::object()}, {"test-url", ""}}.dump());
        if (runTask(core.call("setupConfig", setup)).value_or(std::nullopt) != json(""))
            return;
        runTask(core.call("startLog"));
        if (runTask(core.call("startListener")).value_or(std::nullopt) != json(true) ||
            !waitUntil([this] { return (mixedPort = core.mixedPortFromLog()) != 0; }))
            return;
        // Quiet again while measuring.
        const json quiet = json(json{{"log-level", "silent"}}.dump());
        ready = runTask(core.call("updateConfig", quiet)).value_or(std::nullopt) == json("");
    }
    qint64 coreMemory() {
        const auto answer = runTask(core.call("getMemory")).value_or(std::nullopt);
        return answer && answer->is_string()
                   ? QByteArray::fromStdString(answer->get<std::string>()).toLongLong()
                   : 0;
    }
};

Rig &rig() {
    static Rig instance;
    return instance;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Everything the socket holds, counted and dropped into one reused buffer:
// one copy per byte, as a client filling its own buffer makes, rather than a
// fresh array for every read.
qint64 discard(QTcpSocket *socket) {
    static std::vector<char> sink(1024 * 1024);
    qint64 total = 0;
    for (qint64 n; (n = socket->read(sink.data(), qint64(sink.size()))) > 0;)
        total += n;
    return total;
}

// Reads a whole answer, counting bytes without keeping them.
QCoro::Task<qint64> drain(QTcpSocket *socket) {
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

// A GET of `path` on the origin, directly or as an absolute-URI request
// through the mixed port; gives the bytes received.
QCoro::Task<qint64> fetch(bool proxied, QByteArray path) {
    Rig &r = rig();
    QTcpSocket socket;
    socket.setReadBufferSize(1024 * 1024);
    const quint16 port = proxied ? r.mixedPort : r.origin.port();
    if (!co_await corepeer::connectSocket(&socket, "127.0.0.1", port, corepeer::Deadline::after(10000)))
        co_return 0;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(r.origin.port());
    const QByteArray target = proxied ? "http://" + host + path : path;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    co_return co_await drain(&socket);
}

QCoro::Task<int> clientLoop(bool proxied) {
    int ok = 0;
    for (int i = 0; i < requestsPerClient; ++i) {
        const qint64 got = co_await fetch(proxied, "/r");
        if (got > 0)
            ++ok;
    }
    co_return ok;
}

QCoro::Task<int> manyClients(bool proxied) {
    std::vector<QCoro::Task<int>> clients;
    for (int i = 0; i < concurrentClients; ++i)
        clients.push_back(clientLoop(proxied));
    int ok = 0;
    for (auto &client : clients)
        ok += co_await client;
    co_return ok;
}

void BM_LargeDownload(benchmark::State &state) {
    if (!rig().ready) {
        state.SkipWithError("core not ready");
        return;
    }
    const QByteArray path = "/big/" + QByteArray::number(downloadBytes);
    double direct = 0, proxied = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const qint64 a = runTask(fetch(false, path), 60000).value_or(0);
        direct += seconds(start);
        start = std::chrono::steady_clock::now();
        const qint64 b = runTask(fetch(true, path), 60000).value_or(0);
        proxied += seconds(start);
        if (a < downloadBytes || b < downloadBytes) {
            state.SkipWithError("download incomplete");
            return;
        }
    }
    const double mb = double(downloadBytes) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["direct_MBps"] = mb / direct;
    state.counters["proxied_MBps"] = mb / proxied;
    state.counters["ratio"] = direct / proxied;
}
BENCHMARK(BM_LargeDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ConcurrentRequests(benchmark::State &state) {
    if (!rig().ready) {
        state.SkipWithError("core not ready");
        return;
    }
    const int total = concurrentClients * requestsPerClient;
    double direct = 0, proxied = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int a = runTask(manyClients(false), 120000).value_or(0);
        direct += seconds(start);
        start = std::chrono::steady_clock::now();
        const int b = runTask(manyClients(true), 120000).value_or(0);
        proxied += seconds(start);
        if (a != total || b != total) {
            state.SkipWithError("requests failed");
            return;
        }
    }
    const double n = double(total) * double(state.iterations());
    state.counters["direct_rps"] = n / direct;
    state.counters["proxied_rps"] = n / proxied;
    state.counters["ratio"] = direct / proxied;
}
BENCHMARK(BM_ConcurrentRequests)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_MemoryWithOpenConnections(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ready) {
        state.SkipWithError("core not ready");
        return;
    }
    for (auto _ : state) {
        const qint64 before = r.coreMemory();
        std::vector<std::unique_ptr<QTcpSocket>> open;
        for (int i = 0; i < openConnections; ++i) {
            std::unique_ptr<QTcpSocket> tunnel(
                runTask(openTunnel(r.mixedPort, i % 2 == 1, "127.0.0.1", r.origin.port())).value_or(nullptr));
            if (!tunnel) {
                state.SkipWithError("tunnel failed");
                return;
            }
            open.push_back(std::move(tunnel));
        }
        const auto listed = runTask(r.core.call("getConnections")).value_or(std::nullopt);
        const std::size_t count =
            listed && listed->is_string() ? json::parse(listed->get<std::string>())["connections"].size() : 0;
        const qint64 with = r.coreMemory();
        state.counters["listed"] = double(count);
        state.counters["core_rss_MB"] = double(with) / (1024.0 * 1024.0);
        state.counters["per_connection_KB"] = double(with - before) / 1024.0 / openConnections;
        runTask(r.core.call("closeConnections"));
    }
}
BENCHMARK(BM_MemoryWithOpenConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
