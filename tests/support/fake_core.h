#pragma once

// A scripted stand-in for the core's end of the link: connects to the
// client's port, may present a secret, collects the action lines it gets and
// writes whatever answer lines a test gives it.

#include "core/core_service.h"
#include "support/run_task.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kerravo::test {

// A loopback port with nothing listening on it: bound, never listened on, and
// held for the whole test run, so no other program can take it meanwhile
// (connecting to it is refused).
inline quint16 closedPort() {
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return quint16(0);
        return quint16(ntohs(address.sin_port));
    }();
    return port;
}

// A service that finds no helper and keeps its events and log lines to itself.
inline CoreServiceOptions isolatedServiceOptions(Clock *clock = nullptr) {
    CoreServiceOptions options;
    options.clock = clock;
    options.helperPort = closedPort();
    options.isHelperRunning = []() -> QCoro::Task<bool> { co_return false; };
    options.onEvent = [](const CoreEvent &) {};
    options.log = [](QtMsgType, const QString &) {};
    return options;
}

class FakeCore {
public:
    bool connectTo(quint16 port, const QString &secret) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        if (!secret.isNull())
            socket.write(secret.toLatin1() + '\n');
        socket.flush();
        return true;
    }

    // Waits for at least `count` action lines in total.
    bool waitForActions(int count, int limitMs = 5000) {
        return waitUntil(
            [&] {
                read();
                return static_cast<int>(actions.size()) >= count;
            },
            limitMs);
    }

    void read() {
        buffer += socket.readAll();
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            rawLines << buffer.left(nl);
            actions.push_back(nlohmann::json::parse(buffer.left(nl).toStdString()));
            buffer.remove(0, nl + 1);
        }
    }

    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.flush();
    }

    void answer(const nlohmann::json &action, const nlohmann::json &data, int code = 0) {
        nlohmann::json line{
            {"method", action["method"]}, {"data", data}, {"id", action["id"]}, {"code", code}};
        send(QByteArray::fromStdString(line.dump()) + '\n');
    }

    bool waitClosed(int limitMs = 5000) {
        return waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, limitMs);
    }

    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> rawLines;
    std::vector<nlohmann::json> actions;
};

} // namespace kerravo::test
