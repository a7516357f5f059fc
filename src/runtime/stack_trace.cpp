/*
 * Renders the calling thread's stack as numbered text lines through glibc's backtrace functions;
 * without glibc the result is an empty string.
 */
#include "runtime/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <cstdlib>
#include <execinfo.h>
#endif

namespace kerravo {

QString currentStackTrace() {
#if defined(__GLIBC__)
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Starts at 1 to leave out this function's own frame, so the caller becomes #0.
    for (int i = 1; i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    // The strings share one allocation, so one free releases them all.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

} // namespace kerravo
