// What routing costs as the rules grow. A new connection through the real
// core: a SOCKS5 CONNECT until the core's answer, with 10 rules and with
// 20,000 rules of every kind, the destination matching none of them (so
// every rule is passed, up to the MATCH at the end), and with the program
// behind each connection looked up, beside a plain TCP
// connection to a loopback server made by the same client (the client's own
// cost). And the matching alone, in this process, for the same lists.

#include "bench_traffic.h"
#include "dataplane/rule_table.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

constexpr int connectionsPerPass = 200;
constexpr int manyRules = 20000;

// 20,000 rules as large subscriptions mix them: mostly domain, suffix,
// keyword and address rules, some of every other kind; none matches the
// measured destinations.
QStringList mixedRules(int count) {
    QStringList rules;
    const auto add = [&](int n, auto line) {
        for (int i = 0; i < n && rules.size() < count; ++i)
            rules << line(i);
    };
    add(40, [](int i) { return QStringLiteral("DOMAIN-REGEX,^r%1\\.example\\.com$,REJECT").arg(i); });
    add(40, [](int i) { return QStringLiteral("DOMAIN-WILDCARD,w%1.*.example.com,REJECT").arg(i); });
    add(10,
        [](int i) { return QStringLiteral("AND,((DOMAIN-SUFFIX,a%1.lab),(DST-PORT,443)),REJECT").arg(i); });
    add(10, [](int i) { return QStringLiteral("OR,((DOMAIN,o%1.lab),(NETWORK,udp)),REJECT").arg(i); });
    add(200, [](int i) { return QStringLiteral("DST-PORT,%1,REJECT").arg(1000 + i); });
    add(100, [](int i) { return QStringLiteral("SRC-PORT,%1,REJECT").arg(1 + i); });
    add(500,
        [](int i) { return QStringLiteral("SRC-IP-CIDR,198.51.%1.%2/32,REJECT").arg(i / 250).arg(i % 250); });
    add(1000,
        [](int i) { return QStringLiteral("IP-CIDR6,2001:db8:%1::/48,REJECT,no-resolve").arg(i, 0, 16); });
    add(4000, [](int i) {
        return QStringLiteral("IP-CIDR,10.%1.%2.0/24,REJECT,no-resolve").arg(100 + i / 250).arg(i % 250);
    });
    add(2000, [](int i) { return QStringLiteral("DOMAIN-KEYWORD,kw%1x,REJECT").arg(i); });
    add(4000, [](int i) { return QStringLiteral("DOMAIN,d%1.example.org,REJECT").arg(i); });
    add(count, [](int i) { return QStringLiteral("DOMAIN-SUFFIX,s%1.example.net,REJECT").arg(i); });
    return rules;
}

QStringList fewRules() {
    return {"DOMAIN-SUFFIX,a.example.net,REJECT",
            "DOMAIN,b.example.org,REJECT",
            "DOMAIN-KEYWORD,kwx,REJECT",
            "IP-CIDR,10.100.0.0/24,REJECT,no-resolve",
            "IP-CIDR6,2001:db8::/48,REJECT,no-resolve",
            "DST-PORT,1000,REJECT",
            "SRC-IP-CIDR,198.51.0.1/32,REJECT",
            "DOMAIN-REGEX,^r\\.example\\.com$,REJECT",
            "AND,((DOMAIN-SUFFIX,a.lab),(DST-PORT,443)),REJECT"};
}

json configWith(const QStringList &rules) {
    json list = json::array();
    for (const QString &r : rules)
        list.push_back(r.toStdString());
    list.push_back("MATCH,REJECT");
    return json{{"mode", "rule"}, {"proxies", json::array()}, {"rules", list}};
}

// One core with each list, one more that names the program behind each
// connection ("find-process-mode: always"), and one web server for the whole run.
struct Rig {
    OriginThread origin;
    CoreThread few, many, naming;
    bool ready = false;
    Rig() {
        json always = configWith(fewRules());
        always["find-process-mode"] = "always";
        ready = few.start(configWith(fewRules())) && many.start(configWith(mixedRules(manyRules))) &&
                naming.start(always);
    }
};

Rig &rig() {
    static Rig instance;
    return instance;
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readSome(int fd, std::size_t n) {
    char buffer[64];
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got));
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The destination of connection `i`: names and addresses in turn.
QByteArray socksRequest(int i) {
    QByteArray request("\x05\x01\x00", 3);
    if (i % 2 == 0) {
        const QByteArray host = "h" + QByteArray::number(i) + ".miss.example";
        request += '\x03';
        request += static_cast<char>(host.size());
        request += host;
    } else {
        request += QByteArray("\x01\x0a\xfa", 3);
        request += static_cast<char>(i / 250 % 250);
        request += static_cast<char>(1 + i % 250);
    }
    request += QByteArray("\x00\x50", 2);
    return request;
}

// Microseconds of one connection: to the origin directly (port given, no
// proxy), or a SOCKS5 CONNECT through a core until its answer; -1 on failure.
double oneConnection(quint16 port, bool socks, int i) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    bool ok = true;
    if (socks) {
        const QByteArray request = socksRequest(i);
        ok = ::write(fd, "\x05\x01\x00", 3) == 3 && readSome(fd, 2) &&
             ::write(fd, request.constData(), request.size()) == request.size() && readSome(fd, 2);
    }
    ::close(fd);
    return ok ? std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()
              : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The medians of each path over all passes; the paths take turns in
// each pass, connection by connection, so that what else the machine does
// falls on all of them alike.
void BM_NewConnectionRoute(benchmark::State &state) {
    if (!rig().ready) {
        state.SkipWithError("cores not ready");
        return;
    }
    constexpr int paths = 4;
    std::vector<double> times[paths];
    const quint16 ports[paths] = {rig().origin.port(), rig().few.mixedPort(), rig().many.mixedPort(),
                                  rig().naming.mixedPort()};
    // Once uncounted: the first connections of a process run slower.
    for (int i = 0; i < connectionsPerPass; ++i)
        for (int path = 0; path < paths; ++path)
            if (oneConnection(ports[path], path > 0, i) < 0) {
                state.SkipWithError("a connection failed");
                return;
            }
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < connectionsPerPass; ++i)
            for (int k = 0; k < paths; ++k) {
                const int path = (k + round + i) % paths;
                const double us = oneConnection(ports[path], path > 0, i);
                if (us < 0) {
                    state.SkipWithError("a connection failed");
                    return;
                }
                times[path].push_back(us);
            }
        ++round;
    }
    state.counters["direct_us"] = median(times[0]);
    state.counters["rules10_us"] = median(times[1]);
    state.counters["rules20000_us"] = median(times[2]);
    state.counters["ratio"] = median(times[2]) / median(times[1]);
    state.counters["namingProcess_us"] = median(times[3]);
}
BENCHMARK(BM_NewConnectionRoute)->Iterations(20)->Unit(benchmark::kMillisecond);

// The matching alone: nanoseconds to find the rule for a destination that
// matches none, with each list (all kinds, and the indexed kinds alone).
void BM_RuleMatching(benchmark::State &state) {
    const auto tableOf = [](const QStringList &lines) {
        std::vector<corepeer::Rule> rules;
        for (const QString &line : lines)
            rules.push_back(*corepeer::Rule::parse(line));
        rules.push_back(*corepeer::Rule::parse(QStringLiteral("MATCH,REJECT")));
        return corepeer::RuleTable(std::move(rules));
    };
    QStringList indexed;
    for (const QString &line : mixedRules(manyRules + 2000))
        if (line.startsWith(QLatin1String("DOMAIN,")) || line.startsWith(QLatin1String("DOMAIN-SUFFIX")) ||
            line.startsWith(QLatin1String("DOMAIN-KEYWORD")) || line.startsWith(QLatin1String("IP-CIDR")))
            indexed << line;
    indexed = indexed.mid(0, manyRules);
    const corepeer::RuleTable tables[3] = {tableOf(fewRules()), tableOf(mixedRules(manyRules)),
                                           tableOf(indexed)};
    std::vector<corepeer::Destination> dests;
    for (int i = 0; i < 64; ++i) {
        corepeer::Destination d;
        if (i % 2 == 0)
            d.host = QStringLiteral("h%1.miss.example").arg(i);
        else
            d.ip = QHostAddress(QStringLiteral("10.250.0.%1").arg(i));
        d.port = 80;
        d.sourceIp = QHostAddress::LocalHost;
        d.sourcePort = 40000;
        d.inPort = 7890;
        dests.push_back(d);
    }
    const corepeer::MatchContext context;
    double ns[3] = {0, 0, 0};
    for (auto _ : state)
        for (int t = 0; t < 3; ++t) {
            const auto start = std::chrono::steady_clock::now();
            for (const corepeer::Destination &d : dests) {
                const auto step = tables[t].find(corepeer::RuleInput(d), context, 0, true, nullptr);
                benchmark::DoNotOptimize(step);
            }
            ns[t] +=
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        }
    const double finds = double(state.iterations()) * double(dests.size());
    state.counters["rules10_ns"] = ns[0] / finds;
    state.counters["mixed20000_ns"] = ns[1] / finds;
    state.counters["indexed20000_ns"] = ns[2] / finds;
}
BENCHMARK(BM_RuleMatching)->Iterations(2000)->Unit(benchmark::kMillisecond);

} // namespace
