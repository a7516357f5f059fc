#include "runtime/app_logger.h"

namespace kerravo {

AppLogger &AppLogger::instance() {
    static AppLogger logger;
    return logger;
}

void AppLogger::deliver(const AppLogRecord &record) {
    if (!sink_)
        return;
    try {
        sink_(record);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace kerravo
