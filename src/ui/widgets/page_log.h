#pragma once

// The one way pages log: a family's services carry a `log` hook, and a page
// state writes through it. An empty hook (the application's services leave it
// empty) is the application log (`AppLogger`, which keeps secrets out);
// tests set it to read the lines.

#include <QString>

#include <functional>

namespace kerravo {

using LogHook = std::function<void(const QString &line)>;

// The hook when set, else the application log.
void logThrough(const LogHook &hook, const QString &line);

} // namespace kerravo
