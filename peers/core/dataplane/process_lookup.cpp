#include "process_lookup.h"

#include "rule_index.h"

#include "tcp_socket_diag.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QNetworkInterface>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kerravo::corepeer {

namespace {
// The address of a table line's "HEX:PORT": each 32-bit word in the
// machine's own byte order, as the kernel prints it.
bool readEnd(const QByteArray &field, QHostAddress &address, quint16 &port) {
    const qsizetype colon = field.indexOf(':');
    if (colon < 0)
        return false;
    bool ok = false;
    port = static_cast<quint16>(field.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    const QByteArray hex = field.left(colon);
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16];
    for (qsizetype w = 0; w < hex.size() / 8; ++w) {
        const quint32 word = hex.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + w * 4, &word, 4);
    }
    if (hex.size() == 8) {
        quint32 v4 = 0;
        for (int i = 0; i < 4; ++i)
            v4 = v4 << 8 | bytes[i];
        address = QHostAddress(v4);
    } else {
        address = QHostAddress(bytes);
    }
    address = plainAddress(address);
    return true;
}

struct Socket {
    quint64 inode = 0;
    uint uid = 0;
};

// The socket bound to address:port; inode 0 when none is.
Socket socketOf(Network network, const QHostAddress &address, quint16 port) {
    const QHostAddress wanted = plainAddress(address);
    const char *const tables[2] = {network == Network::Tcp ? "/proc/net/tcp" : "/proc/net/udp",
                                   network == Network::Tcp ? "/proc/net/tcp6" : "/proc/net/udp6"};
    Socket unbound; // a datagram socket on every address of the port
    // Tables list every socket of the machine (those waiting out their close
    // too): a line is read further only when its local port is the one asked for.
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X ", port);
    for (const char *table : tables) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = file.readAll();
        qsizetype at = all.indexOf('\n') + 1; // past the heading
        while (at > 0 && at < all.size()) {
            qsizetype end = all.indexOf('\n', at);
            if (end < 0)
                end = all.size();
            const QByteArrayView line(all.constData() + at, end - at);
            at = end + 1;
            // "sl: local remote st ...": the local end is the second field.
            const qsizetype portAt = line.indexOf(QByteArrayView(portHex, 6));
            if (portAt < 0 || portAt > 50)
                continue;
            const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            QHostAddress local;
            quint16 localPort = 0;
            if (!readEnd(fields[1], local, localPort) || localPort != port)
                continue;
            // A listening socket is the other end, never a client.
            if (network == Network::Tcp && fields[3] == "0A")
                continue;
            const Socket socket{fields[9].toULongLong(), fields[7].toUInt()};
            if (socket.inode == 0)
                continue;
            if (local == wanted)
                return socket;
            if (network == Network::Udp &&
                (local.isEqual(QHostAddress::AnyIPv4) || local.isEqual(QHostAddress::AnyIPv6)))
                unbound = socket;
        }
    }
    // A socket on every address is the sender only when the datagram came
    // from this machine: a peer elsewhere may use the same port.
    if (unbound.inode != 0 && !wanted.isLoopback() && !QNetworkInterface::allAddresses().contains(wanted))
        return {};
    return unbound;
}

// The stream socket of that exact pair of ends, as the kernel's socket
// diagnostics know it. Nothing found: inode 0; nothing known: nullopt.
std::optional<Socket> diagnosedStream(const QHostAddress &local, quint16 port, const QHostAddress &peer,
                                      quint16 peerPort) {
    const std::optional<TcpSocketRecord> record = tcpSocketRecord(local, port, peer, peerPort);
    if (!record)
        return std::nullopt;
    return Socket{record->inode, record->user};
}

bool isNumber(const char *name) {
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Whether process `pid` (its folder under /proc) holds a descriptor on the socket.
bool holds(const char *pid, const char *wanted, std::size_t wantedSize) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
    DIR *fds = opendir(path);
    if (!fds)
        return false;
    bool found = false;
    while (const dirent *fd = readdir(fds)) {
        if (!isNumber(fd->d_name))
            continue;
        char link[128], target[64];
        std::snprintf(link, sizeof link, "%s/%s", path, fd->d_name);
        const ssize_t n = readlink(link, target, sizeof target);
        if (n == static_cast<ssize_t>(wantedSize) && std::memcmp(target, wanted, wantedSize) == 0) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// The programs that owned the last sockets asked about, newest first: a
// program that opens one connection mostly opens more.
class RecentOwners {
public:
    std::vector<long> list() const {
        const std::lock_guard lock(mutex_);
        return pids_;
    }
    void add(long pid) {
        const std::lock_guard lock(mutex_);
        std::erase(pids_, pid);
        pids_.insert(pids_.begin(), pid);
        if (pids_.size() > kept)
            pids_.pop_back();
    }

private:
    static constexpr std::size_t kept = 8;
    mutable std::mutex mutex_;
    std::vector<long> pids_;
};

RecentOwners &recentOwners() {
    static RecentOwners owners;
    return owners;
}

// The first process with a descriptor on that socket; 0 for none. Only the
// processes of the socket's user are searched (the table names it).
long ownerOf(const Socket &socket) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(socket.inode));
    const std::size_t wantedSize = std::strlen(wanted);
    for (const long pid : recentOwners().list()) {
        char name[32];
        std::snprintf(name, sizeof name, "%ld", pid);
        if (holds(name, wanted, wantedSize))
            return pid;
    }
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    long found = 0;
    while (const dirent *entry = readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%s", entry->d_name);
        struct stat info {};
        if (::stat(path, &info) != 0 || info.st_uid != socket.uid)
            continue;
        if (holds(entry->d_name, wanted, wantedSize)) {
            found = std::strtol(entry->d_name, nullptr, 10);
            break;
        }
    }
    closedir(proc);
    if (found)
        recentOwners().add(found);
    return found;
}

ProcessInfo describe(long pid) {
    ProcessInfo info;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
        info.path = QString::fromLocal8Bit(target, n);
        const QLatin1String deleted(" (deleted)");
        if (info.path.endsWith(deleted))
            info.path.chop(deleted.size());
        info.name = info.path.section(QLatin1Char('/'), -1);
        return info;
    }
    // Another user's program: its name is still readable.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        info.name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return info;
}
} // namespace

namespace {
// The stream socket of those two ends; an IPv4 one may also be an IPv6
// socket with mapped addresses. Nothing when the system cannot say.
std::optional<Socket> streamSocket(const QHostAddress &address, quint16 port, const QHostAddress &peer,
                                   quint16 peerPort) {
    const QHostAddress local = plainAddress(address), far = plainAddress(peer);
    std::optional<Socket> asked = diagnosedStream(local, port, far, peerPort);
    if (asked && asked->inode == 0 && local.protocol() == QAbstractSocket::IPv4Protocol)
        asked = diagnosedStream(QHostAddress(local.toIPv6Address()), port, QHostAddress(far.toIPv6Address()),
                                peerPort);
    return asked;
}
} // namespace

std::optional<ProcessInfo> socketOwner(Network network, const QHostAddress &address, quint16 port,
                                       const QHostAddress &peer, quint16 peerPort) {
    if (address.isNull() || port == 0)
        return std::nullopt;
    std::optional<Socket> asked;
    // Streams only: a datagram socket is found by its local end in its table.
    if (network == Network::Tcp && !peer.isNull() && peerPort != 0)
        asked = streamSocket(address, port, peer, peerPort);
    const Socket socket = asked ? *asked : socketOf(network, address, port);
    if (socket.inode == 0)
        return std::nullopt;
    const long pid = ownerOf(socket);
    if (pid <= 0)
        return std::nullopt;
    ProcessInfo info = describe(pid);
    if (info.name.isEmpty())
        return std::nullopt;
    info.uid = socket.uid;
    return info;
}

long streamOwner(const QHostAddress &address, quint16 port, const QHostAddress &peer, quint16 peerPort) {
    if (address.isNull() || port == 0 || peer.isNull() || peerPort == 0)
        return 0;
    const std::optional<Socket> socket = streamSocket(address, port, peer, peerPort);
    return socket && socket->inode != 0 ? ownerOf(*socket) : 0;
}

bool holdsListener(long pid, const QHostAddress &address, quint16 port) {
    if (pid <= 0 || address.isNull() || port == 0)
        return false;
    // Asked for a stream from nowhere, the system names the socket that
    // would take it: the listener.
    const bool v4 = plainAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
    const std::optional<Socket> socket =
        streamSocket(address, port, QHostAddress(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6), 0);
    if (!socket || socket->inode == 0)
        return false;
    char wanted[64], name[32];
    std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(socket->inode));
    std::snprintf(name, sizeof name, "%ld", pid);
    return holds(name, wanted, std::strlen(wanted));
}

ProcessInfo processInfo(long pid) {
    return pid > 0 ? describe(pid) : ProcessInfo();
}

} // namespace kerravo::corepeer
