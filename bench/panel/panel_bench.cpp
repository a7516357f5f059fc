// Address discovery over 20 candidates of which 15 are unreachable (closed
// ports, and a server that accepts and never answers), next to one request to
// the good address, in the same run.

#include "runtime/timer_coordinator.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

using namespace kerravo;

namespace {

// Answers every request with 200 and an empty object, or holds it forever.
class LoopbackServer {
public:
    explicit LoopbackServer(bool answer) : answer_(answer) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray in = s->readAll();
                    if (!answer_ || !in.contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n{}");
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    bool answer_;
    QTcpServer server_;
};

// Runs `task` on an event loop of its own until it ends (no polling, so the
// CPU figure is the client's own).
template <typename T> T run(QCoro::Task<T> task) {
    std::optional<T> result;
    QEventLoop loop;
    // Capture-less: what it fills and quits comes in as parameters.
    auto body = [](QCoro::Task<T> task, std::optional<T> &result, QEventLoop &loop) -> QCoro::Task<> {
        result = co_await std::move(task);
        loop.quit();
    };
    auto running = body(std::move(task), result, loop);
    if (!result)
        loop.exec();
    return *result;
}

QStringList candidates(const LoopbackServer &good, const LoopbackServer &silent) {
    QStringList list;
    for (int i = 0; i < 10; ++i)
        list << silent.base() + QStringLiteral("/s%1").arg(i);
    for (int i = 0; i < 5; ++i)
        list << QStringLiteral("http://127.0.0.1:1/c%1").arg(i); // port 1: refused
    for (int i = 0; i < 5; ++i)
        list << good.base() + QStringLiteral("/g%1").arg(i);
    return list;
}

void BM_DiscoveryFirstUsableAddress(benchmark::State &state) {
    LoopbackServer good(true), silent(false);
    TimerCoordinator coordinator;
    IsolateNetworkManager worker(IsolateNetworkManager::Options{nullptr, &coordinator});
    run(worker.init());
    const QStringList list = candidates(good, silent);
    for (auto _ : state) {
        DynamicBaseUrlService::Options options;
        options.worker = &worker;
        options.allowLoopbackHttp = true;
        DynamicBaseUrlService service(options); // a fresh test cache each time
        const std::optional<QString> found = run(service.findAvailableUrl(list));
        benchmark::DoNotOptimize(found);
        if (!found)
            state.SkipWithError("no usable address found");
    }
}
BENCHMARK(BM_DiscoveryFirstUsableAddress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SingleRequestToTheGoodAddress(benchmark::State &state) {
    LoopbackServer good(true);
    HttpClient client = createPanelHttpClient();
    const QString url = good.base() + QStringLiteral("/api/v1/guest/comm/config");
    for (auto _ : state) {
        const HttpResult result = run(client.get(url));
        if (!result.isOk())
            state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_SingleRequestToTheGoodAddress)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
