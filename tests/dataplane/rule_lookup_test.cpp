// Rules that read the destination's address, in the real core, while its one
// nameserver never answers: a rule marked no-resolve asks nothing, a resolving
// one waits only a short while and then matches as with no address, so the
// stream goes on by the rules below it instead of hanging on the look-up.

#include "core_driver.h"
#include "dataplane/geoip_database.h"
#include "geoip_file.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <iostream>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

json text(const json &object) {
    return json(object.dump());
}

// A nameserver that takes every query and answers none.
struct SilentNameserver {
    QUdpSocket socket;
    int queries = 0;
    SilentNameserver() {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                socket.receiveDatagram();
                ++queries;
            }
        });
    }
};

struct RuleLookUps : ::testing::Test {
    QTemporaryDir work;
    CoreDriver core;
    OriginServer origin;
    SilentNameserver nameserver;
    QProcess node;
    quint16 nodePort = freePort(), mixedPort = 0;
    bool countries = false;

    QString home() const { return work.filePath(QStringLiteral("home")); }
    std::optional<json> call(const char *method, json data = nullptr) {
        auto answer = runTask(core.call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    }

    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("microsocks")).isEmpty())
            GTEST_SKIP() << "microsocks is not installed (scripts/setup-deps installs it)";
        // The node resolves the name itself, from the system's hosts file.
        node.start(QStringLiteral("microsocks"), {"-i", "127.0.0.1", "-p", QString::number(nodePort)});
        ASSERT_TRUE(node.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, nodePort);
            return probe.waitForConnected(200);
        }));
        ASSERT_TRUE(QDir().mkpath(home()));
        countries = writeCountryDatabase(
            QDir(home()).filePath(QLatin1String(corepeer::GeoIpDatabase::fileName)), {{"1.0.0.0/8", "CN"}});
        ASSERT_TRUE(core.start(binDir() + QStringLiteral("/KerravoCore")));
        ASSERT_EQ(call("initClash", text({{"home-dir", home().toStdString()}, {"version", 10}})), json(true));
        ASSERT_TRUE(call("startLog"));
    }
    void TearDown() override {
        if (node.state() != QProcess::NotRunning) {
            node.kill();
            node.waitForFinished(3000);
        }
    }

    void setRules(const QStringList &rules) {
        json config{{"mixed-port", 0},
                    {"mode", "rule"},
                    {"log-level", "info"},
                    {"ipv6", false},
                    {"proxies",
                     {{{"name", "node"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", nodePort}}}},
                    {"rules", json::array()},
                    {"dns",
                     {{"enable", true},
                      {"use-system-hosts", false},
                      {"nameserver",
                       {QStringLiteral("127.0.0.1:%1").arg(nameserver.socket.localPort()).toStdString()}}}}};
        for (const QString &rule : rules)
            config["rules"].push_back(rule.toStdString());
        config["rules"].push_back("MATCH,node");
        QFile file(home() + QStringLiteral("/config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
        if (mixedPort == 0) {
            ASSERT_EQ(call("startListener"), json(true));
            ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
        }
    }

    // A request for `path` at the origin by name, through the mixed port,
    // given `seconds` at most; its answer's body, or nothing.
    std::optional<QByteArray> fetch(const QString &path, int seconds) {
        QProcess curl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.remove(QLatin1String(name));
        curl.setProcessEnvironment(env);
        curl.start(QStringLiteral("curl"),
                   {"-sS", "--max-time", QString::number(seconds), "-x",
                    QStringLiteral("socks5h://127.0.0.1:%1").arg(mixedPort),
                    QStringLiteral("http://localhost:%1%2").arg(origin.port()).arg(path)});
        if (!curl.waitForStarted(5000) ||
            !waitUntil([&] { return curl.state() == QProcess::NotRunning; }, (seconds + 5) * 1000) ||
            curl.exitCode() != 0)
            return std::nullopt;
        return curl.readAllStandardOutput();
    }
};

} // namespace

TEST_F(RuleLookUps, ANoResolveRuleAsksNothingAndAResolvingOneWaitsOnlyBriefly) {
    struct Case {
        const char *rule;
        bool resolves;
        bool needsCountries;
    };
    // Each rule would refuse the stream if the name's address were known and
    // matched it (localhost is 127.0.0.1; the country rule needs an address
    // to say anything): with none, the stream goes on to the node.
    const Case cases[] = {
        {"GEOIP,CN,REJECT,no-resolve", false, true},
        {"IP-CIDR,127.0.0.0/8,REJECT,no-resolve", false, false},
        {"GEOIP,LAN,REJECT,no-resolve", false, false},
        {"GEOIP,CN,REJECT", true, true},
        {"IP-CIDR,127.0.0.0/8,REJECT", true, false},
    };
    bool resolvedOnce = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        if (c.needsCountries && !countries) {
            std::cout << "no country database writer (libmaxmind-db-writer-perl): " << c.rule << " skipped\n";
            continue;
        }
        setRules({QLatin1String(c.rule)});
        const int asked = nameserver.queries;
        const QString path =
            QStringLiteral("/%1").arg(QString::fromLatin1(c.rule).section(QLatin1Char(','), 0, 0));
        // Well within the nameserver's own limit of several seconds a query.
        EXPECT_EQ(fetch(path, 4), std::optional<QByteArray>("hello " + path.toUtf8()));
        if (!c.resolves)
            EXPECT_EQ(nameserver.queries, asked) << "a no-resolve rule looked the name up";
        else if (!resolvedOnce)
            EXPECT_GT(nameserver.queries, asked) << "the rule did not look the name up";
        resolvedOnce = resolvedOnce || c.resolves;
    }
    // Said once for the name while it is not waited for again.
    int said = 0;
    for (const auto &[type, data] : core.events)
        if (type == QLatin1String("log") && QString::fromStdString(data.value("Payload", ""))
                                                .contains(QLatin1String("without the address of localhost")))
            ++said;
    EXPECT_EQ(said, 1);
}
