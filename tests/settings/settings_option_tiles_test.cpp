// The ports dialog's five fields and the General page's option tiles on the
// real core, set up by the test.

#include "settings_core.h"

using namespace kerravo;
using namespace kerravo::test;

namespace {

// An HTTP proxy node that takes its time over CONNECT and then answers the
// request itself: the set-up is slow, the round trip after it quick.
struct SlowNode {
    static constexpr int connectMs = 800;
    QTcpServer server;
    SlowNode() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto connected = std::make_shared<bool>(false);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, connected] {
                    const QByteArray bytes = s->readAll();
                    if (!*connected) {
                        *connected = true;
                        QTimer::singleShot(connectMs, s,
                                           [s] { s->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
                    } else if (bytes.contains("\r\n\r\n")) {
                        s->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

// The ports dialog's five fields and the General page's keep-alive,
// TCP-concurrent, unified-delay and UA tiles, from the page states through
// the generated document to what the real core does with it.
TEST_F(SettingsCoreInNamespace, ThePortsAndOptionTilesActOnTheCore) {
    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");
    Origin origin;
    SlowNode slow;
    Holder holder;
    ASSERT_TRUE(ns->sinkAddress(QStringLiteral("10.79.0.9")).isEmpty());
    writeProfile({{"proxies",
                   {{{"name", "slow"},
                     {"type", "http"},
                     {"server", "127.0.0.1"},
                     {"port", slow.server.serverPort()}}}},
                  {"rules", {"MATCH,DIRECT"}}});

    // The ports dialog: every field opens its own port.
    PortsDialogState dialog;
    dialog.setUp();
    const QStringList ports{"7820", "7821", "7822", "7823", "7824"};
    for (int i = 0; i < ports.size(); ++i)
        dialog.setText(i, ports[i]);
    ASSERT_TRUE(dialog.submit());
    general.change("keepAliveInterval", "22");
    general.change("tcpConcurrent", true);
    general.change("unifiedDelay", true);
    // The UA tile's first offered agent (its first option is the default).
    const QString agent = settings::generalRows(settings::SettingsSnapshot{})[1].options.value(1);
    ASSERT_FALSE(agent.isEmpty());
    general.change("globalUa", agent);
    SettingsEditorPageState hosts;
    hosts.setField("hosts");
    hosts.setUp();
    hosts.changeEntries({QVariantMap{{"key", "multi.lab"}, {"value", "10.79.0.9,127.0.0.1"}}});
    apply();
    for (const char *line :
         {"mixed port listening at 127.0.0.1:7820", "http port listening at 127.0.0.1:7821",
          "socks port listening at 127.0.0.1:7822", "redir port listening at 127.0.0.1:7823",
          "tproxy port listening at 127.0.0.1:7824"})
        EXPECT_TRUE(sawLine(QString::fromLatin1(line))) << line << "\n" << lines.join('\n').toStdString();
    EXPECT_TRUE(
        curl({"-x", "http://127.0.0.1:7821", QStringLiteral("http://127.0.0.1:%1/port").arg(origin.port())}));
    EXPECT_TRUE(curl({"--socks5-hostname", "127.0.0.1:7822",
                      QStringLiteral("http://127.0.0.1:%1/socks").arg(origin.port())}));
    EXPECT_TRUE(origin.requests.contains("GET /port HTTP/1.1"));
    EXPECT_TRUE(origin.requests.contains("GET /socks HTTP/1.1"));

    // Keep-alive on both legs, after the interval the page set.
    {
        std::unique_ptr<QTcpSocket> tunnel = socksTunnel(7822, holder.server.serverPort());
        ASSERT_TRUE(tunnel);
        const auto [client, outbound] = keepAliveTimers(*ns, 7822, holder.server.serverPort());
        for (const double timer : {client, outbound}) {
            EXPECT_GT(timer, 12);
            EXPECT_LE(timer, 22);
        }
    }

    // TCP concurrent: the name's address that answers wins; off, the core
    // waits on the first.
    const QString raced = QStringLiteral("http://multi.lab:%1/raced").arg(origin.port());
    EXPECT_TRUE(curl({"--socks5-hostname", "127.0.0.1:7822", raced}));
    general.change("tcpConcurrent", false);
    apply();
    EXPECT_FALSE(curl({"--socks5-hostname", "127.0.0.1:7822", raced}));

    // Unified delay: only the round trip after the slow set-up counts.
    const QString testUrl = QStringLiteral("http://127.0.0.1:%1/delay").arg(origin.port());
    const auto delayOf = [&] {
        return runTask(controller->asyncTestDelay(testUrl, "slow"), 20000)
            .value_or(Delay{})
            .value.value_or(0);
    };
    EXPECT_LT(delayOf(), SlowNode::connectMs);
    general.change("unifiedDelay", false);
    apply();
    EXPECT_GE(delayOf(), SlowNode::connectMs);

    // The core's own downloads say the chosen agent.
    QTcpServer providerServer;
    ASSERT_TRUE(providerServer.listen(QHostAddress::LocalHost, 0));
    QByteArray providerRequest;
    QObject::connect(&providerServer, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = providerServer.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            providerRequest += s->readAll();
            if (providerRequest.contains("\r\n\r\n")) {
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nproxies: []\n");
                s->disconnectFromHost();
            }
        });
    });
    writeProfile(
        {{"proxies", json::array()},
         {"proxy-providers",
          {{"fetched",
            {{"type", "http"},
             {"url",
              QStringLiteral("http://127.0.0.1:%1/p.yaml").arg(providerServer.serverPort()).toStdString()},
             {"interval", 3600}}}}},
         {"rules", {"MATCH,DIRECT"}}});
    apply();
    ASSERT_TRUE(waitUntil([&] { return providerRequest.contains("\r\n\r\n"); }, 10000));
    EXPECT_TRUE(providerRequest.contains("User-Agent: " + agent.toUtf8() + "\r\n"))
        << providerRequest.toStdString();
}
