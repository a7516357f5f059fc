/*
 * Routes log lines down three channels that build on one another: a line without a hook becomes an
 * application line, which goes through Qt's message handler and then to AppLogger, while a console
 * line goes straight to standard output and GlobalLogger.
 */
#include "runtime/log.h"

#include "models/date_time.h"
#include "runtime/app_logger.h"
#include "runtime/global_logger.h"
#include "runtime/redact.h"

#include <QDebug>

#include <cstdio>

namespace kerravo {

void consoleLine(const QString &line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    GlobalLogger::instance().routeLine(line);
}

void debugLine(const QString &line, LogLevel level) {
    switch (level) {
    case LogLevel::warning:
        qWarning().noquote() << line;
        break;
    case LogLevel::error:
        qCritical().noquote() << line;
        break;
    case LogLevel::debug:
    case LogLevel::info:
    case LogLevel::silent:
        qDebug().noquote() << line;
        break;
    }
}

void appLine(const QString &message, LogLevel level) {
    // Masked once, ahead of both uses, so the debug line and the record carry the same text.
    const QString line = QStringLiteral("[APP] ") + redactSecrets(message);
    debugLine(line, level);
    AppLogger::instance().deliver(AppLogRecord{enumName(level), line, formatLogTime(localNow())});
}

void logThrough(const LogHook &hook, const QString &line) {
    if (hook)
        hook(line);
    else
        appLine(line);
}

} // namespace kerravo
