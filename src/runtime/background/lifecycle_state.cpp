/*
 * Turns each lifecycle state into the fixed text used in log lines, with no state of its own.
 */
#include "runtime/background/lifecycle_state.h"

namespace kerravo {

QString lifecycleStateText(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::detached:
        return QStringLiteral("AppLifecycleState.detached");
    case AppLifecycleState::resumed:
        return QStringLiteral("AppLifecycleState.resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("AppLifecycleState.inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("AppLifecycleState.hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("AppLifecycleState.paused");
    }
    // Only a value outside the enumerators gets here, and it yields a null string.
    return {};
}

} // namespace kerravo
