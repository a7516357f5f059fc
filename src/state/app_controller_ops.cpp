// The operations pages, the tray, hot keys and the window call on the
// controller: proxy and mode choices, the switches, the delayed operations,
// the start-up sequence, and closing and leaving the application.

#include "runtime/log_text.h"
#include "state/app_controller.h"

#include "runtime/app_logger.h"
#include "runtime/network_failure.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/tun_authorization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

namespace kerravo {

namespace {

// Logs one line at warning level. Nothing reaches the user through here; runGuarded and the exit
// steps call it, and whatever the user should see goes through showMessage or showTip separately.
void warn(const QString &text) {
    AppLogger::instance().log(text, QStringLiteral("warning"));
}

// Turns a task without a value into one that yields true, so that withTimeLimit has a result to
// hand back: true when the step ended in time, an empty optional when the limit came first. An
// exception from the step passes through unchanged. The task is taken by value and so lives in
// this coroutine's frame while it is awaited.
QCoro::Task<bool> finished(QCoro::Task<> step) {
    co_await std::move(step);
    co_return true;
}

} // namespace

// A debouncer passed in through c_ wins over the shared instance. The delayed operations here go
// through this one accessor, so they all land on the same debouncer.
Debouncer &AppController::debouncer() const {
    return c_.debouncer ? *c_.debouncer : Debouncer::instance();
}

void AppController::setLoading(bool on) {
    if (c_.providers)
        c_.providers->loadingProvider().setValue(on);
}

// ---- Update tasks of a started proxy ----

QCoro::Task<> AppController::updateRunTime() {
    // With no start time the provider gets an empty optional, not zero, so a stopped proxy can be
    // told from one started this instant. Started at 10000 ms and read at 12500 ms, it gives 2500.
    if (!c_.providers)
        co_return;
    std::optional<qint64> runTime;
    if (startTime_)
        runTime = clock().nowMs() - startTime_->toMSecsSinceEpoch();
    c_.providers->runTimeProvider().setValue(runTime);
}

// Two reads from the core, each followed by a lifetime check because the controller may be gone
// when the answer comes. The onlyProxy choice is read once, before the first wait, so the current
// figure and the total are counted the same way even if the setting changes in between. The
// current figure is stored before the total is asked for, and stays if the second read fails.
QCoro::Task<> AppController::updateTraffic() {
    if (!c_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    ProviderContainer *p = c_.providers;
    const bool onlyProxy = p->appSettingProvider().state().onlyStatisticsProxy;
    const Traffic now = co_await core().getTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->trafficsProvider().addTraffic(now);
    const Traffic total = co_await core().getTotalTraffic(onlyProxy);
    if (!alive)
        co_return;
    p->totalTrafficProvider().setValue(total);
}

void AppController::followRunning(bool started) {
    // A runningChanged callback replaces all that follows: the update tasks are then neither
    // started nor stopped here, and the traffic and run time providers are left alone.
    if (c_.runningChanged) {
        c_.runningChanged(started);
        return;
    }
    if (!c_.providers)
        return;
    GlobalState &gs = c_.providers->globalState();
    gs.startTime = startTime_;
    if (started) {
        gs.runUpdateTasks(
            QList<UpdateTasks::Task>{[this] { return updateRunTime(); }, [this] { return updateTraffic(); }});
        return;
    }
    // The periodic tasks are stopped before the figures are reset; in the other order a tick could
    // write fresh numbers over the cleared ones.
    gs.stopUpdateTasks();
    c_.providers->trafficsProvider().clear();
    c_.providers->totalTrafficProvider().setValue(Traffic{});
    c_.providers->runTimeProvider().setValue(std::nullopt);
}

// ---- Applying a profile and the delayed operations ----

QCoro::Task<> AppController::applyProfile(bool silence) {
    // Silent and loud runs do the same steps and differ in how they wait and report. A silent run
    // waits at most silentApplyLimit and only logs an exception; a loud one goes through
    // runGuarded, which shows the loading state and the error. Both swallow std::exception, so the
    // IP check below follows a failed apply too.
    const LifetimeToken alive = lifetime_.token();
    if (silence) {
        try {
            // The steps go on by themselves past the limit; only the wait ends.
            co_await withTimeLimit(finished(performApplyProfile()), clock(), silentApplyLimit);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[CONTROLLER] applyProfile(silence) 失败: " + errorText(e);
        }
    } else {
        std::function<QCoro::Task<>()> run = [this] { return performApplyProfile(); };
        QString label = QStringLiteral("applyProfile");
        co_await runGuarded(std::move(label), std::move(run), true);
    }
    if (!alive)
        co_return;
    addCheckIpNumDebounce();
}

void AppController::applyProfileDebounce(bool silence) {
    // The token is taken when the call is scheduled and tested before anything else in the
    // callback, because the controller may be gone by the time the delay ends. The other debounced
    // calls here keep the same rule. The returned task is dropped on purpose: a QCoro task starts
    // at once and runs to its end without an owner.
    debouncer().call(FunctionTag::applyProfile, [this, alive = lifetime_.token(), silence] {
        if (!alive)
            return;
        applyProfile(silence);
    });
}

void AppController::setupClashConfigDebounce() {
    debouncer().call(FunctionTag::setupClashConfig, [this, alive = lifetime_.token()] {
        if (!alive)
            return;
        runGuarded(
            QStringLiteral("setupClashConfig"), [this] { return setupClashConfig(); }, true);
    });
}

QCoro::Task<> AppController::updateClashConfig() {
    if (!c_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    UpdateParams params = c_.providers->updateParamsProvider().state();
    // What is sent is the TUN state that requestAdmin grants, not the one the settings ask for. If
    // the settings want TUN on and the helper is unavailable, the core receives tun.enable = false
    // while the stored setting remains true, since only the local copy of the parameters is
    // changed.
    const bool tun = co_await requestAdmin(params.tun.enable);
    if (!alive)
        co_return;
    params.tun.enable = tun;
    // An open controller goes with its secret, or the core keeps it closed.
    if (params.externalController == ExternalControllerStatus::open) {
        QCoro::Task<QString> reading = controllerSecret();
        params.secret = co_await std::move(reading);
        if (!alive)
            co_return;
    }
    const QString answer = co_await core().updateConfig(std::move(params));
    if (!alive)
        co_return;
    // A non-empty answer from the core is its error text. Throwing it lets runGuarded, which wraps
    // the debounced call, log and show it like any other failure; a direct caller has to catch it.
    if (!answer.isEmpty())
        throw CoreError(answer);
}

void AppController::updateClashConfigDebounce() {
    debouncer().call(FunctionTag::updateClashConfig, [this, alive = lifetime_.token()] {
        if (!alive)
            return;
        runGuarded(
            QStringLiteral("updateClashConfig"), [this] { return updateClashConfig(); }, true);
    });
}

void AppController::updateGroupsDebounce() {
    debouncer().call(FunctionTag::updateGroups, [this, alive = lifetime_.token()] {
        if (alive)
            updateGroups();
    });
}

void AppController::addCheckIpNumDebounce() {
    debouncer().call(
        FunctionTag::addCheckIpNum,
        [this, alive = lifetime_.token()] {
            // The counter goes up by one for each request that survives the delay, so the provider
            // gets a new value each time, for example 4 and then 5. Several operations ask for the
            // check, which is why it has its own short delay.
            if (alive && c_.providers)
                c_.providers->checkIpNumProvider().updateState([](qint64 n) { return n + 1; });
        },
        Clock::Duration(100));
}

QCoro::Task<> AppController::updateProviders() {
    if (c_.updateProviders) {
        co_await c_.updateProviders();
        co_return;
    }
    if (!c_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    QList<ExternalProvider> list = co_await core().getExternalProviders();
    if (!alive)
        co_return;
    GlobalState &gs = c_.providers->globalState();
    // The app state is copied, given the new list and set back as a whole. This happens before
    // reload(); with no app state yet, the list is dropped and only the reload runs.
    if (gs.hasAppState()) {
        AppState state = gs.appState();
        state.providers = std::move(list);
        gs.setAppState(std::move(state));
    }
    c_.providers->providersProvider().reload();
}

// Runs a task and turns a std::exception into a log line and a message, returning true only if the
// task ended without one. The failure text is kept in a variable because co_await is not allowed
// in a catch block and the lifetime check must come before members are touched. False is also
// returned when the controller went away during the wait, and then nothing is reported.
QCoro::Task<bool> AppController::runGuarded(QString label, std::function<QCoro::Task<>()> task,
                                            bool needLoading, bool silence) {
    const LifetimeToken alive = lifetime_.token();
    if (needLoading) {
        // A task with the loading state reports through showMessage, not showTip, whatever the
        // caller passed for silence. The tip is left for calls with both flags false, and falls
        // back to showMessage when no showTip is set.
        silence = true;
        setLoading(true);
    }
    std::optional<QString> failure;
    try {
        co_await task();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive)
        co_return false;
    if (failure) {
        warn(label + QStringLiteral(" ===> ") + *failure);
        if (isNetworkFailureText(*failure))
            ; // A lost link is retried elsewhere and never shown.
        else if (!silence && c_.showTip)
            c_.showTip(*failure);
        else
            showMessage(*failure);
    }
    // Reached after success and failure alike, and also when needLoading was false, so a quiet
    // task that ends turns off a loading state set by another one.
    setLoading(false);
    co_return !failure;
}

// ---- Proxy, mode and switches ----

QCoro::Task<> AppController::changeProxy(QString groupName, QString proxyName) {
    const LifetimeToken alive = lifetime_.token();
    // An empty proxy name is a valid request, not an error: it is logged and still sent to the
    // core, to drop the fixed choice in the group. Rejecting it here would take away the way back
    // to automatic selection.
    if (proxyName.isEmpty())
        qDebug().noquote() << QStringLiteral("[CONTROLLER] ⚠️ changeProxy 空 "
                                             "proxyName，group=%1（取消固定/恢复自动选择）")
                                  .arg(groupName);
    ChangeProxyParams params{groupName, proxyName};
    const QString answer = co_await core().changeProxy(std::move(params));
    if (!alive)
        co_return;
    // The core's own error answer is not a failure of the choice.
    qDebug().noquote() << "[CONTROLLER] coreController.changeProxy 返回: \"" + answer + "\"";
    // Closing the open connections makes them reconnect through the new choice; it is done only if
    // the setting asks for it. It follows the core's answer, so connections opened afterwards find
    // the change already requested.
    if (c_.providers && c_.providers->appSettingProvider().state().closeConnections)
        core().closeConnections();
    addCheckIpNumDebounce();
}

void AppController::changeProxyDebounce(QString groupName, QString proxyName) {
    qDebug().noquote()
        << QStringLiteral("[CONTROLLER] changeProxyDebounce: group=%1, proxy=%2").arg(groupName, proxyName);
    debouncer().call(FunctionTag::changeProxy, [this, alive = lifetime_.token(), groupName, proxyName] {
        if (!alive)
            return;
        // The values are passed as parameters and not captured: the lambda object dies at the end
        // of this statement, while the coroutine goes on past its first wait. Parameters are
        // copied into the coroutine's frame, captures would be left dangling.
        [](AppController *self, QString group, QString proxy) -> QCoro::Task<> {
            const LifetimeToken alive = self->lifetime_.token();
            std::optional<QString> failure;
            qDebug().noquote()
                << QStringLiteral("[CONTROLLER] 🔄 执行 changeProxy: group=%1, proxy=%2").arg(group, proxy);
            try {
                // Copies are moved into the call so that group and proxy stay intact for the log
                // lines after it.
                QString g = group, pr = proxy;
                co_await self->changeProxy(std::move(g), std::move(pr));
            } catch (const std::exception &e) {
                failure = errorText(e);
            }
            if (!alive)
                co_return;
            if (failure) {
                qDebug().noquote() << QStringLiteral(
                                          "[CONTROLLER] ❌ changeProxy 失败: group=%1, proxy=%2, error=%3")
                                          .arg(group, proxy, *failure);
                co_return;
            }
            qDebug().noquote()
                << QStringLiteral("[CONTROLLER] ✅ changeProxy 成功: group=%1, proxy=%2").arg(group, proxy);
            // The groups are read again only after a successful change, and after a pause that
            // gives the core time to settle; reading at once could bring back the former choice.
            co_await self->clock().sleep(changeProxySettle);
            if (!alive)
                co_return;
            co_await self->updateGroups();
        }(this, groupName, proxyName);
    });
}

void AppController::changeMode(Mode mode) {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([mode](const ClashConfig &config) {
        ClashConfig next = config;
        next.mode = mode;
        return std::optional<ClashConfig>(std::move(next));
    });
    // Global mode has a single group of interest, so the current profile is pointed at GLOBAL. The
    // other modes leave the profile's group as it was.
    if (mode == Mode::global)
        updateCurrentGroupName(QStringLiteral("GLOBAL"));
    addCheckIpNumDebounce();
}

void AppController::cycleMode() {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([](const ClashConfig &config) {
        std::optional<ClashConfig> next;
        // The order is rule, global, direct and back to rule. A mode outside these three gives an
        // empty optional, so no new configuration is offered. Unlike changeMode, this neither
        // moves the current group nor asks for an IP check.
        const std::optional<Mode> following = config.mode == Mode::rule     ? std::optional(Mode::global)
                                              : config.mode == Mode::global ? std::optional(Mode::direct)
                                              : config.mode == Mode::direct ? std::optional(Mode::rule)
                                                                            : std::nullopt;
        if (following) {
            next = config;
            next->mode = *following;
        }
        return next;
    });
}

void AppController::updateCurrentGroupName(const QString &name) {
    if (!c_.providers)
        return;
    const std::optional<Profile> &profile = c_.providers->currentProfileProvider().state();
    if (!profile || profile->currentGroupName == name)
        return;
    // The profile is a reference into the provider's state, so it is copied before the list is
    // updated. The copy replaces the entry with the same id, keeping its place in the list; if no
    // entry has that id, it is added at the end. With ids 1, 2, 3 and a current profile of 2, the
    // order stays 1, 2, 3.
    Profile next = *profile;
    next.currentGroupName = name;
    c_.providers->profilesProvider().updateState([&next](const QList<Profile> &profiles) {
        QList<Profile> list = profiles;
        for (Profile &p : list)
            if (p.id == next.id) {
                p = next;
                return list;
            }
        list << next;
        return list;
    });
}

void AppController::updateSelectedMap(const QString &groupName, const QString &proxyName) {
    if (!c_.providers)
        return;
    const std::optional<Profile> &profile = c_.providers->currentProfileProvider().state();
    if (!profile)
        return;
    // The end check must come before the iterator is read, since a group without a choice has no
    // entry. A repeated choice returns here, so the profile list isn't written again for nothing.
    const auto it = profile->selectedMap.constFind(groupName);
    if (it != profile->selectedMap.constEnd() && *it == proxyName)
        return;
    Profile next = *profile;
    next.selectedMap.insert(groupName, proxyName);
    // The profile is written back as not updating, whatever the flag said in the copied state.
    next.isUpdating = false;
    c_.providers->profilesProvider().updateState([&next](const QList<Profile> &profiles) {
        QList<Profile> list = profiles;
        for (Profile &p : list)
            if (p.id == next.id) {
                p = next;
                return list;
            }
        list << next;
        return list;
    });
}

void AppController::toggleTun() {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([](const ClashConfig &config) {
        ClashConfig next = config;
        // Flips the wanted state only. Whether TUN is really on is kept apart in
        // realTunEnableProvider, which requestAdmin sets, so the two can differ when the helper is
        // refused.
        next.tun.enable = !config.tun.enable;
        return std::optional<ClashConfig>(std::move(next));
    });
    setupClashConfigDebounce();
}

void AppController::toggleSystemProxy() {
    if (!c_.providers)
        return;
    c_.providers->networkSettingProvider().updateState([](const NetworkProps &props) {
        NetworkProps next = props;
        next.systemProxy = !props.systemProxy;
        return next;
    });
}

void AppController::toggleAutoLaunch() {
    if (!c_.providers)
        return;
    c_.providers->appSettingProvider().updateState([](const AppSettingProps &props) {
        AppSettingProps next = props;
        next.autoLaunch = !props.autoLaunch;
        return next;
    });
}

void AppController::toggleStart() {
    // With providers, the state shown to the user decides; without them, the controller's own. The
    // result is inverted, so one call starts a stopped proxy and the next stops it.
    const bool started = c_.providers ? c_.providers->isStartProvider().state() : isStarted();
    updateStatus(!started);
}

// ---- Start-up ----

QCoro::Task<> AppController::initCore(int version) {
    const LifetimeToken alive = lifetime_.token();
    // A core that is already initialised keeps its state and is not initialised again. With no
    // current profile the method ends there, and no configuration is applied; otherwise the
    // profile is applied loudly, so the user sees a failure.
    const bool ready = co_await core().getIsInit();
    if (!alive)
        co_return;
    if (!ready) {
        co_await core().init(version);
        if (!alive)
            co_return;
    }
    if (c_.providers && c_.providers->currentProfileProvider().state())
        co_await applyProfile(false);
}

QCoro::Task<> AppController::initStatus() {
    const LifetimeToken alive = lifetime_.token();
    co_await updateStatus(false);
    if (!alive)
        co_return;
    addCheckIpNumDebounce();
}

namespace {
std::function<QString()> &tunRefusalSource() {
    // A static inside a function is built on first use, so a source can be set from other static
    // initialisers without depending on their order.
    static std::function<QString()> source;
    return source;
}
} // namespace

void setTunRefusalSource(std::function<QString()> source) {
    tunRefusalSource() = std::move(source);
}

QString tunRefusalReason() {
    // With no source set the reason is empty, and requestAdmin then leaves out the brackets in its
    // message.
    return tunRefusalSource() ? tunRefusalSource()() : QString();
}

// Returns whether TUN may be on, which can be false although true was asked for, and records that
// in realTunEnableProvider. Switching off, or asking again while it is on, needs no authorisation
// and returns at once. Without providers the current state counts as off, so each request to
// enable goes through authorisation.
QCoro::Task<bool> AppController::requestAdmin(bool enableTun) {
    const LifetimeToken alive = lifetime_.token();
    const auto setReal = [this](bool on) {
        if (c_.providers)
            c_.providers->realTunEnableProvider().setValue(on);
    };
    const bool current = c_.providers && c_.providers->realTunEnableProvider().state();
    qDebug().noquote() << QStringLiteral("[CONTROLLER] _requestAdmin called with enableTun=%1")
                              .arg(enableTun ? "true" : "false");
    // Only switching TUN on needs the helper; switching it off leaves the
    // helper running.
    if (!enableTun || current) {
        setReal(enableTun);
        co_return enableTun;
    }
    // A request made while another is under way waits for that one's outcome, so the user isn't
    // asked twice. The wait covers the core restart too, because the run finishes only when the
    // first call ends.
    if (adminRun_ && !adminRun_->isDone()) {
        auto running = adminRun_;
        const std::optional<bool> granted = co_await running->wait(clock());
        if (!alive)
            co_return false;
        co_return granted.value_or(false);
    }
    // Ends with the flag this authorisation leaves, however it ends.
    struct Outcome {
        // The destructor finishes the run on each way out: a normal return, a lost controller or
        // an exception from the callback. Without it, a waiting second request could hang. Anyone
        // waiting gets false unless granted was set before.
        std::shared_ptr<Completion<bool>> run = std::make_shared<Completion<bool>>();
        bool granted = false;
        ~Outcome() { run->finish(granted); }
    } outcome;
    adminRun_ = outcome.run;
    // Starts as error, so a controller without a requestAdmin callback ends with TUN off and the
    // message below.
    AuthorizeResult result = AuthorizeResult::error;
    if (c_.requestAdmin)
        result = co_await c_.requestAdmin();
    if (!alive)
        co_return false;
    qDebug().noquote() << QStringLiteral("[CONTROLLER] authorizeCore returned: %1").arg(enumJsonText(result));
    if (result == AuthorizeResult::error) {
        setReal(false);
        const QString why = tunRefusalReason();
        showMessage(QStringLiteral("TUN needs the helper service, which is not available") +
                    (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')) +
                    QStringLiteral(": the profile was applied with TUN off."));
        co_return false;
    }
    // Both are set before the restart. A request for TUN made while the core comes back up then
    // returns early through the current state; otherwise it would wait on this run, which can't
    // finish until the restart does. A restart that throws also leaves the waiting callers with
    // true, as the right itself was given.
    setReal(true);
    outcome.granted = true;
    if (result == AuthorizeResult::success) {
        // The helper was started just now: the core runs again under it, with
        // the rights the device needs.
        co_await restartCore(coreVersion_);
        if (!alive)
            co_return true;
        showMessage(QStringLiteral("TUN authorization successful, core restarted with TUN=true"));
    }
    co_return true;
}

// The order is fixed: tear down the old core, connect to the new one, then initialise it and apply
// the profile. A proxy that was running is started again last, since the new core knows nothing of
// it.
QCoro::Task<> AppController::restartCore(int version) {
    const LifetimeToken alive = lifetime_.token();
    GlobalState *gs = c_.providers ? &c_.providers->globalState() : nullptr;
    if (gs)
        gs->coreRestarting = true;
    co_await core().destroy();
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
        core().startLog();
    if (c_.providers)
        c_.providers->initProvider().setValue(true);
    if (isStarted())
        co_await handleStart();
}

void AppController::acceptDisclaimer() {
    if (!c_.providers)
        return;
    c_.providers->appSettingProvider().updateState([](const AppSettingProps &props) {
        AppSettingProps next = props;
        next.disclaimerAccepted = true;
        return next;
    });
}

QCoro::Task<> AppController::init(int version) {
    const LifetimeToken alive = lifetime_.token();
    // Kept for requestAdmin, which restarts the core with the same version long after this call
    // has ended.
    coreVersion_ = version;
    if (c_.updateTray)
        c_.updateTray();
    if (c_.autoUpdateProfiles)
        c_.autoUpdateProfiles();
    if (c_.autoCheckUpdate)
        c_.autoCheckUpdate();
    if (c_.updateAutoLaunch && c_.providers)
        c_.updateAutoLaunch(c_.providers->appSettingProvider().state().autoLaunch);
    const bool silent = c_.providers && c_.providers->appSettingProvider().state().silentLaunch;
    if (silent && c_.hideWindow)
        c_.hideWindow();
    else if (!silent && c_.showWindow)
        c_.showWindow();

    // Preferences that could not be opened end the start-up here, before the core is touched. The
    // answer decides only whether the file is removed; the application leaves in both cases. With
    // no confirm callback the file stays.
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
    // Consent is recorded only when the user gives it (acceptDisclaimer),
    // never by starting the application.

    co_await connectCore();
    if (!alive)
        co_return;
    co_await initCore(version);
    if (!alive)
        co_return;
    co_await initStatus();
    if (!alive)
        co_return;
    // Set last, so whoever reads it as true finds the core connected, initialised and its status
    // set.
    if (c_.providers)
        c_.providers->initProvider().setValue(true);
}

// ---- Closing and leaving ----

QCoro::Task<> AppController::handleCloseRequest() {
    if (!c_.providers) {
        co_await handleExit();
        co_return;
    }
    // A blocked back action swallows the request entirely: the window neither hides nor closes.
    if (c_.providers->backBlockProvider().state())
        co_return;
    if (!c_.providers->appSettingProvider().state().minimizeOnExit) {
        co_await handleExit();
        co_return;
    }
    const LifetimeToken alive = lifetime_.token();
    // Hidden with no tray to bring it back, the window could never be reached
    // again; quitting instead would drop the connection the user asked to
    // keep, so the user decides.
    const bool canHide = !c_.trayAvailable || c_.trayAvailable();
    if (!canHide) {
        if (c_.confirmQuitWithoutTray) {
            // The question is open across a wait, and further close requests may come in
            // meanwhile. The flag drops them so that only one question is shown; it is lowered
            // before the answer is used, so a user who declined can be asked again.
            if (askingToQuit_)
                co_return;
            askingToQuit_ = true;
            const bool quit = co_await c_.confirmQuitWithoutTray();
            if (!alive)
                co_return;
            askingToQuit_ = false;
            if (!quit)
                co_return;
        }
        co_await handleExit();
        co_return;
    }
    if (c_.savePreferences)
        co_await c_.savePreferences();
    else
        co_await c_.providers->globalState().savePreferences();
    if (!alive)
        co_return;
    if (c_.hideWindow)
        c_.hideWindow();
}

void AppController::exitNow() {
    // Both the ordinary exit and the hard stop end here and may overlap, so the first to arrive
    // wins. Stopping the timer keeps a pending hard stop from starting afterwards.
    if (exited_)
        return;
    exited_ = true;
    exitTimer_.stop();
    if (c_.exitProcess)
        c_.exitProcess(0);
    else
        QCoreApplication::exit(0);
}

QCoro::Task<> AppController::clearSystemProxyOnce(Clock::Duration limit) {
    if (proxyCleared_ || !c_.clearSystemProxy)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    std::optional<QString> failure;
    std::optional<bool> cleared;
    try {
        cleared = co_await withTimeLimit(c_.clearSystemProxy(), clock(), limit);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive)
        co_return;
    // Only a confirmed true marks the proxy as cleared, so a failed try leaves room for the hard
    // stop to repeat it. The log tells three cases apart: an exception gives its text, an answer
    // of false gives "refused", and no answer within the limit gives "timeout".
    if (cleared && *cleared)
        proxyCleared_ = true;
    else
        warn(QStringLiteral("exit: system proxy not cleared: ") +
             failure.value_or(cleared ? QStringLiteral("refused") : QStringLiteral("timeout")));
}

QCoro::Task<> AppController::hardStop() {
    const LifetimeToken alive = lifetime_.token();
    // The hard stop still clears a system proxy the first attempt missed.
    co_await clearSystemProxyOnce(hardStopProxyLimit);
    if (!alive)
        co_return;
    exitNow();
}

QCoro::Task<> AppController::handleExit() {
    if (exiting_)
        co_return;
    exiting_ = true;
    const LifetimeToken alive = lifetime_.token();
    cancelBackgroundReconnect();
    // Started before the first wait, so it covers the whole sequence. Saving and the core teardown
    // have no limit of their own; if one hangs, the hard stop ends the application.
    exitTimer_.startSingleShot(exitLimit, [this] { hardStop(); });
    // The system proxy goes first: every later step may fail or hang, and a
    // system proxy left pointing at a stopped port cuts the user off.
    co_await clearSystemProxyOnce(systemProxyStepLimit);
    if (!alive || exited_)
        co_return;

    // Each step on its own: a failure is logged and the next step runs.
    try {
        bool saved = true;
        if (c_.savePreferences)
            saved = co_await c_.savePreferences();
        else if (c_.providers)
            saved = co_await c_.providers->globalState().savePreferences();
        // The hard stop may have left already while this coroutine was waiting, so exited_ is
        // tested along with the lifetime after each step.
        if (!alive || exited_)
            co_return;
        if (!saved)
            warn(QStringLiteral("exit: the configuration could not be saved"));
    } catch (const std::exception &e) {
        if (!alive || exited_)
            co_return;
        warn(QStringLiteral("exit: save failed: ") + errorText(e));
    }
    try {
        co_await core().destroy();
    } catch (const std::exception &e) {
        warn(QStringLiteral("exit: core teardown failed: ") + errorText(e));
    }
    if (!alive || exited_)
        co_return;
    try {
        co_await core().closeServerSocket();
    } catch (const std::exception &e) {
        warn(QStringLiteral("exit: closing the core link failed: ") + errorText(e));
    }
    if (!alive || exited_)
        co_return;
    exitNow();
}

} // namespace kerravo
