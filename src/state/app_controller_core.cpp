// The core's life cycle: the start-up sequence, connecting and reconnecting
// the core link, the administrator rights TUN needs, the core's configuration
// and restarting the core.

#include "state/app_controller.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "runtime/app_logger.h"
#include "runtime/log_text.h"
#include "runtime/network_failure.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/tun_authorization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSet>

namespace kerravo {

// Gives the core's answer text, empty on success. A finished run stays in preloadRun_, but
// isDone() lets the next caller past it, so sharing covers overlapping calls and not later ones.
QCoro::Task<QString> AppController::preload() {
    // One core start at a time: a second caller (the background reconnect
    // during the first connection, a restart) shares the answer of the start
    // in flight instead of starting another core beside it.
    const LifetimeToken alive = lifetime_.token();
    if (preloadRun_ && !preloadRun_->isDone()) {
        // The local copy keeps the shared run in existence while this caller waits, even if
        // preloadRun_ is replaced by a newer start or the controller goes away.
        auto running = preloadRun_;
        const std::optional<QString> shared = co_await running->wait(clock());
        if (!alive)
            co_return QStringLiteral("Core preload cancelled");
        co_return shared.value_or(QStringLiteral("Core preload failed"));
    }
    auto run = std::make_shared<Completion<QString>>();
    // Stored before the first suspension below; a caller arriving while the core starts would
    // otherwise find no run to join.
    preloadRun_ = run;
    std::exception_ptr failure;
    QString answer;
    try {
        answer = co_await preloadNow();
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiters get the error text of a raised failure.
    if (failure) {
        // The waiters are answered before the exception goes on to the first caller: without
        // finish() they would go on waiting for a start that has already ended. So the starter
        // sees an exception where the waiters see a text.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            run->finish(errorText(e));
        } catch (...) {
            run->finish(QStringLiteral("Core preload failed"));
        }
        std::rethrow_exception(failure);
    }
    // Touches the local run and not a member, so no alive check is needed after the await above.
    run->finish(answer);
    co_return answer;
}

QCoro::Task<QString> AppController::preloadNow() {
    if (c_.preload)
        co_return co_await c_.preload();
    co_return co_await core().preload();
}

void AppController::setStatus(CoreStatus status) {
    if (c_.setCoreStatus)
        c_.setCoreStatus(status);
}

// Moves the status from connecting to connected or disconnected. The outcome reaches the caller
// through neither a return value nor an exception derived from std::exception: a failure shows as
// the status, a message or a scheduled reconnect, and init and restartCore carry on after it. The
// token is tested after each wait because the controller may be destroyed while this is suspended.
QCoro::Task<> AppController::connectCore() {
    const LifetimeToken alive = lifetime_.token();
    setStatus(CoreStatus::connecting);
    std::optional<QString> raised;
    try {
        // A QCoro task starts running when it is called, so the core is already starting during
        // the minimum wait below. The two overlap instead of adding up; awaiting the task here
        // would make them follow each other.
        auto preloading = withTimeLimit(preload(), clock(), preloadLimit);
        if (!(c_.isService && c_.isService())) {
            co_await clock().sleep(firstWaitMinimum);
            if (!alive)
                co_return;
        }
        const std::optional<QString> answer = co_await preloading;
        if (!alive)
            co_return;
        // No value means the time limit ran out; an empty string means success. The two must stay
        // apart, so the missing answer is turned into a text before isEmpty() is asked.
        const QString result = answer ? *answer : QStringLiteral("Core preload timeout");
        co_await clock().sleep(settlePause);
        if (!alive)
            co_return;
        if (result.isEmpty()) {
            setStatus(CoreStatus::connected);
            co_return;
        }
        // An answer that is not a network failure is shown to the user and ends the attempt, with
        // no background retry.
        if (!isNetworkFailureText(result)) {
            setStatus(CoreStatus::disconnected);
            showMessage(result);
            co_return;
        }
        bool recovered = false;
        if (c_.handleNetworkError) {
            recovered = co_await c_.handleNetworkError(QStringLiteral("core_connection"), result);
            if (!alive)
                co_return;
        }
        // A recovered network earns one immediate second start. If that start answers with an
        // error too, control falls through to the same end as an unrecovered network:
        // disconnected, with the background series scheduled.
        if (recovered) {
            co_await clock().sleep(networkRetryPause);
            if (!alive)
                co_return;
            const QString again = co_await preload();
            if (!alive)
                co_return;
            if (again.isEmpty()) {
                setStatus(CoreStatus::connected);
                co_return;
            }
        }
        setStatus(CoreStatus::disconnected);
        scheduleBackgroundReconnect();
        co_return;
    } catch (const std::exception &e) {
        // Only the text is kept here, since C++ does not allow co_await inside a catch handler and
        // the recovery below has to wait.
        raised = errorText(e);
    }
    if (!alive)
        co_return;
    if (!isNetworkFailureText(*raised)) {
        setStatus(CoreStatus::disconnected);
        showMessage(appMessages().coreConnectFailed(*raised));
        co_return;
    }
    if (c_.handleNetworkError) {
        // The result of the recovery is not used on this path: whether it worked or not, the next
        // start is left to the background series.
        co_await c_.handleNetworkError(QStringLiteral("core_connection_exception"), *raised);
        if (!alive)
            co_return;
    }
    setStatus(CoreStatus::disconnected);
    scheduleBackgroundReconnect();
}

// Arms one delayed attempt. Stopping the timer first means repeated calls move the pending attempt
// instead of adding a second, though each such call still counts towards the limit.
void AppController::scheduleBackgroundReconnect() {
    reconnectTimer_.stop();
    if (isReconnecting_)
        return;
    if (reconnectAttempts_ >= maxReconnectAttempts) {
        // The series has ended.
        reconnectAttempts_ = 0;
        return;
    }
    ++reconnectAttempts_;
    // The delay grows with the count and then levels off: attempt 1 waits 5000, attempt 2 waits
    // 10000, attempt 3 and later ones 15000.
    const int step = std::min(std::max(reconnectAttempts_, 1), 3);
    reconnectTimer_.startSingleShot(Clock::Duration(step * 5000), [this] { reconnectAttempt(); });
}

// Zeroing the count makes the next schedule begin again with the shortest delay and the full
// number of attempts. handleExit calls this first, so that no armed timer starts a core during the
// exit.
void AppController::cancelBackgroundReconnect() {
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    isReconnecting_ = false;
}

// One attempt of the background series. It goes through preload(), so it joins a start already in
// flight. Success sets the status to connected; a failure leaves the status as it was and decides
// whether the series goes on.
QCoro::Task<> AppController::reconnectAttempt() {
    if (isReconnecting_)
        co_return;
    isReconnecting_ = true;
    const LifetimeToken alive = lifetime_.token();
    std::optional<QString> result;
    std::optional<QString> raised;
    try {
        const auto answer = co_await withTimeLimit(preload(), clock(), reconnectAttemptLimit);
        result = answer ? *answer : QStringLiteral("Connection timeout");
    } catch (const std::exception &e) {
        raised = errorText(e);
    }
    if (!alive)
        co_return;
    // Must be cleared before the branches below: scheduleBackgroundReconnect returns without
    // arming the timer while the flag is set, which would end the series after one attempt.
    isReconnecting_ = false;
    if (raised) {
        // Raised errors are tested as written: "Timeout" alone is not one.
        if (raised->contains(QLatin1String("timeout")))
            scheduleBackgroundReconnect();
        else
            reconnectAttempts_ = 0;
        co_return;
    }
    if (result->isEmpty()) {
        setStatus(CoreStatus::connected);
        reconnectAttempts_ = 0;
        co_return;
    }
    if (isNetworkFailureText(*result) || result->contains(QLatin1String("timeout"), Qt::CaseInsensitive)) {
        scheduleBackgroundReconnect();
        co_return;
    }
    // Any other answer will not be cured by waiting, so the series stops and a later one counts
    // from zero.
    reconnectAttempts_ = 0;
}

// ---- Start-up ----

QCoro::Task<> AppController::initCore(int version) {
    // The core is asked whether it is initialised, so calling this on a running core skips init()
    // and goes straight to the profile. Without a current profile nothing is applied.
    const LifetimeToken alive = lifetime_.token();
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
// A static inside a function is built at its first use, so the source can be set from any file
// without depending on the order of static initialisation. It is shared by the whole process, not
// held per controller.
std::function<QString()> &tunRefusalSource() {
    static std::function<QString()> source;
    return source;
}
} // namespace

void setTunRefusalSource(std::function<QString()> source) {
    tunRefusalSource() = std::move(source);
}

// Empty when no source is set; requestAdmin then leaves the bracketed reason out of its message.
QString tunRefusalReason() {
    return tunRefusalSource() ? tunRefusalSource()() : QString();
}

// Turns the wish for TUN into the value the core may be given; setupClashConfig and
// updateClashConfig send the returned value, not the wish. It also records that value as the real
// TUN state, so callers pass a false wish through here too.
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
    // A second request during an authorisation waits for the first one's outcome, so the helper is
    // not asked for twice.
    if (adminRun_ && !adminRun_->isDone()) {
        auto running = adminRun_;
        const std::optional<bool> granted = co_await running->wait(clock());
        if (!alive)
            co_return false;
        co_return granted.value_or(false);
    }
    // Ends with the flag this authorisation leaves, however it ends.
    struct Outcome {
        std::shared_ptr<Completion<bool>> run = std::make_shared<Completion<bool>>();
        bool granted = false;
        // The destructor runs on each return, on an exception and when the coroutine is destroyed,
        // so waiters are released in all these cases; granted stays false unless the grant below
        // was reached.
        ~Outcome() { run->finish(granted); }
    } outcome;
    adminRun_ = outcome.run;
    // Starting from error means that without a requestAdmin hook TUN is refused.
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
    // Set before the restart on purpose. restartCore applies the profile again, and a
    // requestAdmin(true) made during it then leaves at the early return above. With the flag still
    // off it would wait for this run, which cannot finish until the restart does.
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

// Replaces the core in a fixed order: the old one is torn down, the link is made, the core is
// initialised and given the profile, and only then is the proxy started on it.
QCoro::Task<> AppController::restartCore(int version) {
    const LifetimeToken alive = lifetime_.token();
    GlobalState *gs = c_.providers ? &c_.providers->globalState() : nullptr;
    // Raised before destroy(), so the flag already stands while the old core goes down.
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
    // The new core knows nothing of the former one's listener, so a proxy that still counts as
    // started is started again.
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

// The start-up order: tray, background checks and window first, so the user sees the application
// before the slower core steps, which each build on the one before.
QCoro::Task<> AppController::init(int version) {
    const LifetimeToken alive = lifetime_.token();
    // Kept because requestAdmin may restart the core much later, when no caller is there to give
    // the version.
    coreVersion_ = version;
    if (c_.updateTray)
        c_.updateTray();
    // Not awaited: the task runs on by itself, and start-up does not wait for the profiles to
    // update. The same holds for the update check below.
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

    // With unreadable preferences the start ends here whatever the user answers. The file is
    // removed only after an explicit yes; without the hook to ask, clear stays false and the file
    // is kept.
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
    // Set last, after the core, the profile and the first status have had their turn.
    if (c_.providers)
        c_.providers->initProvider().setValue(true);
}

// Raises CoreError when the core rejects the set-up, which leaves lastAppliedTime_ at its former
// value; the debounced form hands that failure to runGuarded.
QCoro::Task<> AppController::setupClashConfig() {
    const LifetimeToken alive = lifetime_.token();
    const bool wished = c_.tunWished && c_.tunWished();
    // Without the helper the profile is still applied, with TUN off, so the
    // proxy keeps working; the user learns why TUN is not on.
    const bool tun = co_await requestAdmin(wished);
    if (!alive)
        co_return;
    QString answer;
    if (c_.setupCore) {
        answer = co_await c_.setupCore(tun);
    } else {
        // Without a set-up hook the core gets default parameters, and the TUN result is not passed
        // on.
        SetupParams defaults;
        answer = co_await core().setupConfig(std::move(defaults));
    }
    if (!alive)
        co_return;
    if (!answer.isEmpty())
        throw CoreError(answer);
    // Only a set-up the core took counts: a rejected one is tried again at
    // the next start.
    lastAppliedTime_ = c_.profileModifiedTime ? c_.profileModifiedTime() : std::nullopt;
}

void AppController::setupClashConfigDebounce() {
    // The callback runs after a delay, so it carries its own token and tests it before touching
    // this.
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
    // A copy: the TUN value and the secret are written into it below without changing the
    // provider's state.
    UpdateParams params = c_.providers->updateParamsProvider().state();
    const bool tun = co_await requestAdmin(params.tun.enable);
    if (!alive)
        co_return;
    // The granted value replaces the wish, so a refused helper sends the update with TUN off
    // instead of dropping it.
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
    // A non-empty answer is the core's refusal; raising it lets runGuarded log and show it.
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

} // namespace kerravo
