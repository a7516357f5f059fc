/*
 * Starts the core through a hook and turns the outcome into a status, a message to the user or a
 * quiet retry. connectCore() makes the first connection; a lost link goes through network recovery
 * and one more start, and after that to a timer whose reconnectAttempt() runs the later tries.
 * Both paths go through preload(), which lets concurrent callers share one start. requestAdmin()
 * stands apart and settles which TUN flag the core gets. Coroutines that use members after a
 * suspension take a lifetime token first and test it when they resume.
 */
#include "state/core_connection.h"
#include "runtime/log.h"

#include "core/core_service.h"
#include "l10n/app_messages.h"
#include "runtime/log_text.h"
#include "runtime/network_failure.h"

namespace kerravo {

CoreStart CoreStart::ofAnswer(const QString &answer) {
    // An empty answer means success, and a default CoreStart already has the outcome connected.
    if (answer.isEmpty())
        return {};
    return {isNetworkFailureText(answer) ? Outcome::linkLost : Outcome::refused, answer};
}

// The type is tested before the text: a CoreError of kind timedOut stays timedOut even when its
// text also reads like a network failure. reconnectAttempt() depends on this, since of the raised
// failures it retries only that one.
CoreStart CoreStart::ofError(const std::exception &error) {
    const QString text = errorText(error);
    if (const auto *core = dynamic_cast<const CoreError *>(&error);
        core && core->kind() == CoreError::Kind::timedOut)
        return {Outcome::timedOut, text};
    return {isNetworkFailureText(text) ? Outcome::linkLost : Outcome::refused, text};
}

// The clock hook is dereferenced here, so it must be set and must outlive this object. It is read
// from h_, because the parameter has been moved from by then.
CoreConnection::CoreConnection(Hooks hooks)
    : h_(std::move(hooks)), clock_(*h_.clock), reconnectTimer_(clock_) {}

CoreConnection::~CoreConnection() {
    // Ended before any member is destroyed, so a coroutine that resumes later sees a dead token
    // and leaves the members alone.
    lifetime_.end();
}

void CoreConnection::setStatus(CoreStatus status) {
    if (h_.setCoreStatus)
        h_.setCoreStatus(status);
}

void CoreConnection::showMessage(const QString &text) {
    if (h_.showMessage)
        h_.showMessage(text);
}

QCoro::Task<CoreStart> CoreConnection::preload() {
    // One core start at a time: a second caller (the background reconnect
    // during the first connection, a restart) shares the outcome of the start
    // in flight instead of starting another core beside it.
    const LifetimeToken alive = lifetime_.token();
    // A finished run stays in preloadRun_; the isDone() test is what lets the next caller begin a
    // new start.
    if (preloadRun_ && !preloadRun_->isDone()) {
        // The local copy keeps this completion alive should a later start replace preloadRun_
        // during the wait.
        auto running = preloadRun_;
        const std::optional<CoreStart> shared = co_await running->wait(clock_);
        if (!alive)
            co_return CoreStart{CoreStart::Outcome::refused, QStringLiteral("Core preload cancelled")};
        co_return shared.value_or(
            CoreStart{CoreStart::Outcome::refused, QStringLiteral("Core preload failed")});
    }
    auto run = std::make_shared<Completion<CoreStart>>();
    // Published before the first suspension, so a call that arrives while the core starts finds
    // this run and joins it.
    preloadRun_ = run;
    try {
        CoreStart start = co_await preloadNow();
        // Only the local run is touched after the wait, so no lifetime check is needed before the
        // waiters are released.
        run->finish(start);
        co_return start;
    } catch (const std::exception &e) {
        // Waiters get the outcome of a raised failure; the caller the failure.
        run->finish(CoreStart::ofError(e));
        throw;
    }
}

QCoro::Task<CoreStart> CoreConnection::preloadNow() {
    const QString answer = co_await h_.preload();
    co_return CoreStart::ofAnswer(answer);
}

QCoro::Task<> CoreConnection::connectCore() {
    const LifetimeToken alive = lifetime_.token();
    setStatus(CoreStatus::connecting);
    // A co_await is not allowed inside a catch block, so the failure is carried out of it and
    // handled below.
    std::optional<CoreStart> raised;
    try {
        // The start is under way during the minimum wait and is awaited after it, so the two
        // overlap. With a window, an answer after 100 ms shows its status at about 600 ms (300
        // minimum, 300 settling), and one after 2000 ms at about 2300 ms.
        auto preloading = withTimeLimit(preload(), clock_, preloadLimit);
        if (!(h_.isService && h_.isService())) {
            co_await clock_.sleep(firstWaitMinimum);
            if (!alive)
                co_return;
        }
        const std::optional<CoreStart> answer = co_await preloading;
        if (!alive)
            co_return;
        // No value means that preloadLimit ran out first.
        const CoreStart start =
            answer.value_or(CoreStart{CoreStart::Outcome::timedOut, appMessages().corePreloadTimeout()});
        co_await clock_.sleep(settlePause);
        if (!alive)
            co_return;
        if (start.connected()) {
            setStatus(CoreStatus::connected);
            co_return;
        }
        // A refusal and a timeout end here with a message and no background retry; only a lost
        // link goes on, silently.
        if (start.outcome != CoreStart::Outcome::linkLost) {
            setStatus(CoreStatus::disconnected);
            showMessage(start.text);
            co_return;
        }
        bool recovered = false;
        if (h_.handleNetworkError) {
            recovered = co_await h_.handleNetworkError(QStringLiteral("core_connection"), start.text);
            if (!alive)
                co_return;
        }
        if (recovered) {
            co_await clock_.sleep(networkRetryPause);
            if (!alive)
                co_return;
            // Recovery earns one immediate start. If it raises, the catch below handles it like a
            // failure of the first.
            const CoreStart again = co_await preload();
            if (!alive)
                co_return;
            if (again.connected()) {
                setStatus(CoreStatus::connected);
                co_return;
            }
        }
        // Reached when recovery failed or the second start did not connect. The text of that
        // second outcome is not shown, whatever it was; the timer takes over.
        setStatus(CoreStatus::disconnected);
        scheduleBackgroundReconnect();
        co_return;
    } catch (const std::exception &e) {
        raised = CoreStart::ofError(e);
    }
    if (!alive)
        co_return;
    // The try block returns on each of its normal paths, so raised is set whenever control gets
    // here.
    if (raised->outcome != CoreStart::Outcome::linkLost) {
        setStatus(CoreStatus::disconnected);
        showMessage(appMessages().coreConnectFailed(raised->text));
        co_return;
    }
    if (h_.handleNetworkError) {
        // The recovery result is not used here: the next start comes from the timer either way.
        co_await h_.handleNetworkError(QStringLiteral("core_connection_exception"), raised->text);
        if (!alive)
            co_return;
    }
    setStatus(CoreStatus::disconnected);
    scheduleBackgroundReconnect();
}

void CoreConnection::scheduleBackgroundReconnect() {
    // Stopping first keeps at most one attempt pending, however often this is called.
    reconnectTimer_.stop();
    if (isReconnecting_)
        return;
    if (reconnectAttempts_ >= maxReconnectAttempts) {
        // The series has ended.
        reconnectAttempts_ = 0;
        return;
    }
    ++reconnectAttempts_;
    // The pause grows and then levels off: 5 s before the first attempt, 10 s before the second,
    // 15 s from the third on. A full series of ten spends 135 s in pauses.
    const int step = std::min(std::max(reconnectAttempts_, 1), 3);
    reconnectTimer_.startSingleShot(Clock::Duration(step * 5000), [this] { reconnectAttempt(); });
}

void CoreConnection::cancelBackgroundReconnect() {
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    isReconnecting_ = false;
}

QCoro::Task<> CoreConnection::reconnectAttempt() {
    if (isReconnecting_)
        co_return;
    isReconnecting_ = true;
    const LifetimeToken alive = lifetime_.token();
    // After the try block exactly one of the two is set: start for an answer or a timeout, raised
    // for an exception.
    std::optional<CoreStart> start;
    std::optional<CoreStart> raised;
    try {
        const auto answer = co_await withTimeLimit(preload(), clock_, reconnectAttemptLimit);
        start =
            answer.value_or(CoreStart{CoreStart::Outcome::timedOut, QStringLiteral("Connection timeout")});
    } catch (const std::exception &e) {
        raised = CoreStart::ofError(e);
    }
    if (!alive)
        co_return;
    // Must be cleared before scheduleBackgroundReconnect(), which arms nothing while the flag is
    // set.
    isReconnecting_ = false;
    if (raised) {
        // Of the raised failures only a step that timed out is tried again.
        if (raised->outcome == CoreStart::Outcome::timedOut)
            scheduleBackgroundReconnect();
        else
            reconnectAttempts_ = 0;
        co_return;
    }
    if (start->connected()) {
        setStatus(CoreStatus::connected);
        // The next series begins again with the 5 s pause.
        reconnectAttempts_ = 0;
        co_return;
    }
    if (start->outcome == CoreStart::Outcome::linkLost || start->outcome == CoreStart::Outcome::timedOut) {
        scheduleBackgroundReconnect();
        co_return;
    }
    // A refusal ends the series; repeating the start is kept for lost links and timeouts.
    reconnectAttempts_ = 0;
}

QCoro::Task<bool> CoreConnection::requestAdmin(bool enableTun) {
    const LifetimeToken alive = lifetime_.token();
    const auto setReal = [this](bool on) {
        if (h_.setRealTun)
            h_.setRealTun(on);
    };
    const auto step = [this](const QString &line) {
        if (h_.tunDebugLog)
            h_.tunDebugLog(line);
    };
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    step(QStringLiteral("_requestAdmin called with enableTun=") + flag(enableTun));
    const bool current = h_.realTun && h_.realTun();
    // Only switching TUN on needs the helper; switching it off leaves the
    // helper running.
    if (!enableTun || current) {
        setReal(enableTun);
        co_return enableTun;
    }
    if (adminRun_ && !adminRun_->isDone()) {
        auto running = adminRun_;
        const std::optional<bool> granted = co_await running->wait(clock_);
        if (!alive)
            co_return false;
        co_return granted.value_or(false);
    }
    // Ends with the flag this authorisation leaves, however it ends.
    struct Outcome {
        std::shared_ptr<Completion<bool>> run = std::make_shared<Completion<bool>>();
        bool granted = false;
        // Runs on every way out, an exception or a destroyed coroutine frame included, so callers
        // waiting on this run are released. They get false unless granted was set.
        ~Outcome() { run->finish(granted); }
    } outcome;
    adminRun_ = outcome.run;
    // Without a requestAdmin hook this value stands, and the switch-on is treated as refused.
    AuthorizeResult result = AuthorizeResult::error;
    if (h_.requestAdmin)
        result = co_await h_.requestAdmin();
    if (!alive)
        co_return false;
    appLine(QStringLiteral("TUN: the helper answered ") + enumJsonText(result));
    step(QStringLiteral("authorizeCore returned: ") + enumJsonText(result));
    if (result == AuthorizeResult::error) {
        setReal(false);
        if (h_.tunRefused)
            h_.tunRefused();
        const QString why = h_.tunRefusalReason ? h_.tunRefusalReason() : QString();
        const AppMessages &m = appMessages();
        showMessage(why.isEmpty() ? m.tunNeedsHelper() : m.tunNeedsHelperBecause(why));
        co_return false;
    }
    setReal(true);
    // Set before the restart, so waiters get true even if the restart raises. They are released
    // only when this coroutine ends, after the restart.
    outcome.granted = true;
    if (result == AuthorizeResult::success) {
        // The helper was started just now: the core runs again under it, with
        // the rights the device needs.
        if (h_.restartCore)
            co_await h_.restartCore();
        // The rights were granted, so the answer stays true even when this object is gone.
        if (!alive)
            co_return true;
        step(QStringLiteral("TUN authorization successful, core restarted with TUN=true"));
        showMessage(appMessages().tunAuthorized());
    }
    co_return true;
}

} // namespace kerravo
