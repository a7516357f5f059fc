/*
 * Sends a line to the given hook or, without one, to `AppLogger`.
 */
#include "ui/widgets/page_log.h"

#include "runtime/app_logger.h"

namespace kerravo {

void logThrough(const LogHook &hook, const QString &line) {
    if (hook)
        hook(line);
    else
        AppLogger::instance().log(line);
}

} // namespace kerravo
