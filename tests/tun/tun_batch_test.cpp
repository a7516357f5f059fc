// A hundred downloads at once, round after round, through the real core in
// each TUN stack and through its mixed port, then a lone large one: every
// byte of every download arrives, in order, and none ends short; and the
// core holds no more in its sockets than a relay reads ahead of its reader
// (a hundred 100 MB downloads once queued about a gigabyte there, took the
// machine's memory for TCP into pressure and stalled for over a minute or
// ended short).

#include "bulk_downloads.h"
#include "core_queues.h"
#include "tun_namespace.h"

#include "dataplane/dns_message.h"
#include "support/run_task.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

using namespace kerravo;

namespace {

constexpr quint16 bulkPort = 9090;
constexpr int downloadsAtOnce = 100;
constexpr int rounds = 10;
// Larger than what the relay reads ahead, so each stream meets its bounds.
constexpr qint64 eachDownload = 8LL * 1000 * 1000;
// The relay's bounds (fd_relay.cpp: what it lets a side's system receive
// ahead of it, which the system books twice, and what waits unsent), with
// room for one write past the second.
constexpr qint64 mostReceived = 4LL * 1024 * 1024 + 512 * 1024;
constexpr qint64 mostUnsent = 2LL * 1024 * 1024 + 512 * 1024;

struct Batch {
    const char *stack;
    bool mixedPort;
};
void PrintTo(const Batch &batch, std::ostream *out) {
    *out << (batch.mixedPort ? "the mixed port" : batch.stack);
}

struct TunBatches : test::TunNamespace, ::testing::WithParamInterface<Batch> {
    test::BulkServer server;

    void SetUp() override {
        options.stack = QString::fromLatin1(GetParam().stack);
        TunNamespace::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            ASSERT_TRUE(world->enterServer() && server.listen(bulkPort, threads()) && world->enterClient());
        }
    }
    static int threads() { return std::max(2, int(std::thread::hardware_concurrency()) / 2); }
    // The address the device's resolver gives a name, as any program of the namespace asks.
    QHostAddress resolved(const QString &name) {
        QUdpSocket udp;
        udp.writeDatagram(corepeer::dns::buildQuery(7, name, corepeer::dns::typeA),
                          QHostAddress(test::TunWorld::resolverAddress), 53);
        if (!test::waitUntil([&] { return udp.hasPendingDatagrams(); }, 5000))
            return {};
        const auto answer = corepeer::dns::Message::parse(udp.receiveDatagram().data());
        return answer && !answer->addresses().empty() ? answer->addresses().front() : QHostAddress();
    }
};

} // namespace

TEST_P(TunBatches, AHundredDownloadsAtOnceArriveWholeRoundAfterRoundWithTheCoreHoldingLittle) {
    test::BulkWay way;
    way.port = bulkPort;
    if (GetParam().mixedPort) {
        way.socksPort = run->mixedPort();
    } else {
        way.address = resolved(QStringLiteral("direct.test"));
        ASSERT_FALSE(way.address.isNull()) << "the device's resolver answers";
    }
    test::SocketQueues peak;
    for (int round = 0; round < rounds; ++round) {
        test::QueueWatch watch(run->corePid());
        const test::BulkResult result = test::bulkDownloads(way, downloadsAtOnce, eachDownload, threads());
        peak.keepLargest(watch.stop());
        ASSERT_TRUE(result.ok()) << "round " << round << ": " << result.faults().toStdString();
    }
    // And a lone large download, every byte in order: alone on its stack, a
    // stream of the user-space stack has its device writes made on another
    // thread while it reads on.
    const test::BulkResult lone = test::bulkDownloads(way, 1, 64LL * 1000 * 1000, 1);
    EXPECT_TRUE(lone.ok()) << "the lone download: " << lone.faults().toStdString();
    std::cout << "[ INFO     ] the core held at most " << peak.received << " B received and " << peak.unsent
              << " B unsent, " << peak.largestReceived << " and " << peak.largestUnsent << " in one socket\n";
    EXPECT_GT(peak.sockets, 0) << "the core's sockets were seen";
    EXPECT_LE(peak.largestReceived, mostReceived);
    EXPECT_LE(peak.largestUnsent, mostUnsent);
}

INSTANTIATE_TEST_SUITE_P(EachStackAndTheMixedPort, TunBatches,
                         ::testing::Values(Batch{"system", false}, Batch{"gvisor", false},
                                           Batch{"mixed", false}, Batch{"system", true}),
                         [](const auto &info) {
                             return info.param.mixedPort ? std::string("mixed_port")
                                                         : std::string(info.param.stack);
                         });
