/*
 * Builds a small network of two namespaces on one machine and runs the helper, the core and their
 * peers in it. TunWorld joins a client and a server namespace with a veth pair and moves the
 * calling thread between them; sockets opened and programs started by that thread belong to the
 * namespace it is in at that moment. After setUp the thread is in the client namespace, which
 * TunRun relies on when it starts the node, the DNS server, the helper and the core in that order.
 * What the core reports is gathered in one event list that the later queries read. Most steps
 * return an error text, empty on success, and a run must be destroyed before its world.
 */
#include "tun_world.h"

#include "dataplane/tun_routes.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kerravo::test {

namespace {
// True only for a normal exit with code 0. The output is filled in for failed commands as well,
// but not after a time-out or when the program cannot start. It blocks without serving this
// thread's event loop, so commands that need the web server's answer go through runInClient
// instead.
bool run(const QStringList &command, QByteArray *output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(10000))
        return false;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

// Answers GET requests from the event loop of the thread that called it, so a page is served only
// while that thread processes events. Each request is also noted with its sender's address for the
// tests to look at.
bool TinyWebServer::listen(quint16 port, const QHostAddress &address) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request head may come in pieces. What has arrived so far is kept as a property
                // of the socket, which ties it to the connection and lets it go when the socket is
                // deleted.
                QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                // Nothing is sent before the blank line that ends the head, and data arriving
                // after the answer must not bring a second one.
                if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // The second word of the request line: "GET /first-0 HTTP/1.1" gives "/first-0". A
                // head without a second word gives an empty path instead of a crash.
                const QString path = QString::fromLatin1(head.split(' ').value(1));
                requests.append({path, socket->peerAddress()});
                QByteArray body;
                // "/big/" is 5 characters long, so "/big/5000" is answered with 5000 bytes, for
                // tests that need a body of a certain size.
                if (path.startsWith(QLatin1String("/big/")))
                    body = QByteArray(path.mid(5).toLongLong(), 'x');
                else
                    body = "hello " + path.toLatin1();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n");
                socket->write(body);
                // Closes once the pending bytes are written, so the body is not cut off; the
                // disconnected signal then deletes the socket.
                socket->disconnectFromHost();
            });
        }
    });
    return server_.listen(address, port);
}

// Returns the reason for a skip, or an empty string when the tests can run. It changes nothing, so
// fixtures call it before they make a world.
QString TunWorld::unavailable() {
    if (geteuid() != 0)
        return QStringLiteral("TUN tests need root (network namespaces and a TUN device); not root here");
    if (!QFile::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("no /dev/net/tun on this machine");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() &&
        !QFile::exists(QStringLiteral("/usr/sbin/ip")) && !QFile::exists(QStringLiteral("/sbin/ip")))
        return QStringLiteral("the \"ip\" program is not installed");
    return {};
}

TunWorld::TunWorld() {
    // The process id keeps test programs that run side by side apart: process 4711 gets
    // "kvtun4711c" and "kvtun4711s". removeOrphanedWorlds reads the id back out of these names, so
    // its pattern has to change with them.
    const QString tag = QString::number(getpid());
    client_ = QStringLiteral("kvtun%1c").arg(tag);
    server_ = QStringLiteral("kvtun%1s").arg(tag);
    // A network namespace belongs to a thread, hence thread-self. This descriptor is the way back
    // to the host, so it is opened before any switch. Failure leaves it negative, which setUp
    // reports.
    hostNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

TunWorld::~TunWorld() {
    // The thread leaves the client namespace before that is deleted, and the commands below run
    // from the host's side.
    enterHost();
    // Set by setUp before its first command, so a setup that failed halfway is taken down too. The
    // results of the deletions are ignored, as some of the parts may not exist. The veth pair goes
    // with the namespaces it was moved into.
    if (made_) {
        run({"ip", "netns", "del", client_});
        run({"ip", "netns", "del", server_});
        QDir(QStringLiteral("/etc/netns/") + client_).removeRecursively();
    }
    if (hostNs_ >= 0)
        ::close(hostNs_);
}

namespace {
// The namespaces of a run that was killed before it could take them down
// (a time-out, a kill -9) stay behind, each with its link and its resolver
// file: they are taken down here once the process they were named after is
// gone.
void removeOrphanedWorlds() {
    // Must match the names made in the constructor; the digits are the process id.
    static const QRegularExpression name(QStringLiteral("^kvtun(\\d+)[cs]$"));
    const auto orphaned = [](const QString &entry) {
        const QRegularExpressionMatch m = name.match(entry);
        // A name that does not match gives 0 and is refused below. That matters because kill with
        // id 0 addresses the caller's own process group instead of one process.
        const pid_t pid = m.hasMatch() ? m.captured(1).toInt() : 0;
        // Signal 0 only asks whether the process exists. Just ESRCH counts as gone; another error,
        // such as a lack of permission, means that it is there, so the world of a test running now
        // is kept.
        return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
    };
    for (const QString &entry : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System))
        if (orphaned(entry))
            run({"ip", "netns", "del", entry});
    // The resolver folders are gone through on their own, since one may be left although its
    // namespace is already gone.
    for (const QString &entry :
         QDir(QStringLiteral("/etc/netns")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (orphaned(entry))
            QDir(QStringLiteral("/etc/netns/") + entry).removeRecursively();
}
} // namespace

// Linux allows 15 characters for a link name; "kvc" with a process id of 7 digits makes 10.
QString TunWorld::clientLink() {
    return QStringLiteral("kvc%1").arg(getpid());
}

// Returns the first failure as text, or an empty string with the thread left in the client
// namespace and both web servers listening in the server one. After a failure the thread may be in
// another namespace; the destructor brings it back.
QString TunWorld::setUp() {
    if (hostNs_ < 0)
        return QStringLiteral("cannot open this thread's network namespace");
    removeOrphanedWorlds();
    made_ = true;
    const QString a = clientLink(), b = QStringLiteral("kvs%1").arg(getpid());
    // The order matters. The pair is made in the host's namespace and then moved, and a link loses
    // its addresses and its up state when it moves, so both are set afterwards. "nodad" skips the
    // duplicate check for IPv6, during which a new address could not be used yet.
    const QList<QStringList> steps{
        {"ip", "netns", "add", client_},
        {"ip", "netns", "add", server_},
        {"ip", "link", "add", a, "type", "veth", "peer", "name", b},
        {"ip", "link", "set", a, "netns", client_},
        {"ip", "link", "set", b, "netns", server_},
        {"ip", "-n", client_, "link", "set", "lo", "up"},
        {"ip", "-n", server_, "link", "set", "lo", "up"},
        {"ip", "-n", client_, "address", "add", QStringLiteral("%1/24").arg(clientAddress), "dev", a},
        {"ip", "-n", server_, "address", "add", QStringLiteral("%1/24").arg(serverAddress), "dev", b},
        {"ip", "-n", server_, "address", "add", QStringLiteral("%1/24").arg(otherServerAddress), "dev", b},
        {"ip", "-n", client_, "address", "add", QStringLiteral("%1/64").arg(clientAddress6), "dev", a,
         "nodad"},
        {"ip", "-n", server_, "address", "add", QStringLiteral("%1/64").arg(serverAddress6), "dev", b,
         "nodad"},
        {"ip", "-n", client_, "link", "set", a, "up"},
        {"ip", "-n", server_, "link", "set", b, "up"},
    };
    // Stops at the first command that fails, as the later ones build on it, and names it together
    // with what it printed.
    for (const QStringList &step : steps) {
        QByteArray output;
        if (!run(step, &output))
            return QStringLiteral("%1: %2").arg(step.join(' '), QString::fromLocal8Bit(output).trimmed());
    }
    // "ip netns exec" gives the programs it runs this resolver.
    const QString etc = QStringLiteral("/etc/netns/") + client_;
    QDir().mkpath(etc);
    QFile resolv(etc + QStringLiteral("/resolv.conf"));
    if (!resolv.open(QIODevice::WriteOnly) ||
        resolv.write(QByteArray("nameserver ") + resolverAddress + "\n") < 0)
        return QStringLiteral("cannot write %1").arg(resolv.fileName());
    resolv.close();
    // A listening socket stays in the namespace it was opened in. The servers therefore go on
    // accepting there after this thread moves to the client side, while their answers still come
    // from this thread's event loop.
    if (!enterServer() || !web_.listen(webPort) || !web6_.listen(webPort, QHostAddress::AnyIPv6))
        return QStringLiteral("the web server cannot listen in the server namespace");
    if (!enterClient())
        return QStringLiteral("cannot enter the client namespace");
    return {};
}

// Switches only the calling thread; processes it starts from then on inherit the namespace, and
// sockets that are already open keep theirs. The descriptor can be closed right away, because the
// thread itself now holds the namespace.
bool TunWorld::enter(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

bool TunWorld::enterClient() {
    return enter(QStringLiteral("/run/netns/") + client_);
}
bool TunWorld::enterServer() {
    return enter(QStringLiteral("/run/netns/") + server_);
}
// The host's namespace has no name under /run/netns, so it is reached through the descriptor kept
// since the constructor.
bool TunWorld::enterHost() {
    return hostNs_ >= 0 && setns(hostNs_, CLONE_NEWNET) == 0;
}

// Gives the command's standard output, or nothing when it failed, crashed or ran out of time;
// callers cannot tell these apart. It goes through "ip netns exec" although this thread is usually
// in the namespace already, because that also puts the world's resolver file in place.
std::optional<QByteArray> TunWorld::runInClient(const QStringList &command, int limitMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a proxy from the tester's environment, curl would connect to the proxy and the test
    // would no longer see how the target address itself is routed.
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    // Error output goes to the test's own, so that the returned bytes are just the answer and can
    // be compared exactly.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ip"), QStringList{"netns", "exec", client_} + command);
    // The web server answers on this thread's event loop meanwhile.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QByteArray> TunWorld::runInClientAs(const LocalUser &user, const QStringList &command,
                                                  int limitMs) {
    // The switch of user comes after "ip netns exec" in the final command, since entering a
    // namespace needs root.
    return runInClient(user.setpriv() + command, limitMs);
}

// The exit status is dropped and error text comes back like any output. Callers use both: an empty
// result means that a silent command succeeded, and tunLeftovers looks for "does not exist".
QString TunWorld::ipInClient(const QStringList &arguments) {
    QByteArray output;
    run(QStringList{"ip", "-n", client_} + arguments, &output);
    return QString::fromLocal8Bit(output).trimmed();
}

// Lists what a TUN run has in the client namespace, in a fixed order that callers compare with:
// "device", "rule", "routes", "rule6", "routes6". An empty list means that nothing is left.
QStringList TunWorld::tunLeftovers(const QString &device) {
    QStringList found;
    if (!ipInClient({"link", "show", "dev", device}).contains("does not exist"))
        found << QStringLiteral("device");
    for (const char *family : {"-4", "-6"}) {
        const QString suffix = QLatin1String(family) == QLatin1String("-6") ? QStringLiteral("6") : QString();
        // Root's table, or the installing user's ("lookup 2085…" either way).
        if (ipInClient({family, "rule", "show"}).contains("lookup 2085"))
            found << QStringLiteral("rule") + suffix;
        // Root's table and the installing user's are folded into one word, so "routes" does not
        // tell whose they are. A route in either is enough.
        bool routes = false;
        for (const quint32 table :
             {tunroutes::rootRouteTable, tunroutes::routeTableFor(installingUser().uid)}) {
            // A table never used is not there at all ("FIB table does not exist").
            const QString shown = ipInClient({family, "route", "show", "table", QString::number(table)});
            routes = routes || (!shown.isEmpty() && !shown.contains("does not exist"));
        }
        if (routes)
            found << QStringLiteral("routes") + suffix;
    }
    return found;
}

// Starts the proxy server in the server namespace and returns once it accepts connections from the
// client side. The caller owns the process and has to stop it.
QString TunWorld::startNode(QProcess &node) {
    if (!enterServer())
        return QStringLiteral("cannot enter the server namespace");
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("ss-server"), {"-s", serverAddress, "-p", QString::number(nodePort), "-k",
                                             "secret", "-m", "aes-256-gcm", "-u"});
    // The result is kept and not acted upon yet: the thread has to be back in the client namespace
    // first, whether or not the program started.
    const bool started = node.waitForStarted(5000);
    if (!enterClient() || !started)
        return QStringLiteral("ss-server does not start");
    QTcpSocket probe;
    // A started program may not listen yet, so connections are tried until one is accepted. abort
    // resets the socket after a failed attempt, and each attempt waits 200 ms at most.
    if (!waitUntil([&] {
            probe.abort();
            probe.connectToHost(QHostAddress(serverAddress), nodePort);
            return probe.waitForConnected(200);
        }))
        return QStringLiteral("the node does not listen");
    return {};
}

} // namespace kerravo::test

// ---- the programs of a run --------------------------------------------------

#include "core/core_service.h"
#include "core/helper_client.h"
#include "dns_peers.h"

#include <QRegularExpression>

namespace kerravo::test {

using json = nlohmann::json;

// What a run owns. Members are destroyed in reverse order, so the event list would go before the
// core that still writes to it; the destructor of TunRun therefore drops the core explicitly
// first.
struct TunRun::Parts {
    QTemporaryDir work;
    UserStage stage;
    QStringList helperCommand;
    // Read when the run is constructed, before start points the variable at its own folders.
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    Dnsmasq upstream;
    QProcess node, helper;
    quint16 helperPort = 0;
    std::unique_ptr<CoreService> core;
    std::vector<CoreEvent> events;
};

TunRun::TunRun(TunWorld &world, Options options)
    : world_(world), options_(options), parts_(std::make_unique<Parts>()) {}

// The core is shut down first, while the helper that may be its parent still runs; then helper and
// node are killed if they have not ended. It also works after a start that failed early, when
// there is no core yet.
TunRun::~TunRun() {
    if (parts_->core)
        runTask(parts_->core->destroy());
    parts_->core.reset();
    for (QProcess *p : {&parts_->helper, &parts_->node})
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    // A null array means that the variable was not set, which differs from being set to nothing,
    // so it is removed again and not left empty.
    if (parts_->savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", parts_->savedConfigHome);
}

// Brings up a whole run and returns an empty string once the device is up, else the first step
// that failed. Later steps depend on earlier ones: the port of the DNS server goes into the
// profile, and the helper's port into the client's options. Whatever was started before a failure
// is left to the destructor.
QString TunRun::start() {
    Parts &p = *parts_;
    if (const QString failed = world_.startNode(p.node); !failed.isEmpty())
        return failed;
    std::map<QString, QString> names = options_.names;
    // insert keeps entries that are already there, so a test that names direct.test or node.test
    // itself gets its own address.
    names.insert({{"direct.test", TunWorld::serverAddress}, {"node.test", TunWorld::otherServerAddress}});
    if (!p.upstream.start(names))
        return QStringLiteral("dnsmasq does not start");

    // The helper and the client find the token in the same fresh folder.
    qputenv("XDG_CONFIG_HOME", p.work.filePath("config").toLocal8Bit());
    QString home = p.work.filePath("home");
    QDir().mkpath(home);
    QString corePath = binDir() + "/KerravoCore";
    if (options_.staleRouting) {
        // What a core killed before this helper ran may have left.
        for (const QStringList &step : QList<QStringList>{
                 {"-4", "route", "replace", "default", "dev", "lo", "table", "2085"},
                 {"-6", "route", "replace", "default", "dev", "lo", "table", "2085"},
                 {"-4", "rule", "add", "priority", "8991", "not", "fwmark", "0x2085", "lookup", "2085"},
                 {"-6", "rule", "add", "priority", "8991", "not", "fwmark", "0x2085", "lookup", "2085"}})
            world_.ipInClient(step);
        // Makes sure that the rules and routes are really there; otherwise finding them gone after
        // the helper's start would prove nothing. No "device" is expected, as the routes lead to
        // the loopback link.
        if (world_.tunLeftovers(QString::fromLatin1(device)) !=
            QStringList{"rule", "routes", "rule6", "routes6"})
            return QStringLiteral("the stale routing was not planted");
    }
    // Three ways to run the core: as the client's own child, through the copy installed for a
    // user, or through a helper started from the build folder as root.
    if (options_.withoutHelper) {
        // Nothing of the helper: the client starts the core as its own child.
    } else if (options_.helperAsUser) {
        // What the client's elevated installation step runs.
        const LocalUser user = installingUser();
        QByteArray output;
        if (!run({binDir() + "/KerravoHelperService", "--install-system=" + systemDir(),
                  "--user=" + QString::number(user.uid), "--core", binDir() + "/KerravoCore"},
                 &output))
            return QStringLiteral("the installation for all users failed: ") + QString::fromLocal8Bit(output);
        // The user's own folders, and the client's core where the user may
        // read it (the helper starts its copy of the same file).
        const QString config = p.stage.userFolder("config", user.uid, user.gid);
        home = p.stage.userFolder("home", user.uid, user.gid);
        corePath = p.stage.stage("KerravoCore");
        if (config.isEmpty() || home.isEmpty() || corePath.isEmpty())
            return QStringLiteral("cannot stage the user's folders in %1").arg(p.stage.path());
        // Replaces the folder set above, which root made, by one that belongs to the user, so that
        // the helper can write its token there. It must come before the environment is copied for
        // the helper below.
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        // Desktop systems let every user open /dev/net/tun (creating a device
        // still needs the right); a machine that keeps it root's gets such a
        // node in the helper's own mount namespace only.
        const QString node = p.work.filePath("tun");
        if (!run({"mknod", "-m", "666", node, "c", "10", "200"}, &output))
            return QStringLiteral("cannot make a TUN node: ") + QString::fromLocal8Bit(output);
        // The word "sh" after the script becomes $0 and the node $1; shift drops the node, so "$@"
        // is the switch of user followed by the helper. Mounting needs root and therefore comes
        // before that switch. exec replaces the shell instead of leaving it as a parent, so the
        // process id that QProcess knows becomes the helper's, which helperPid and the kill at the
        // end rely on.
        p.helperCommand = QStringList{"unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "sh",
                                      "-c",
                                      "mount --bind \"$1\" /dev/net/tun && shift && exec \"$@\"",
                                      "sh",
                                      node} +
                          user.setpriv() + QStringList{systemDir() + "/KerravoHelperService", "--port", "0"};
        p.helper.setProgram(p.helperCommand.first());
        p.helper.setArguments(p.helperCommand.mid(1));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_CONFIG_HOME needs no line here: it is already in the environment copied above.
        env.insert(QStringLiteral("HOME"), home);
        p.helper.setProcessEnvironment(env);
    } else {
        p.helper.setProgram(binDir() + "/KerravoHelperService");
        p.helper.setArguments({"--port", "0", "--core", binDir() + "/KerravoCore"});
    }
    if (!options_.withoutHelper)
        p.helper.start();
    if (!options_.withoutHelper && !p.helper.waitForStarted(5000))
        return QStringLiteral("the helper does not start");
    static const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
    // Collects all output so far, because the line with the port may arrive in pieces.
    QByteArray out;
    if (!options_.withoutHelper && !waitUntil([&] {
            out += p.helper.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            p.helperPort = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
            return p.helperPort != 0;
        }))
        return QStringLiteral("the helper does not listen");
    // On a busy machine its first answer may take longer than the client's
    // limit, and the core would start as the client's child.
    if (!options_.withoutHelper && !waitUntil([&] {
            // A new client for each attempt, so that nothing of a failed attempt is carried into
            // the next.
            HelperClient helper(p.helperPort);
            return runTask(helper.ping(), 5000).value_or(false);
        }))
        return QStringLiteral("the helper does not answer");
    // Looked at before this run's core has any routing of its own, so whatever is found now must
    // be the planted one.
    if (options_.staleRouting && !world_.tunLeftovers(QString::fromLatin1(device)).isEmpty())
        return QStringLiteral("the helper's start left the stale routing: ") +
               world_.tunLeftovers(QString::fromLatin1(device)).join(QLatin1Char(' '));

    CoreServiceOptions options;
    // Stays 0 in a run without a helper.
    options.helperPort = p.helperPort;
    options.corePath = corePath;
    options.onEvent = [this](const CoreEvent &e) { parts_->events.push_back(e); };
    options.log = [](QtMsgType, const QString &) {};
    p.core = std::make_unique<CoreService>(options);
    // Success is an answer holding an empty string. An error text and a call that brought no
    // answer both fail the comparison.
    if (runTask(p.core->preload(), 15000) != std::optional<QString>(QString()))
        return QStringLiteral("the core does not start");
    // The client can fall back to starting the core itself. Without this check, a run meant to
    // test the helper could pass without using it.
    if (p.core->hasCoreProcess() != options_.withoutHelper)
        return QStringLiteral("the core does not run where it should (the helper's child or the client's)");
    // Wraps an object as JSON text inside a JSON string: {"version":10} is sent as
    // "{\"version\":10}".
    const auto text = [](const json &object) { return json(object.dump()); };
    if (call(ActionMethod::initClash, text({{"home-dir", home.toStdString()}, {"version", 10}})) !=
        json(true))
        return QStringLiteral("initClash failed");
    json config{
        {"mixed-port", 0},
        {"log-level", "info"},
        {"mode", "rule"},
        {"proxies",
         {{{"name", "node"},
           {"type", "ss"},
           {"server", TunWorld::serverAddress},
           {"port", TunWorld::nodePort},
           {"cipher", "aes-256-gcm"},
           {"password", "secret"},
           {"udp", true}}}},
        {"ipv6", options_.ipv6},
        {"rules",
         {"DST-PORT,8081,REJECT", "DST-PORT,9998,REJECT", "DOMAIN,direct.test,DIRECT",
          "IP-CIDR,10.201.0.3/32,node", "IP-CIDR6,fd03::2/128,DIRECT",
          QStringLiteral("IP-CIDR6,%1/64,DIRECT").arg(TunWorld::udpServerAddress6).toStdString(),
          "MATCH,REJECT"}},
        {"dns",
         {{"enable", true},
          {"enhanced-mode", "fake-ip"},
          {"fake-ip-range", "198.18.0.1/16"},
          {"fake-ip-filter", {"+.node.test"}},
          {"nameserver", {QStringLiteral("127.0.0.1:%1").arg(p.upstream.port()).toStdString()}}}},
        {"tun", {{"enable", true}, {"device", device}, {"auto-route", true}, {"dns-hijack", {"any:53"}}}}};
    // Left out when empty, so that the core's own default applies.
    if (!options_.stack.isEmpty())
        config["tun"]["stack"] = options_.stack.toStdString();
    // Comes last, so a test can change any part of the profile, including what was set just above.
    if (options_.configure)
        options_.configure(config);
    QFile file(home + "/config.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(config.dump())) < 0)
        return QStringLiteral("cannot write config.json");
    file.close();
    // Asked for before the profile is applied: the wait for the device below and mixedPort both
    // depend on log events, and lines from before this call may not be delivered.
    call(ActionMethod::startLog);
    if (call(ActionMethod::setupConfig, text({{"selected-map", json::object()}, {"test-url", ""}})) !=
        json(""))
        return QStringLiteral("setupConfig failed");
    if (call(ActionMethod::startListener) != json(true))
        return QStringLiteral("startListener failed");
    // The positive answer to startListener is not taken as proof that the device is up; the log
    // line is. It spells out the device's name, so it has to change together with the device
    // constant.
    if (!waitUntil([&] { return logged(QStringLiteral("tun: device KvTun0 up (auto-route)")); })) {
        QStringList said;
        for (const CoreEvent &e : parts_->events)
            if (e.type == CoreEventType::log)
                said << QString::fromStdString(e.data.value("Payload", ""));
        return QStringLiteral("the device did not come up; the core said: ") +
               said.join(QStringLiteral(" | "));
    }
    return {};
}

// Two layers can be empty: no result within 20 seconds, or a result without an answer. Both come
// back as nothing, so a caller comparing with an expected value fails in either case.
std::optional<json> TunRun::call(ActionMethod method, json data) {
    auto answer = runTask(parts_->core->invokeAction(method, std::move(data)), 20000);
    if (!answer || !*answer)
        return std::nullopt;
    return (*answer)->data;
}

// Searches all events since the start, not just new ones, so a line logged before the call counts
// as well. A test waiting for a second occurrence has to count with logLines.
bool TunRun::logged(const QString &text) const {
    for (const CoreEvent &e : parts_->events)
        if (e.type == CoreEventType::log &&
            QString::fromStdString(e.data.value("Payload", "")).contains(text))
            return true;
    return false;
}

bool TunRun::waitForLog(const QString &text, int limitMs) const {
    return waitUntil([&] { return logged(text); }, limitMs);
}

QStringList TunRun::logLines(const QString &part) const {
    QStringList lines;
    for (const CoreEvent &e : parts_->events)
        if (e.type == CoreEventType::log &&
            QString::fromStdString(e.data.value("Payload", "")).contains(part))
            lines << QString::fromStdString(e.data.value("Payload", ""));
    return lines;
}

// Returns copies, which stay as they are while further events come in.
std::vector<json> TunRun::requests() const {
    std::vector<json> rows;
    for (const CoreEvent &e : parts_->events)
        if (e.type == CoreEventType::request)
            rows.push_back(e.data);
    return rows;
}

QStringList TunRun::leftovers() {
    return world_.tunLeftovers(QString::fromLatin1(device));
}

UserStage &TunRun::stage() {
    return parts_->stage;
}

// The installation in start and the tests that run the installed helper both take the folder from
// here.
QString TunRun::systemDir() const {
    return parts_->stage.filePath(QStringLiteral("libexec/kerravo"));
}

// Empty unless the run was started with helperAsUser, as no other branch of start fills it in.
QStringList TunRun::helperCommand() const {
    return parts_->helperCommand;
}

quint16 TunRun::helperPort() const {
    return parts_->helperPort;
}

qint64 TunRun::helperPid() const {
    return parts_->helper.processId();
}

// If the client started the core, it knows the id. Otherwise the core is the helper's child and
// the kernel's list of children is read: "812 " gives 812, the first entry. The result is 0 when
// the list is empty or cannot be read, for example because the helper has ended.
qint64 TunRun::corePid() const {
    if (parts_->core && parts_->core->hasCoreProcess())
        return parts_->core->coreProcessId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helperPid()));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return children.readAll().trimmed().split(' ').value(0).toLongLong();
}

quint16 TunRun::mixedPort() const {
    static const QString prefix = QStringLiteral("mixed port listening at 127.0.0.1:");
    for (const CoreEvent &e : parts_->events) {
        const QString line = QString::fromStdString(e.data.value("Payload", ""));
        if (e.type == CoreEventType::log && line.startsWith(prefix))
            return static_cast<quint16>(line.mid(prefix.size()).toUInt());
    }
    return 0;
}

} // namespace kerravo::test
