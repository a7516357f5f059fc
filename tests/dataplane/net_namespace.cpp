/*
 * Gives a test a network namespace of its own by running the ip and nft programs and by moving the
 * calling thread with setns. setUp() makes and enters the namespace and has to come first, because
 * a started program lives in the namespace of the thread that starts it. run() depends on that,
 * and setRules() and sinkAddress() do their work through run(). The destructor takes the thread
 * back and deletes the namespace.
 */
#include "net_namespace.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kerravo::test {

namespace {
// True only for a normal exit with code 0 within 20 seconds; a program that cannot be started
// gives false too, as the wait for its end fails.
bool runQuietly(const QStringList &command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
} // namespace

QString NetNamespace::unavailable() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root for network namespaces");
    for (const char *program : {"ip", "nft", "setpriv", "curl", "ss"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
    return {};
}

NetNamespace::NetNamespace(const QString &tag)
    : name_(QStringLiteral("kvl-%1-%2").arg(tag).arg(QCoreApplication::applicationPid())) {}

NetNamespace::~NetNamespace() {
    // Still -1 when setUp() never opened it. The thread goes back before the deletion, since a
    // namespace lives on while a thread is inside it.
    if (hostNs_ >= 0) {
        ::setns(hostNs_, CLONE_NEWNET);
        ::close(hostNs_);
    }
    if (made_)
        runQuietly({"ip", "netns", "del", name_});
}

QString NetNamespace::setUp() {
    // A namespace of that name left by an earlier run of this process id.
    runQuietly({"ip", "netns", "del", name_});
    if (!runQuietly({"ip", "netns", "add", name_}))
        return QStringLiteral("ip netns add %1 failed").arg(name_);
    // Set right after the add, so the destructor deletes the namespace even when a later step here
    // fails.
    made_ = true;
    if (!runQuietly({"ip", "-n", name_, "link", "set", "lo", "up"}))
        return QStringLiteral("cannot bring up the loopback of %1").arg(name_);
    // Opened before entering, as afterwards this path would lead to the new namespace. It names
    // the thread, not the process, because setns moves only the calling thread.
    hostNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd =
        ::open(QFile::encodeName(QStringLiteral("/run/netns/") + name_).constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = hostNs_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    return entered ? QString() : QStringLiteral("cannot enter %1").arg(name_);
}

std::optional<QByteArray> NetNamespace::run(const QStringList &command, bool asNobody, int limitMs,
                                            QByteArray input) {
    QStringList full = command;
    if (asNobody)
        full = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    QProcess process;
    // Started from this thread: the program lives in the namespace.
    process.start(full.first(), full.mid(1));
    if (!process.waitForStarted(10000))
        return std::nullopt;
    if (!input.isEmpty())
        process.write(input);
    // A program that reads its input to the end, such as "nft -f -", would otherwise wait for more
    // until the limit.
    process.closeWriteChannel();
    // The test's own servers answer the program meanwhile: the events go on.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        // Killed and then waited for, so that the QProcess is not destroyed with its program still
        // running.
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QString NetNamespace::sinkAddress(const QString &address) {
    // A bridge with no ports swallows what is sent to it; a fixed neighbour
    // entry spares the look-up that would fail the connect early.
    const QString prefix = address.section(QLatin1Char('.'), 0, 2);
    const QStringList steps[] = {
        {"ip", "link", "add", "kvsink", "type", "bridge"},
        {"ip", "link", "set", "kvsink", "up"},
        {"ip", "addr", "add", prefix + QStringLiteral(".1/24"), "dev", "kvsink"},
        {"ip", "neigh", "replace", address, "lladdr", "02:00:00:00:00:09", "dev", "kvsink", "nud",
         "permanent"},
    };
    for (const QStringList &step : steps)
        if (!run(step))
            return QStringLiteral("%1 failed").arg(step.join(QLatin1Char(' ')));
    return {};
}

// The flush comes first, so the new rules never add to earlier ones and an empty `ruleset` leaves
// none. When nft refuses the new rules, the old ones are already gone.
QString NetNamespace::setRules(const QByteArray &ruleset) {
    if (!run({"nft", "flush", "ruleset"}))
        return QStringLiteral("nft flush ruleset failed");
    if (!ruleset.isEmpty() && !run({"nft", "-f", "-"}, false, 20000, ruleset))
        return QStringLiteral("nft refused the rules:\n%1").arg(QString::fromUtf8(ruleset));
    return {};
}

} // namespace kerravo::test
