#pragma once

// What the DNS suites share: the installed manual clock, and the real core
// started with a configuration of the test's own, asked over UDP or TCP.

#include "core_driver.h"
#include "dns_peers.h"
#include "test_servers.h"

#include "dataplane/dns_message.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace kerravo::test {

namespace dns = corepeer::dns;
using json = nlohmann::json;

struct ManualTime {
    ManualClock clock;
    ManualTime() { Clock::setInstance(&clock); }
    ~ManualTime() { Clock::setInstance(nullptr); }
};

inline json text(const json &object) {
    return json(object.dump());
}

inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// One question to the core's listener, over UDP or TCP; the parsed answer.
inline std::optional<dns::Message> askListener(quint16 port, const QString &name, quint16 type, bool tcp) {
    const QByteArray query = dns::buildQuery(0x4242, name, type);
    if (!tcp) {
        QUdpSocket socket;
        socket.writeDatagram(query, QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 8000))
            return std::nullopt;
        QByteArray datagram(int(socket.pendingDatagramSize()), Qt::Uninitialized);
        socket.readDatagram(datagram.data(), datagram.size());
        return dns::Message::parse(datagram);
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    QByteArray framed;
    framed.append(char(query.size() >> 8));
    framed.append(char(query.size() & 0xff));
    socket.write(framed + query);
    QByteArray got;
    waitUntil(
        [&] {
            socket.waitForReadyRead(20);
            got += socket.readAll();
            return got.size() >= 2 && got.size() >= 2 + ((quint8(got[0]) << 8) | quint8(got[1]));
        },
        8000);
    if (got.size() < 2)
        return std::nullopt;
    return dns::Message::parse(got.mid(2));
}

struct RealCore : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    CoreDriver core;
    quint16 mixedPort = 0, dnsPort = 0;

    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }
    int logsWith(const QString &text) const { return core.logsWith(text); }
    // The core's lines come over the link, apart from the answers a test reads.
    int waitForLog(const QString &text, int count = 1) const { return core.waitForLog(text, count); }
    // Starts the core with `config` (mixed port and DNS port chosen by the
    // system), through `driver` (the fixture's own by default), in the same home.
    void run(json config, CoreDriver *driver = nullptr) {
        CoreDriver &c = driver ? *driver : core;
        const auto callOn = [&c](const char *method, json data) -> std::optional<json> {
            auto answer = runTask(c.call(method, std::move(data), 10000), 11000);
            return answer ? *answer : std::nullopt;
        };
        ASSERT_TRUE(c.start(binDir() + "/KerravoCore"));
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(callOn("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        config["mixed-port"] = 0;
        config["log-level"] = "info";
        if (!config["dns"].contains("listen"))
            config["dns"]["listen"] = "0.0.0.0:0"; // LAN access is off: 127.0.0.1 it is
        ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
        callOn("startLog", nullptr);
        ASSERT_EQ(callOn("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})),
                  json(""));
        ASSERT_EQ(callOn("startListener", nullptr), json(true));
        ASSERT_TRUE(waitUntil([&] { return (mixedPort = c.portFromLog("mixed port listening at ")) != 0; }));
        ASSERT_TRUE(waitUntil([&] { return (dnsPort = c.portFromLog("dns listening at ")) != 0; }));
    }
};

} // namespace kerravo::test
