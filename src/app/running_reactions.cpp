/*
 * Turns events from the window, the network and the logger into work for the running application.
 * The constructor registers callbacks with the process-wide logger and network service, and the
 * destructor takes them back because they point into this object or its provider container. Once
 * follow() has a window, its signals lead through followWindowState() to onLifecycle(), which
 * drops repeats before the lifecycle handler acts. Network changes go through onConnectivity(),
 * which translates the kinds and adds the TUN state.
 */
#include "app/running_reactions.h"
#include "runtime/log.h"

#include "core/core_event_manager.h"
#include "platform/render_manager.h"
#include "runtime/app_logger.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/network_service.h"
#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/providers/network_detection.h"
#include "state/providers/provider_container.h"

#include <QGuiApplication>
#include <QWindow>

namespace kerravo {

namespace {

DesktopLifecycleActions lifecycleActions(const RunningParts &parts) {
    // Without a container the process-wide state is used. The actions below keep this pointer, so
    // the state must outlive the handler they are given to.
    GlobalState *gs = parts.providers ? &parts.providers->globalState() : &GlobalState::instance();
    DesktopLifecycleActions a;
    a.savePreferences = [gs] { gs->savePreferences(); };
    a.isStarted = [gs] { return gs->isStart(); };
    a.runUpdateTasks = [gs] { gs->runUpdateTasks(); };
    a.stopUpdateTasks = [gs] { gs->stopUpdateTasks(); };
    a.resumeCoreEvents = [] { CoreEventManager::instance().resumeForeground(); };
    a.pauseCoreEvents = [] { CoreEventManager::instance().enterBackground(); };
    a.afterNextFrame = [](std::function<void()> callback) {
        // Queues the callback for a later pass of the event loop, after the current handler has
        // returned; it is not tied to an actual repaint.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(callback), Qt::QueuedConnection);
    };
    a.checkIpIfUnknown = [] {
        NetworkDetection &detection = NetworkDetection::instance();
        // A check starts only while the address is unknown, so returning to a window with a known
        // address causes no new lookup.
        if (!detection.state().state().ipInfo)
            detection.startCheckDebounce();
    };
    a.resumeRendering = [] { RenderManager::resumeCurrentNow(); };
    a.clearCurrentBaseUrl = [] { DynamicBaseUrlService::instance().clearCurrentBaseUrl(); };
    return a;
}

// A name missing from the table becomes info, so the record is still shown.
LogLevel logLevelNamed(const QString &name) {
    return enumFromTable<LogLevel>(EnumNames<LogLevel>::names, name.toStdString()).value_or(LogLevel::info);
}

} // namespace

// Both later members read parts_, because the parameter has already been moved from. This relies
// on parts_ being declared before them, as members are initialised in declaration order.
RunningReactions::RunningReactions(RunningParts parts)
    : parts_(std::move(parts)), lifecycleHandler_({lifecycleActions(parts_), {}, {}}),
      localIpTimer_(parts_.clock ? *parts_.clock : Clock::instance()) {
    // May be null: then no log sink is set, TUN counts as off and the local address is not
    // refreshed.
    ProviderContainer *p = parts_.providers;
    // The application's own lines join the core's on the logs page.
    if (p)
        AppLogger::instance().setSink([p](const AppLogRecord &record) {
            Log log;
            log.logLevel = logLevelNamed(record.level);
            log.payload = record.payload;
            log.dateTime = record.dateTime;
            p->logsProvider().addLog(std::move(log));
        });

    connectivity_.closeConnections = parts_.closeConnections;
    connectivity_.refreshLocalIp = [this] { refreshLocalIp(); };
    connectivity_.checkIpSoon = [app = parts_.controller] {
        if (app)
            app->addCheckIpNumDebounce();
    };
    // The next panel request chooses its address again.
    connectivity_.resetPanelAddress = [reset = parts_.resetSignInAddress] {
        // The sign-in's reset is optional and runs first; the shared address below is cleared with
        // or without it.
        if (reset)
            reset();
        DynamicBaseUrlService::instance().clearCurrentBaseUrl();
    };
    // Registered last, so that a change reported from now on finds the connectivity callbacks in
    // place.
    NetworkService::instance().setChangeListener([this](const QStringList &kinds) { onConnectivity(kinds); });
}

RunningReactions::~RunningReactions() {
    // The window is the context of these connections and may outlive this object, while their
    // lambda captures `this`. They are therefore cut by hand.
    for (const auto &c : std::as_const(connections_))
        QObject::disconnect(c);
    // This listener captures `this` and the sink below captures the container, so both are emptied
    // before either pointer can go stale.
    NetworkService::instance().setChangeListener({});
    AppLogger::instance().setSink({});
}

// Keeps the order and any duplicates of the input, and turns an unknown kind into `other`. For
// example, "wifi" and "foo" with TUN in effect give wifi, other, vpn. An empty list stays empty,
// or becomes just vpn with TUN.
QList<ConnectivityResult> RunningReactions::connectivityResults(const QStringList &kinds, bool tunInEffect) {
    QList<ConnectivityResult> out;
    for (const QString &kind : kinds) {
        if (kind == u"wifi")
            out << ConnectivityResult::wifi;
        else if (kind == u"ethernet")
            out << ConnectivityResult::ethernet;
        else if (kind == u"mobile")
            out << ConnectivityResult::mobile;
        else if (kind == u"vpn")
            out << ConnectivityResult::vpn;
        else if (kind == u"bluetooth")
            out << ConnectivityResult::bluetooth;
        else if (kind == u"none")
            out << ConnectivityResult::none;
        else
            out << ConnectivityResult::other;
    }
    // TUN counts as a VPN even when the system does not list one; the test avoids adding a second
    // entry.
    if (tunInEffect && !out.contains(ConnectivityResult::vpn))
        out << ConnectivityResult::vpn;
    return out;
}

void RunningReactions::onConnectivity(const QStringList &kinds) {
    const bool tun = parts_.providers && parts_.providers->realTunEnableProvider().state();
    debugLine(QStringLiteral("[Application] connectivity changed: ") + kinds.join(QStringLiteral(", ")));
    connectivity_.handle(connectivityResults(kinds, tun));
}

void RunningReactions::refreshLocalIp() {
    ProviderContainer *p = parts_.providers;
    if (!p)
        return;
    // Emptied first, so the old network's address is not shown while the new one is awaited.
    p->localIpProvider().setValue(std::nullopt);
    // The address is read when the timer fires, not now, which gives the changed network time to
    // settle. parts_.localIp must be set whenever a container is.
    localIpTimer_.startSingleShot(Clock::Duration(300),
                                  [this, p] { p->localIpProvider().setValue(parts_.localIp()); });
}

void RunningReactions::onLifecycle(AppLifecycleState state) {
    // Several window signals can report the same state, and this keeps the handler from repeating
    // its work. lifecycle_ is empty at first, so the first state passes.
    if (lifecycle_ == state)
        return;
    // Stored before the handler runs, so a nested call with the same state is dropped as well.
    lifecycle_ = state;
    lifecycleHandler_.onDesktopLifecycleChanged(state);
}

void RunningReactions::follow(QWindow *window) {
    window_ = window;
    // One slot serves all the signals, because it reads the current state afresh instead of
    // relying on what a signal carries.
    const auto update = [this] { followWindowState(); };
    connections_ << QObject::connect(window, &QWindow::visibleChanged, window, update)
                 << QObject::connect(window, &QWindow::windowStateChanged, window, update);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connections_ << QObject::connect(app, &QGuiApplication::applicationStateChanged, window, update);
    // The window may already be on screen, in which case no signal would report its present state.
    followWindowState();
}

// A window hidden to the tray or minimised is the hidden state; a window on
// screen is resumed while the application has the focus, inactive otherwise.
void RunningReactions::followWindowState() {
    if (!window_)
        return;
    // Both tests are needed: a minimised window can still count as visible, and one hidden to the
    // tray need not be minimised.
    const bool away = !window_->isVisible() || window_->windowStates().testFlag(Qt::WindowMinimized);
    if (away) {
        onLifecycle(AppLifecycleState::hidden);
        return;
    }
    // Back on screen: the foreground's work comes back even before the focus does.
    if (lifecycle_ == AppLifecycleState::hidden || !lifecycle_)
        onLifecycle(AppLifecycleState::resumed);
    // A window that comes back without the focus goes from hidden to resumed above and then to
    // inactive here. If it has the focus, this second resumed is dropped by onLifecycle().
    onLifecycle(QGuiApplication::applicationState() == Qt::ApplicationActive ? AppLifecycleState::resumed
                                                                             : AppLifecycleState::inactive);
}

} // namespace kerravo
