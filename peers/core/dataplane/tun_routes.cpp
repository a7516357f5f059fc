#include "tun_routes.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kerravo::tunroutes {

namespace {
QString ipProgram() {
    // It may run with the network administration right: only the system's own.
    static const QString found = [] {
        for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (QFileInfo(QLatin1String(path)).isExecutable())
                return QString::fromLatin1(path);
        return QString();
    }();
    return found;
}
constexpr int ipLimitMs = 5000;
} // namespace

quint32 routeTableFor(uid_t user) {
    return user == 0 ? rootRouteTable : userRouteTables + quint32(user % 100000000u);
}

quint32 routeTable() {
    return routeTableFor(::getuid());
}

std::atomic<quint32> &ownSocketMark() {
    static std::atomic<quint32> mark{0};
    return mark;
}

QString runIp(const QStringList &arguments) {
    const QString program = ipProgram();
    if (program.isEmpty())
        return QStringLiteral("the system's \"ip\" program is not installed");
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(ipLimitMs)) {
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("ip %1: no answer").arg(arguments.join(QLatin1Char(' ')));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ip %1: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()).trimmed());
    return {};
}

QList<QStringList> rules() {
    const QString mark = QStringLiteral("0x%1").arg(socketMark, 0, 16), table = QString::number(routeTable());
    const uid_t user = ::getuid();
    if (user == 0)
        return {{QStringLiteral("priority"), QString::number(rulePriority), QStringLiteral("not"),
                 QStringLiteral("fwmark"), mark, QStringLiteral("lookup"), table}};
    const QString range = QStringLiteral("%1-%1").arg(user);
    return {{QStringLiteral("priority"), QString::number(userOwnSocketsPriority), QStringLiteral("fwmark"),
             mark, QStringLiteral("uidrange"), range, QStringLiteral("lookup"), QStringLiteral("main")},
            {QStringLiteral("priority"), QString::number(userRulePriority), QStringLiteral("uidrange"), range,
             QStringLiteral("lookup"), table}};
}

bool isDeviceName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString install(const QString &device, const QStringList &prefixes, bool ipv6) {
    if (!isDeviceName(device))
        return QStringLiteral("\"%1\" is not a device name").arg(device);
    remove();
    const QString table = QString::number(routeTable());
    static const QRegularExpression prefix4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}/[0-9]{1,2}$"));
    static const QRegularExpression prefix6(QStringLiteral("^[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*/[0-9]{1,3}$"));
    // Without prefixes both families go into the device: IPv6 the device does
    // not carry is refused there, never sent around it.
    QList<QPair<QString, QString>> targets; // family, destination
    if (prefixes.isEmpty())
        targets = {{QStringLiteral("-4"), QStringLiteral("default")},
                   {QStringLiteral("-6"), QStringLiteral("default")}};
    for (const QString &target : prefixes) {
        if (prefix4.match(target).hasMatch())
            targets.append({QStringLiteral("-4"), target});
        else if (prefix6.match(target).hasMatch())
            targets.append({QStringLiteral("-6"), target});
    }
    for (const auto &[family, target] : targets) {
        if (!ipv6 && family == QLatin1String("-6"))
            continue;
        if (QString error = runIp({family, QStringLiteral("route"), QStringLiteral("replace"), target,
                                   QStringLiteral("dev"), device, QStringLiteral("table"), table});
            !error.isEmpty()) {
            remove();
            return error;
        }
    }
    for (const char *family : {"-4", "-6"}) {
        if (!ipv6 && QLatin1String(family) == QLatin1String("-6"))
            continue;
        for (const QStringList &rule : rules()) {
            if (QString error = runIp(
                    QStringList{QLatin1String(family), QStringLiteral("rule"), QStringLiteral("add")} + rule);
                !error.isEmpty()) {
                remove();
                return error;
            }
        }
    }
    return {};
}

void remove() {
    // The rules this process adds, in each family; a few more turns clear
    // what an older run left.
    for (const char *family : {"-4", "-6"}) {
        for (const QStringList &rule : rules())
            for (int i = 0; i < 8; ++i)
                if (!runIp(QStringList{QLatin1String(family), QStringLiteral("rule"), QStringLiteral("del")} +
                           rule)
                         .isEmpty())
                    break;
        runIp({QLatin1String(family), QStringLiteral("route"), QStringLiteral("flush"),
               QStringLiteral("table"), QString::number(routeTable())});
    }
}

int startGuard() {
    const QString program = ipProgram();
    if (program.isEmpty())
        return -1;
    // A shell that waits on the pipe: a line comes when this process removed
    // the routing itself; the pipe's end alone means it went without.
    // The rules' words are this program's own (numbers and keywords), never
    // outside input.
    QByteArray script = "read -r said <&3 && exit 0\n"
                        "for family in -4 -6; do\n";
    for (const QStringList &rule : rules())
        script += "  turns=0\n"
                  "  while [ $turns -lt 8 ] && \"$0\" $family rule del " +
                  rule.join(QLatin1Char(' ')).toLatin1() + " 2>/dev/null; do turns=$((turns + 1)); done\n";
    script += "  \"$0\" $family route flush table " + QByteArray::number(routeTable()) +
              " 2>/dev/null\n"
              "done\n";
    // Everything the guard runs is prepared here: after fork it may only make
    // calls that are safe in the child of a process with threads.
    QByteArray shell = "/bin/sh", dashC = "-c", text = script, ip = QFile::encodeName(program);
    char *argv[] = {shell.data(), dashC.data(), text.data(), ip.data(), nullptr};
    char *const noEnvironment[] = {nullptr};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    if (first == 0) {
        // The middle child leaves at once, so the guard belongs to no one here.
        if (::fork() != 0)
            ::_exit(0);
        // The pipe as descriptor 3, kept over exec; then nothing else on 0 to 2.
        if (ends[0] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(ends[0], 3);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        // Nothing of the process stays open in the guard: the device among
        // them, which must go when the process goes.
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        ::execve(argv[0], argv, noEnvironment);
        ::_exit(127);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[1];
}

void dismissGuard(int handle) {
    if (handle < 0)
        return;
    (void)::write(handle, "done\n", 5);
    ::close(handle);
}

} // namespace kerravo::tunroutes
