#include "runtime/app_logger.h"

#include "models/date_time.h"
#include "runtime/redact.h"

#include <QDebug>

namespace kerravo {

AppLogger &AppLogger::instance() {
    static AppLogger logger;
    return logger;
}

void AppLogger::log(const QString &message, const QString &level) {
    const QString line = QStringLiteral("[APP] ") + redactSecrets(message);
    qDebug().noquote() << line;
    if (!sink_)
        return;
    try {
        sink_(AppLogRecord{level, line, formatLogTime(localNow())});
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace kerravo
