#pragma once

// The one way the application writes a log line. Three channels:
// - consoleLine: a line of the start-up sequence ("[MAIN] …", "[APP_INIT] …",
//   "[HEADLESS] …") on standard output, also filed in the application log file
//   under its bracketed tag, so the log a user sends holds the start-up too
//   (lines given before the log file opens are written by its first flush);
// - debugLine: through Qt's message handler (the debug print hook) as qDebug,
//   qWarning or qCritical by `level`: the console, and, once GlobalLogger wraps
//   the hook, the application log file under its bracketed tag (a "❌"/"ERROR"
//   or "⚠️"/"WARNING" after the tag files it as an error or a warning);
// - appLine: the debug line "[APP] " + message and, while the application
//   controller exists, a record at `level` in the logs page's list (AppLogger's
//   sink).
// The log file, the console of the print hook and the list keep secrets out
// (redactSecrets). A part whose lines a test reads takes a LogHook (a family's
// services carry one); an empty hook is the application line.

#include "models/enums.h"

#include <QString>

#include <functional>

namespace kerravo {

void consoleLine(const QString &line);
void debugLine(const QString &line, LogLevel level = LogLevel::info);
void appLine(const QString &message, LogLevel level = LogLevel::info);

using LogHook = std::function<void(const QString &line)>;

// The hook when set, else appLine.
void logThrough(const LogHook &hook, const QString &line);

} // namespace kerravo
