#pragma once

// The platform services brought into the running application: the start-up's
// first steps, the controller's platform seams and the one exit path for
// termination signals.

#include "platform/network_recovery.h"
#include "state/app_controller.h"

#include <QStringList>

class QWindow;

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class QtWindowStateSource;

// Right after the application object exists: SIGTERM and SIGINT no longer
// end the process at once; they wait for the exit path (installExitPath),
// which runs them as soon as it is installed.
void holdTerminationSignals();

// Once, right after the application object exists and before anything else:
// takes the single-instance lock and then puts back a system proxy that a
// killed earlier run left pointing at its port. When another client already
// runs, it gets `arguments` and the exit code to end with comes back (0 once
// handed over, 1 when the running client did not take them).
std::optional<int> claimPlatform(const QStringList &arguments);

// The window run's step right after the lock: the client is the handler of
// its URL schemes again at every start, so a moved executable is found by the
// next link a browser opens.
void registerUrlSchemes();

// Brings the network recovery up: its quick recovery forgets the chosen
// panel address, and every panel client reports its connection failures to
// it (the core connection reports through the controller's seam). Resets
// beyond the client ask the user first. `base` carries what a test replaces
// (the command runner, the connectivity check, the clock).
void installNetworkRecovery(NetworkRecoveryOptions base = {});

// Whether the desktop's system proxy follows the proxy state: the window's
// run sets it; the headless run leaves it as it is (and still clears what an
// earlier run left at exit).
enum class DesktopProxy { follow, leave };

// The controller's platform seams from the platform services, for the window
// and the headless run alike: the system proxy follows the proxy state (as
// `desktop` says) and is cleared at exit, start with the session follows its
// setting, the core link's failures go to the network recovery, and TUN asks
// the helper service for the core's rights.
PlatformSeams platformSeams(DesktopProxy desktop);

// Opens the platform's secret store and makes it the process-wide one, so
// sealed settings (profile addresses, the WebDAV password) open when the
// stored configuration is read next; without one they stay sealed.
QCoro::Task<> openSecretStore();

// The main window's state for the background managers (WindowStateSource),
// installed before the interface loads: a page built while it loads asks it
// at once, and its answer waits until the window is attached.
QtWindowStateSource &prepareWindowSource();
void attachWindow(QWindow *window);

// The controller's exit steps after the system proxy is off.
struct ExitSteps {
    std::function<QCoro::Task<>()> save;
    std::function<QCoro::Task<>()> stopCore;
};

// SIGTERM and SIGINT end the process through the exit manager's signal pipe
// alone: the system proxy off first, then `steps`, then exit code 0.
void installExitPath(ExitSteps steps);

// Right before the entry runs the application's event loop, which the exit
// path then leaves; an exit that ends earlier ends the process itself.
void enterEventLoop();

} // namespace kerravo
