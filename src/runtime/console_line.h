#pragma once

#include <QString>

namespace kerravo {

// A line of the start-up sequence ("[MAIN] …", "[APP_INIT] …", "[HEADLESS] …"):
// printed on standard output and filed in the application log under its
// bracketed tag, so the log a user sends holds the start-up too. Lines given
// before the log file opens are written by its first flush.
void consoleLine(const QString &line);

} // namespace kerravo
