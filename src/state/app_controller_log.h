#pragma once

// The controller's log lines, shared by its files and parts.

#include "runtime/app_logger.h"

#include <QString>

namespace kerravo {

inline void logWarning(const QString &text) {
    AppLogger::instance().log(text, QStringLiteral("warning"));
}

inline void logInfo(const QString &text) {
    AppLogger::instance().log(text);
}

} // namespace kerravo
