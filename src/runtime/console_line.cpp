/*
 * Flushes each line before handing it to the logger, so it is already out should the process stop
 * there.
 */
#include "runtime/console_line.h"

#include "runtime/global_logger.h"

#include <cstdio>

namespace kerravo {

void consoleLine(const QString &line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    GlobalLogger::instance().routeLine(line);
}

} // namespace kerravo
