#pragma once

// Two network namespaces made for one test: "client", where the core, the
// helper, the resolver and the client programs run, and "server", which holds
// a small web server and a proxy node, joined by a veth pair. Nothing of the
// machine's own network is touched. Needs root.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include "core/core_link_enums.h"
#include "support/user_stage.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo::test {

// A web server: "/big/<n>" answers n bytes, anything else "hello <path>".
// It remembers each path with the address the request came from.
class TinyWebServer : public QObject {
public:
    bool listen(quint16 port, const QHostAddress &address = QHostAddress::AnyIPv4);
    QList<QPair<QString, QHostAddress>> requests;

private:
    QTcpServer server_;
};

class TunWorld {
public:
    // Why these tests cannot run here (empty when they can).
    static QString unavailable();

    TunWorld();
    ~TunWorld();
    TunWorld(const TunWorld &) = delete;
    TunWorld &operator=(const TunWorld &) = delete;

    // Makes the namespaces and the link, starts the web server (port 8080 on
    // both server addresses) and leaves this thread in the client namespace:
    // sockets and processes it makes from now on live there.
    QString setUp();

    static constexpr char clientAddress[] = "10.201.0.1";
    // The link's IPv6 addresses; the web server answers on the server's too.
    static constexpr char clientAddress6[] = "fd03::1";
    static constexpr char serverAddress6[] = "fd03::2";
    static constexpr char serverAddress[] = "10.201.0.2";
    static constexpr char otherServerAddress[] = "10.201.0.3";
    static constexpr quint16 webPort = 8080;
    // A name server address nothing answers at: only a hijacking device does.
    static constexpr char resolverAddress[] = "10.201.0.53";
    // An IPv6 prefix a test may give the link (see the UDP test), with its
    // DIRECT rule in the core's configuration.
    static constexpr char udpServerAddress6[] = "fd0b::2";

    bool enterClient();
    bool enterServer();
    bool enterHost();

    const QString &client() const { return client_; }
    // The client namespace's end of the link to the server (past the device).
    static QString clientLink();
    TinyWebServer &web() { return web_; }
    TinyWebServer &web6() { return web6_; }

    // The proxy node: ss-server on the server address (port nodePort,
    // aes-256-gcm, password "secret"), up once it listens. An error text, or empty.
    static constexpr quint16 nodePort = 8388;
    QString startNode(QProcess &node);

    // A program run in the client namespace with its resolver set (through
    // "ip netns exec"), its proxy variables removed; returns once it ended.
    // Its standard output, or nothing when it failed.
    std::optional<QByteArray> runInClient(const QStringList &command, int limitMs = 20000);
    // The same, run as `user`.
    std::optional<QByteArray> runInClientAs(const LocalUser &user, const QStringList &command,
                                            int limitMs = 20000);
    // "ip -n <client> ..."'s output (what the namespace holds).
    QString ipInClient(const QStringList &arguments);
    // TUN mode's device `device`, its rule or its routes, where the client
    // namespace still holds them.
    QStringList tunLeftovers(const QString &device);

private:
    bool enter(const QString &path);
    QString client_, server_;
    int hostNs_ = -1;
    bool made_ = false;
    TinyWebServer web_, web6_;
};

// The programs of a TUN run in a made world: the node (ss-server in the server
// namespace), the upstream resolver (dnsmasq: "direct.test" is the server,
// "node.test" the server's other address), the helper service, and the core
// the helper starts, driven by the client's own CoreService. The core's
// configuration: DOMAIN,direct.test DIRECT, the other address through the
// node, everything else rejected; fake-ip DNS with node.test filtered; TUN
// with auto-route and "any:53" hijacked.
class TunRun {
public:
    static constexpr char device[] = "KvTun0";

    struct Options {
        // The helper runs as the installing user (installingUser()) from the
        // copy its installation step made for all users, so the core gets the
        // right only from that copy's file capability. What that user runs
        // and owns lies in a stage of the run's own.
        bool helperAsUser = false;
        // The "stack" of the configuration's "tun" (none when empty), and its "ipv6".
        QString stack;
        bool ipv6 = true;
        // The core runs as the client's child, with root's rights, no helper.
        bool withoutHelper = false;
        // Routing of an earlier run left in the namespace before the helper
        // starts, which the helper must clear at its start.
        bool staleRouting = false;
        // More names the upstream resolver answers (name, address), and a
        // change of the test's own to the core's configuration (its nodes
        // and rules) before it is given.
        std::map<QString, QString> names;
        std::function<void(nlohmann::json &)> configure;
    };
    explicit TunRun(TunWorld &world) : TunRun(world, Options()) {}
    TunRun(TunWorld &world, Options options);
    ~TunRun();
    // Everything up to the device being up (an error text, or empty).
    QString start();
    std::optional<nlohmann::json> call(ActionMethod method, nlohmann::json data = nullptr);
    bool logged(const QString &text) const;
    // Waits for such a line: the core's log comes over the link, apart from
    // the traffic a test drives and the calls it makes.
    bool waitForLog(const QString &text, int limitMs = 10000) const;
    // The core's log lines that hold `part`.
    QStringList logLines(const QString &part) const;
    // The ended requests the core reported, as their rows.
    std::vector<nlohmann::json> requests() const;
    // The device, its rule or its routes, where the client namespace still holds them.
    QStringList leftovers();
    qint64 helperPid() const;
    // The core's process id (the helper's child, or the client's).
    qint64 corePid() const;
    quint16 helperPort() const;
    quint16 mixedPort() const;
    // With helperAsUser: the stage, and the folder of the copy for all users.
    UserStage &stage();
    QString systemDir() const;
    // The helper's command line as the user's client starts it (after
    // "setpriv" in a mount namespace with a TUN node the user may open).
    QStringList helperCommand() const;

private:
    struct Parts;
    TunWorld &world_;
    Options options_;
    std::unique_ptr<Parts> parts_;
};

} // namespace kerravo::test
