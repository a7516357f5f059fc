#include "tun_world.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kerravo::test {

namespace {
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

bool TinyWebServer::listen(quint16 port) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                const QString path = QString::fromLatin1(head.split(' ').value(1));
                requests.append({path, socket->peerAddress()});
                QByteArray body;
                if (path.startsWith(QLatin1String("/big/")))
                    body = QByteArray(path.mid(5).toLongLong(), 'x');
                else
                    body = "hello " + path.toLatin1();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n");
                socket->write(body);
                socket->disconnectFromHost();
            });
        }
    });
    return server_.listen(QHostAddress::AnyIPv4, port);
}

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
    const QString tag = QString::number(getpid());
    client_ = QStringLiteral("kvtun%1c").arg(tag);
    server_ = QStringLiteral("kvtun%1s").arg(tag);
    hostNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

TunWorld::~TunWorld() {
    enterHost();
    if (made_) {
        run({"ip", "netns", "del", client_});
        run({"ip", "netns", "del", server_});
        QDir(QStringLiteral("/etc/netns/") + client_).removeRecursively();
    }
    if (hostNs_ >= 0)
        ::close(hostNs_);
}

QString TunWorld::setUp() {
    if (hostNs_ < 0)
        return QStringLiteral("cannot open this thread's network namespace");
    made_ = true;
    const QString a = QStringLiteral("kvc%1").arg(getpid()), b = QStringLiteral("kvs%1").arg(getpid());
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
        {"ip", "-n", client_, "link", "set", a, "up"},
        {"ip", "-n", server_, "link", "set", b, "up"},
    };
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
    if (!enterServer() || !web_.listen(webPort))
        return QStringLiteral("the web server cannot listen in the server namespace");
    if (!enterClient())
        return QStringLiteral("cannot enter the client namespace");
    return {};
}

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
bool TunWorld::enterHost() {
    return hostNs_ >= 0 && setns(hostNs_, CLONE_NEWNET) == 0;
}

std::optional<QByteArray> TunWorld::runInClient(const QStringList &command, int limitMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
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

QString TunWorld::ipInClient(const QStringList &arguments) {
    QByteArray output;
    run(QStringList{"ip", "-n", client_} + arguments, &output);
    return QString::fromLocal8Bit(output).trimmed();
}

} // namespace kerravo::test
