#pragma once

// What the running window's application reacts to besides its pages: the
// "[APP] " lines into the logs page's list, a change of the machine's
// connectivity, and the application's life cycle on the desktop.

#include "runtime/background/desktop_lifecycle_handler.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/shell/local_ip.h"

#include <QMetaObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace kerravo {

class AppController;
class ProviderContainer;

struct RunningParts {
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;
    // The core's closeConnections.
    std::function<void()> closeConnections;
    // The sign-in's own reused panel address is forgotten too (AuthService::resetBaseUrl).
    std::function<void()> resetSignInAddress;
    // The machine's local address (the application's: its interfaces,
    // detectLocalIp).
    Required<QString()> localIp;
    Clock *clock = nullptr; // null: the process-wide clock
};

class RunningReactions {
public:
    explicit RunningReactions(RunningParts parts);
    ~RunningReactions();
    RunningReactions(const RunningReactions &) = delete;
    RunningReactions &operator=(const RunningReactions &) = delete;

    // The window whose visibility and the application whose state make the
    // life cycle; without one only `onLifecycle` reports it.
    void follow(QWindow *window);

    // A new list of connection kinds ("wifi", "ethernet", "vpn", ...).
    void onConnectivity(const QStringList &kinds);
    void onLifecycle(AppLifecycleState state);
    std::optional<AppLifecycleState> lifecycle() const { return lifecycle_; }

    // The connection kinds as the root's reaction reads them; the client's
    // own TUN device counts as a VPN.
    static QList<ConnectivityResult> connectivityResults(const QStringList &kinds, bool tunInEffect);

private:
    void refreshLocalIp();
    void followWindowState();

    RunningParts parts_;
    ConnectivityReaction connectivity_;
    DesktopLifecycleHandler lifecycleHandler_;
    ClockTimer localIpTimer_;
    std::optional<AppLifecycleState> lifecycle_;
    QWindow *window_ = nullptr;
    QList<QMetaObject::Connection> connections_;
};

} // namespace kerravo
