/*
 * Starts reference servers as child processes, finds out when they listen, and makes the
 * certificate for those that use TLS. The start picks a random port, lets the caller's function
 * write the configuration, launches the program and then matches the listening sockets in /proc
 * against the sockets that process holds open. A program that exits before listening is tried
 * again with another port. A ReferenceServer holds at most one process, which stop or the
 * destructor ends.
 */
#include "protocol_peers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <QSet>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kerravo::test {

namespace {
// Socket inodes of the process's descriptors ("socket:[123]" links).
QSet<QString> socketInodes(qint64 pid) {
    QSet<QString> out;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &entry : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        char buffer[256];
        const QByteArray path = fds.filePath(entry).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            continue;
        const QString link = QString::fromLocal8Bit(buffer, int(n));
        // For the link "socket:[123]", mid(8) leaves "123]" and chopped(1) leaves "123", the form
        // of the inode column in /proc/net/tcp.
        if (link.startsWith(QLatin1String("socket:[")))
            out.insert(link.mid(8).chopped(1));
    }
    return out;
}
} // namespace

bool processListensOn(qint64 pid, quint16 port) {
    const QSet<QString> inodes = socketInodes(pid);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first line holds the column titles.
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> cols = file.readLine().simplified().split(' ');
            if (cols.size() < 10 || cols[3] != "0A") // LISTEN
                continue;
            // The address column is hex, as in 0100007F:1F90: the part after the colon, 0x1F90, is
            // port 8080. A matching port is not enough, since another process may hold it; the
            // inode in column 9 ties the socket to pid.
            const quint16 local = static_cast<quint16>(cols[1].split(':').value(1).toUInt(nullptr, 16));
            if (local == port && inodes.contains(QString::fromLatin1(cols[9])))
                return true;
        }
    }
    return false;
}

ReferenceServer::~ReferenceServer() {
    stop();
}

bool ReferenceServer::start(const QString &program, const Configure &configure) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || !dir_.isValid())
        return false;
    // Up to 20 ports from 20000 to 59999. A program that cannot be launched ends the search at
    // once, as another port would not help.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 60000));
        const QStringList arguments = configure(port, dir_.path());
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with the test program, however that ends.
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_->start(path, arguments);
        if (!process_->waitForStarted(5000))
            return false;
        // Waiting on the process itself: it either binds or ends.
        for (int wait = 0; wait < 100; ++wait) {
            if (processListensOn(process_->processId(), port)) {
                port_ = port;
                return true;
            }
            // waitForFinished doubles as the pause between checks: 100 rounds of 50 ms give the
            // server about 5 seconds to listen, and an early exit moves on to the next port.
            if (process_->waitForFinished(50))
                break;
        }
        stop();
    }
    return false;
}

void ReferenceServer::stop() {
    // port_ is left alone, so port() still names the last port after a stop.
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

QByteArray ReferenceServer::output() {
    return process_ ? process_->readAll() : QByteArray();
}

Certificate makeCertificate(const QString &dir) {
    Certificate out{dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem")};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), out.key, QStringLiteral("-out"), out.cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    return out;
}

bool havePrograms(const QStringList &programs) {
    for (const QString &program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
            return false;
    return true;
}

} // namespace kerravo::test
