#include "tun_routes.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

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
    const QString mark = QStringLiteral("0x%1").arg(socketMark, 0, 16), table = QString::number(routeTable);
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

QString install(const QString &device, const QStringList &prefixes) {
    if (!isDeviceName(device))
        return QStringLiteral("\"%1\" is not a device name").arg(device);
    remove();
    const QString table = QString::number(routeTable);
    const QStringList targets = prefixes.isEmpty() ? QStringList{QStringLiteral("default")} : prefixes;
    for (const QString &target : targets) {
        static const QRegularExpression prefix(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}/[0-9]{1,2}$"));
        if (target != QLatin1String("default") && !prefix.match(target).hasMatch())
            continue; // the stack carries IPv4 only
        if (QString error = runIp({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("replace"),
                                   target, QStringLiteral("dev"), device, QStringLiteral("table"), table});
            !error.isEmpty()) {
            remove();
            return error;
        }
    }
    for (const QStringList &rule : rules()) {
        if (QString error = runIp(
                QStringList{QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("add")} + rule);
            !error.isEmpty()) {
            remove();
            return error;
        }
    }
    return {};
}

void remove() {
    // The rules the core adds; a few more turns clear what an older run left.
    for (const QStringList &rule : rules())
        for (int i = 0; i < 8; ++i)
            if (!runIp(QStringList{QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del")} +
                       rule)
                     .isEmpty())
                break;
    runIp({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("flush"), QStringLiteral("table"),
           QString::number(routeTable)});
}

} // namespace kerravo::tunroutes
