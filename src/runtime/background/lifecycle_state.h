#pragma once

#include <QString>

namespace kerravo {

// The application lifecycle states the UI reports.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// "AppLifecycleState.resumed" and so on, the form the log lines use.
QString lifecycleStateText(AppLifecycleState state);

} // namespace kerravo
