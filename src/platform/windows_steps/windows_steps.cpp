/*
 * Composes the client's Windows commands and registry values as plain data; nothing here runs or
 * writes them. serviceModeSteps returns its steps in the order they have to run, and commandLine
 * joins arguments into one string that a program splitting it by the usual Windows rules gets back
 * as the same list.
 */
#include "platform/windows_steps/windows_steps.h"

#include <QRegularExpression>

namespace kerravo::windows {

namespace {
// An empty argument comes out as a pair of quotes, since otherwise it would vanish from the line.
// One without blanks or quotes, such as C:\x, stays as it is.
QString quoted(const QString &argument) {
    // The rules of CommandLineToArgvW: backslashes are literal unless they
    // precede a double quote; then they are doubled and the quote escaped.
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \\t\\n\\v\"]"))))
        return argument;
    QString out = QStringLiteral("\"");
    // Backslashes are counted and held back until the next character shows whether they must be
    // doubled.
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // One backslash before a quote gives 1 * 2 + 1 = 3: two stand for the backslash, the
            // third escapes the quote.
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}
} // namespace

QString commandLine(const QStringList &arguments) {
    QStringList parts;
    for (const auto &a : arguments)
        parts << quoted(a);
    return parts.join(QLatin1Char(' '));
}

bool runasSucceeded(qint64 code) {
    // ShellExecute reports success with a value above 32; 32 itself is still an error.
    return code > 32;
}

Step serviceQueryStep() {
    return {QStringLiteral("sc"), {QStringLiteral("query"), QLatin1String(serviceName)}, false};
}

Step processListStep() {
    return {QStringLiteral("tasklist"),
            {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + QLatin1String(imageName)},
            false};
}

Step directStartStep(const QString &helperPath) {
    return {helperPath, {}, true};
}

// For a status of presence the old process is ended and the old service deleted first, because sc
// create fails while a service of that name exists. That makes four steps, otherwise two.
QList<Step> serviceModeSteps(HelperServiceStatus firstStatus, const QString &helperPath) {
    QList<Step> steps;
    if (firstStatus == HelperServiceStatus::presence) {
        steps << Step{QStringLiteral("taskkill"),
                      {QStringLiteral("/F"), QStringLiteral("/IM"), QLatin1String(imageName)},
                      true};
        steps << Step{QStringLiteral("sc"), {QStringLiteral("delete"), QLatin1String(serviceName)}, true};
    }
    // sc reads "binPath=" and its value as two arguments; the value holds the
    // path in quotes, so a path with blanks stays one image path.
    steps << Step{QStringLiteral("sc"),
                  {QStringLiteral("create"), QLatin1String(serviceName), QStringLiteral("binPath="),
                   QLatin1Char('"') + helperPath + QLatin1Char('"'), QStringLiteral("start="),
                   QStringLiteral("auto")},
                  true};
    // Comes after create, as the automatic start only takes effect at the next boot.
    steps << Step{QStringLiteral("sc"), {QStringLiteral("start"), QLatin1String(serviceName)}, true};
    return steps;
}

QList<RegistryWrite> urlSchemeWrites(const QString &scheme, const QString &executable) {
    const QString key = QStringLiteral("Software\\Classes\\") + scheme;
    // The presence of the "URL Protocol" value marks the key as a URL scheme. In the command
    // Windows puts the link in place of %1, and the quotes keep path and link one argument each.
    return {{key, QStringLiteral("URL Protocol"), QString()},
            {key + QStringLiteral("\\shell\\open\\command"), QString(),
             QLatin1Char('"') + executable + QStringLiteral("\" \"%1\"")}};
}

RegistryWrite autoLaunchWrite(const QString &executable) {
    return {QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"), QStringLiteral("Kerravo"),
            QLatin1Char('"') + executable + QLatin1Char('"')};
}

QList<NetworkCommand> networkCommands() {
    return {
        {QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}, false, NetworkCommand::Stage::cache},
        {QStringLiteral("arp"),
         {QStringLiteral("-d"), QStringLiteral("*")},
         true,
         NetworkCommand::Stage::cache},
        {QStringLiteral("netsh"),
         {QStringLiteral("winsock"), QStringLiteral("reset"), QStringLiteral("catalog")},
         true,
         NetworkCommand::Stage::reset},
    };
}

} // namespace kerravo::windows
