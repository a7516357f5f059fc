#pragma once

// Loopback servers for the panel client tests: a raw HTTP server whose every
// answer (or silence, or hang-up) the test decides, a temporary CA with a
// certificate for 127.0.0.1, and a runner that drives a coroutine while the
// manual clock moves.

#include "../support/run_task.h"
#include "support/manual_clock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kerravo::test {

struct RawRequest {
    QByteArray method;
    QByteArray path; // with its query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(QByteArrayView name) const {
        for (const auto &[k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
    bool hasHeader(QByteArrayView name) const {
        for (const auto &[k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

// What the server does with one request.
struct RawAction {
    enum class Kind { respond, hold, close };
    Kind kind = Kind::respond;
    QByteArray bytes;
    static RawAction respond(int status, QByteArray body = {}, QByteArray type = "application/json") {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n";
        return {Kind::respond, head + body};
    }
    static RawAction hold() { return {Kind::hold, {}}; }
    static RawAction close() { return {Kind::close, {}}; }
};

class RawHttpServer : public QObject {
public:
    using Handler = std::function<RawAction(const RawRequest &)>;

    explicit RawHttpServer(Handler handler, bool tls = false, QString certFile = {}, QString keyFile = {});
    quint16 port() const { return port_; }
    QString base() const {
        return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
               QString::number(port_);
    }
    int requestCount() const { return static_cast<int>(requests_.size()); }
    const QList<RawRequest> &requests() const { return requests_; }
    int heldCount() const { return static_cast<int>(held_.size()); }
    // Answers every held request with `action`'s bytes.
    void releaseHeld(const RawAction &action) {
        releaseHeld([action](const RawRequest &) { return action; });
    }
    void releaseHeld(const Handler &answer);
    void setHandler(Handler handler) { handler_ = std::move(handler); }

private:
    void onConnection(QTcpSocket *socket);
    std::unique_ptr<QTcpServer> server_;
    Handler handler_;
    bool tls_ = false;
    quint16 port_ = 0;
    QList<RawRequest> requests_;
    QList<std::pair<QPointer<QTcpSocket>, RawRequest>> held_;
};

// A CA made on the spot with a server certificate for 127.0.0.1 and localhost.
struct TestCa {
    TestCa();
    QTemporaryDir dir;
    QString caFile, certFile, keyFile;
    bool ok = false;
};

// A port on which nothing listens: 1 is reserved and never served here.
inline quint16 closedPort() {
    return 1;
}

// Runs `task` to its end, moving `clock` by `step` whenever the event loop has
// nothing to do, so that waits on the manual clock pass.
template <typename T>
auto drive(QCoro::Task<T> task, ManualClock &clock, Clock::Duration step = Clock::Duration(100),
           int realLimitMs = 60000) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> result;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
        done = true;
    };
    auto running = wrapper();
    QDeadlineTimer deadline(realLimitMs);
    // The clock moves by `step` per 25 ms of real time, so that real work on
    // loopback (and on the worker thread) ends long before a limit passes.
    QElapsedTimer sinceStep;
    sinceStep.start();
    EventWait wait;
    while (!done && !deadline.hasExpired()) {
        wait.next();
        if (!done && sinceStep.elapsed() >= 25) {
            clock.advance(step);
            sinceStep.restart();
        }
    }
    return result;
}

} // namespace kerravo::test
