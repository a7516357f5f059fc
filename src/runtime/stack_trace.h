#pragma once

#include <QString>

namespace kerravo {

// The calling thread's stack as text, one frame a line (innermost first,
// this function left out).
QString currentStackTrace();

} // namespace kerravo
