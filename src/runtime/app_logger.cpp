#include "runtime/app_logger.h"

#include "runtime/clock.h"
#include "runtime/local_time_text.h"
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
        sink_(AppLogRecord{level, line,
                           localTimeText(Clock::instance().nowUs(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace kerravo
