#pragma once

// The controller's warnings, shared by its files.

#include "runtime/app_logger.h"

#include <QString>

namespace kerravo {

inline void logWarning(const QString &text) {
    AppLogger::instance().log(text, QStringLiteral("warning"));
}

} // namespace kerravo
