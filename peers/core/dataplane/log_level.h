#pragma once

// The core's log levels are the client's (one name table for both ends of
// the link): debug, info, warning, error, lowest first, and silent, which no
// line has and which as a log level asks for none.

#include "models/enums.h"
#include "models/settings_json.h"

#include <QString>

#include <functional>
#include <optional>

namespace kerravo::corepeer {

// The level's name as the configuration, the controller and the core link write it.
inline QString logLevelName(LogLevel level) {
    return enumName(level);
}
// The level a name (in any case) stands for; nothing for an unknown name.
inline std::optional<LogLevel> logLevelFromName(const QString &name) {
    return enumFromName<LogLevel>(name.toLower().toStdString());
}

// Where a part of the core sends its lines.
using LogSink = std::function<void(LogLevel level, const QString &text)>;

} // namespace kerravo::corepeer
