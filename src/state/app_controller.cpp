// The controller itself: the defaults of its collaborators, filled once; its
// parts; what every job shares (the loading flag, the message line, the guard
// around one operation); and the start-up order.

#include "state/app_controller.h"
#include "runtime/log.h"

#include "runtime/log_text.h"
#include "runtime/network_failure.h"
#include "state/app_controller_setup.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"

#include <QCoreApplication>
#include <QFile>

namespace kerravo {

// Wires four parts in turn: the core connection, the profile applier, the proxy run and the exit
// sequence. Each gets its own set of hooks and reaches the others only through the controller.
// Hooks that capture this look up connection_ or applier_ when they are called, so a part may be
// used by a hook built before or after it.
AppController::AppController(Collaborators collaborators)
    : c_(std::move(collaborators)), clock_(c_.clock ? *c_.clock : Clock::instance()),
      core_(c_.core ? *c_.core : CoreController::instance()),
      debouncer_(c_.debouncer ? *c_.debouncer : Debouncer::instance()) {
    // The defaults must be filled before the hooks are copied below; a default set later would not
    // reach the parts.
    fillDefaults();
    const auto message = [this](const QString &text) { showMessage(text); };
    ProviderContainer *p = c_.providers;

    CoreConnection::Hooks connection;
    connection.clock = &clock_;
    connection.preload = c_.preload;
    connection.setCoreStatus = c_.setCoreStatus;
    connection.isService = c_.isService;
    connection.showMessage = message;
    connection.handleNetworkError = c_.platform.handleNetworkError;
    connection.requestAdmin = c_.platform.requestAdmin;
    connection.tunRefusalReason = c_.platform.tunRefusalReason;
    connection.tunDebugLog = c_.platform.tunDebugLog;
    // Without providers the real TUN state reads as off, and setting it does nothing.
    connection.realTun = [p] { return p && p->realTunEnableProvider().state(); };
    connection.setRealTun = [p](bool on) {
        if (p)
            p->realTunEnableProvider().setValue(on);
    };
    // Turns the TUN switch in the settings back off after a refusal. The empty optional stands for
    // no change, so a config that already has it off is not written again.
    connection.tunRefused = [p] {
        if (!p)
            return;
        p->patchClashConfigProvider().updateState([](const ClashConfig &config) {
            std::optional<ClashConfig> changed;
            if (config.tun.enable) {
                changed = config;
                changed->tun.enable = false;
            }
            return changed;
        });
    };
    // The version is read when the restart happens, not here, since init stores it after
    // construction.
    connection.restartCore = [this] { return restartCore(coreVersion_); };
    connection_ = std::make_unique<CoreConnection>(std::move(connection));

    ProfileApplier::Hooks applying;
    applying.clock = &clock_;
    applying.core = &core_;
    applying.debouncer = &debouncer_;
    applying.providers = p;
    applying.requestAdmin = [this](bool tun) { return connection_->requestAdmin(tun); };
    applying.setupCore = c_.setupCore;
    applying.tunWished = c_.tunWished;
    applying.profileModifiedTime = c_.profileModifiedTime;
    applying.groupsInputs = c_.groupsInputs;
    applying.readGroups = c_.readGroups;
    applying.setGroups = c_.setGroups;
    applying.groupsEmpty = c_.groupsEmpty;
    // The external providers' list, read from the core into the providers.
    if (p)
        applying.updateProviders = [core = &core_, p]() -> QCoro::Task<> {
            // The inner lambda is the coroutine and takes its pointers as parameters, because
            // parameters are copied into the coroutine's frame while captures stay in the closure,
            // which may be gone after a wait.
            return [](CoreController *core, ProviderContainer *p) -> QCoro::Task<> {
                QList<ExternalProvider> list = co_await core->getExternalProviders();
                GlobalState &gs = p->globalState();
                // Without an application state the list is dropped, but the provider is still
                // reloaded.
                if (gs.hasAppState()) {
                    AppState state = gs.appState();
                    state.providers = std::move(list);
                    gs.setAppState(std::move(state));
                }
                p->providersProvider().reload();
            }(core, p);
        };
    applying.runGuarded = [this](QString label, std::function<QCoro::Task<>()> step) {
        // The last argument turns the loading flag on for each step the applier runs this way.
        return runGuarded(std::move(label), std::move(step), true);
    };
    applying.checkIp = [this] { addCheckIpNumDebounce(); };
    applier_ = std::make_unique<ProfileApplier>(std::move(applying));

    ProxyRun::Hooks running;
    running.clock = &clock_;
    running.core = &core_;
    running.providers = p;
    running.startListener = c_.startListener;
    running.stopListener = c_.stopListener;
    // The system proxy as the settings have it, on or off with the run.
    running.setSystemProxy = [p, update = c_.platform.updateSystemProxy](bool on) {
        ProxyState state = p ? SystemProxyReaction::proxyState(*p) : ProxyState{};
        // Only isStart follows the run; the rest of the state comes from the settings, or from the
        // defaults when there are no providers.
        state.isStart = on;
        update(state);
    };
    running.showMessage = message;
    // A profile file rewritten since the last set-up (an automatic update) is
    // applied again; its run ends with the IP check itself.
    running.afterStart = [this] {
        // Either branch leads to one IP check, so the other must not ask for a second.
        if (applier_->profileChangedSinceApplied())
            applier_->applyProfileDebounce(false);
        else
            addCheckIpNumDebounce();
    };
    running.afterStop = [this] { addCheckIpNumDebounce(); };
    run_ = std::make_unique<ProxyRun>(std::move(running));

    ExitSequence::Hooks leaving;
    leaving.clock = &clock_;
    leaving.core = &core_;
    leaving.providers = p;
    leaving.trayAvailable = c_.trayAvailable;
    leaving.confirmQuitWithoutTray = c_.confirmQuitWithoutTray;
    leaving.savePreferences = c_.savePreferences;
    leaving.hideWindow = c_.hideWindow;
    leaving.clearSystemProxy = c_.platform.clearSystemProxy;
    leaving.beforeExit = [this] { connection_->cancelBackgroundReconnect(); };
    leaving.exitProcess = c_.exitProcess;
    exit_ = std::make_unique<ExitSequence>(std::move(leaving));
}

AppController::~AppController() {
    // Ending the lifetime makes the outstanding tokens false, so a coroutine that wakes up later
    // returns before it touches a member.
    lifetime_.end();
}

// Replaces only the hooks that were left unset and that the parts or this class call without
// testing. The defaults capture the core and the providers but not this. Hooks without a default
// here, such as hideWindow in init, are tested where they are used.
void AppController::fillDefaults() {
    CoreController *core = &core_;
    ProviderContainer *p = c_.providers;
    if (!c_.preload)
        c_.preload = [core] { return core->preload(); };
    if (!c_.startListener)
        c_.startListener = [core] { return core->startListener(); };
    if (!c_.stopListener)
        c_.stopListener = [core] { return core->stopListener(); };
    // The default ignores the flag it is given and sets the core up with empty parameters.
    if (!c_.setupCore)
        c_.setupCore = [core](bool) { return core->setupConfig(SetupParams{}); };
    if (!c_.tunWished)
        c_.tunWished = [] { return false; };
    if (!c_.groupsInputs)
        c_.groupsInputs = [] { return GroupsInputs{}; };
    if (!c_.readGroups)
        c_.readGroups = [core](GroupsInputs inputs) {
            // The parser holds its own copy of the inputs, so it does not depend on this call's
            // parameter still being there when the core's report arrives.
            CoreController::GroupsParser parse = [inputs](const json &report) {
                return parseGroups(report, inputs);
            };
            return core->getGroups(std::move(parse));
        };
    if (!c_.setGroups)
        c_.setGroups = [](QList<Group>) {};
    if (!c_.groupsEmpty)
        c_.groupsEmpty = [] { return false; };
    if (!c_.trayAvailable)
        c_.trayAvailable = [] { return true; };
    if (!c_.savePreferences)
        c_.savePreferences = [p]() -> QCoro::Task<bool> {
            // With no providers there is nothing to save, which counts as success. The pointer is
            // passed as a parameter for the same reason as in updateProviders.
            return [](ProviderContainer *p) -> QCoro::Task<bool> {
                if (!p)
                    co_return true;
                co_return co_await p->globalState().savePreferences();
            }(p);
        };
    if (!c_.exitProcess)
        c_.exitProcess = [](int code) { QCoreApplication::exit(code); };
}

void AppController::setLoading(bool on) {
    if (c_.providers)
        c_.providers->loadingProvider().setValue(on);
}

void AppController::showMessage(const QString &text) {
    // A message is dropped, not queued, while the root is not mounted; an unset rootMounted counts
    // as not mounted.
    if (c_.rootMounted && c_.rootMounted() && c_.showAppMessage)
        c_.showAppMessage(text);
}

// Runs one step and turns a thrown std::exception into a log line, a message and false. The caller
// gets true only if the step finished without throwing and the controller is still there.
QCoro::Task<bool> AppController::runGuarded(QString label, std::function<QCoro::Task<>()> task,
                                            bool needLoading, [[maybe_unused]] bool silence) {
    const LifetimeToken alive = lifetime_.token();
    if (needLoading)
        setLoading(true);
    std::optional<QString> failure;
    try {
        // The task is a parameter held by value, so its closure lives in this frame until the
        // coroutine it started has finished.
        co_await task();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The step may have outlived the controller. Everything after this line uses members, so the
    // token has to be tested first.
    if (!alive)
        co_return false;
    if (failure) {
        // The line reads "label ===> text", and it is written for network failures too, although
        // those show no message.
        appLine(label + QStringLiteral(" ===> ") + *failure, LogLevel::warning);
        if (isNetworkFailureText(*failure))
            ; // A lost link is retried elsewhere and never shown.
        else
            showMessage(*failure);
    }
    setLoading(false);
    co_return !failure;
}

// ---- Start-up ----

QCoro::Task<> AppController::init(int version) {
    // The start-up order: side jobs and the window first, then the preferences check, the core
    // connection, the core itself, the run status, and last the flag that says the start is done.
    // The token is tested after each wait because the controller may go during any of them.
    const LifetimeToken alive = lifetime_.token();
    // Kept for the restart hook, which has no version of its own to pass.
    coreVersion_ = version;
    if (c_.updateTray)
        c_.updateTray();
    if (c_.autoUpdateProfiles)
        c_.autoUpdateProfiles();
    if (c_.autoCheckUpdate)
        c_.autoCheckUpdate();
    if (c_.providers)
        c_.platform.updateAutoLaunch(c_.providers->appSettingProvider().state().autoLaunch);
    // Without providers the start is not silent, so the window is shown.
    const bool silent = c_.providers && c_.providers->appSettingProvider().state().silentLaunch;
    if (silent && c_.hideWindow)
        c_.hideWindow();
    else if (!silent && c_.showWindow)
        c_.showWindow();

    // Preferences that would not open end the start in either case: the user's answer decides only
    // whether the file is removed before the exit. With no way to ask, the file stays.
    if (c_.preferencesOpened && !c_.preferencesOpened()) {
        bool clear = false;
        if (c_.confirmClearPreferences)
            clear = co_await c_.confirmClearPreferences();
        if (!alive)
            co_return;
        if (clear && !c_.preferencesFile.isEmpty() && QFile::exists(c_.preferencesFile))
            QFile::remove(c_.preferencesFile);
        co_await handleExit();
        co_return;
    }
    // Using the client is agreeing to its terms: every start records it.
    acceptDisclaimer();

    co_await connectCore();
    if (!alive)
        co_return;
    co_await initCore(version);
    if (!alive)
        co_return;
    co_await initStatus();
    if (!alive)
        co_return;
    // Set last, so it turns true only after the core and the status are ready; a return above
    // leaves it as it was.
    if (c_.providers)
        c_.providers->initProvider().setValue(true);
}

QCoro::Task<> AppController::initCore(int version) {
    const LifetimeToken alive = lifetime_.token();
    // A core that is already initialized is not initialized twice, but the profile below is
    // applied in both cases.
    const bool ready = co_await core_.getIsInit();
    if (!alive)
        co_return;
    if (!ready) {
        co_await core_.init(version);
        if (!alive)
            co_return;
    }
    // With no current profile there is nothing to apply, and the core stays without a set-up from
    // here.
    if (c_.providers && c_.providers->currentProfileProvider().state())
        co_await applyProfile(false);
}

QCoro::Task<> AppController::initStatus() {
    const LifetimeToken alive = lifetime_.token();
    // The status is settled before the IP check is asked for, so the check follows the state the
    // run ended up in.
    co_await updateStatus(false);
    if (!alive)
        co_return;
    addCheckIpNumDebounce();
}

QCoro::Task<> AppController::restartCore(int version) {
    const LifetimeToken alive = lifetime_.token();
    // Raised before the core is destroyed, so it already holds while the core goes down.
    if (c_.providers)
        c_.providers->globalState().coreRestarting = true;
    // The old core must be gone before connecting again, and initCore needs that new connection;
    // it also applies the current profile again.
    co_await core_.destroy();
    if (!alive)
        co_return;
    co_await connectCore();
    if (!alive)
        co_return;
    co_await initCore(version);
    if (!alive)
        co_return;
    // The new core (under the helper, or back on its own) starts without the
    // log stream the logs page asked the former one for.
    if (c_.providers && c_.providers->appSettingProvider().state().openLogs)
        core_.startLog();
    if (c_.providers)
        c_.providers->initProvider().setValue(true);
    // A run that still counts as started is started again on the new core; a stopped one stays
    // stopped. This comes last because the core must have its profile by then.
    if (isStarted())
        co_await handleStart();
}

void AppController::acceptDisclaimer() {
    if (!c_.providers)
        return;
    // Works on a copy, so the other settings keep their values.
    c_.providers->appSettingProvider().updateState([](const AppSettingProps &props) {
        AppSettingProps next = props;
        next.disclaimerAccepted = true;
        return next;
    });
}

} // namespace kerravo
