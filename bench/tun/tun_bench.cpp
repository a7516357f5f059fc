// One large download from a web server in another network namespace, three
// ways in the same run: through the core's TUN device (a client with no proxy
// settings), through the core's mixed port (SOCKS5), and directly (a socket
// marked past the device). The core runs through the helper, as in the TUN
// tests; needs root.

#include "dataplane/dns_message.h"
#include "support/run_task.h"
#include "test_servers.h"
#include "tun_world.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo;

namespace {

constexpr qint64 downloadBytes = 64LL * 1024 * 1024;
constexpr quint32 markPastTheDevice = 0x2085;

struct Rig {
    std::unique_ptr<test::TunWorld> world;
    std::unique_ptr<test::TunRun> run;
    QString problem;
    QHostAddress fakeAddress; // what the device's resolver gives direct.test

    Rig() {
        problem = test::TunWorld::unavailable();
        if (!problem.isEmpty())
            return;
        world = std::make_unique<test::TunWorld>();
        if (problem = world->setUp(); !problem.isEmpty())
            return;
        run = std::make_unique<test::TunRun>(*world);
        if (problem = run->start(); !problem.isEmpty())
            return;
        // Asked as any program of the namespace asks: the device takes the query.
        QUdpSocket udp;
        udp.writeDatagram(corepeer::dns::buildQuery(7, QStringLiteral("direct.test"), corepeer::dns::typeA),
                          QHostAddress(test::TunWorld::resolverAddress), 53);
        test::waitUntil([&] { return udp.hasPendingDatagrams(); }, 5000);
        const auto answer = corepeer::dns::Message::parse(udp.receiveDatagram().data());
        if (answer && !answer->addresses().empty())
            fakeAddress = answer->addresses().front();
        else
            problem = QStringLiteral("the device's resolver does not answer");
    }
    static Rig &instance() {
        static std::unique_ptr<Rig> rig;
        if (!rig) {
            rig = std::make_unique<Rig>();
            // Down while the application still stands: the namespaces go with it.
            qAddPostRoutine([] { rig.reset(); });
        }
        return *rig;
    }
};

QByteArray path() {
    return "/big/" + QByteArray::number(downloadBytes);
}

// GET on a socket made here: `mark` sends it past the device.
QCoro::Task<qint64> download(QHostAddress address, quint32 mark) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mark)
        setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(test::TunWorld::webPort);
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    QTcpSocket socket;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 || !socket.setSocketDescriptor(fd)) {
        ::close(fd);
        co_return 0;
    }
    socket.write(test::getRequest(address.toString(), test::TunWorld::webPort, path()));
    const QByteArray all = co_await test::readToEnd(&socket, 60000);
    co_return all.size();
}

// Downloads with `once` for as long as the benchmark runs and reports the bytes.
void measure(benchmark::State &state, const std::function<qint64(Rig &)> &once) {
    Rig &rig = Rig::instance();
    if (!rig.problem.isEmpty()) {
        state.SkipWithError(qPrintable(rig.problem));
        return;
    }
    qint64 total = 0;
    for (auto _ : state)
        total += once(rig);
    state.SetBytesProcessed(total);
}

void BM_DownloadDirect(benchmark::State &state) {
    measure(state, [](Rig &) {
        return test::runInLoop(download(QHostAddress(test::TunWorld::serverAddress), markPastTheDevice))
            .value_or(0);
    });
}

void BM_DownloadMixedPort(benchmark::State &state) {
    measure(state, [](Rig &rig) {
        return test::runInLoop(test::getViaTunnel(rig.run->mixedPort(), true, QStringLiteral("direct.test"),
                                                  test::TunWorld::webPort, path()))
            .value_or(QByteArray())
            .size();
    });
}

void BM_DownloadTun(benchmark::State &state) {
    measure(state, [](Rig &rig) { return test::runInLoop(download(rig.fakeAddress, 0)).value_or(0); });
}

BENCHMARK(BM_DownloadDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadMixedPort)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadTun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace
