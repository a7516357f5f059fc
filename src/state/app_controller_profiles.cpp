// Applying a profile, the providers and the groups read back from the core.

#include "state/app_controller.h"

#include "core/completion.h"
#include "runtime/app_logger.h"
#include "runtime/log_text.h"
#include "runtime/network_failure.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/tun_authorization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSet>

namespace kerravo {

namespace {

// Gives a void task a value, so withTimeLimit can tell its end from a timeout.
QCoro::Task<bool> finished(QCoro::Task<> step) {
    co_await std::move(step);
    co_return true;
}

// The outcome of a bounded void step: true done, false timed out.
QCoro::Task<bool> bounded(QCoro::Task<> step, Clock &clock, Clock::Duration limit) {
    // The step is a parameter, not a capture, and so lives in the coroutine's frame after the
    // lambda object is gone. An exception from the step is not turned into false; callers need a
    // catch as well as a check of the result.
    auto wrapped = [](QCoro::Task<> s) -> QCoro::Task<bool> {
        co_await std::move(s);
        co_return true;
    }(std::move(step));
    const std::optional<bool> done = co_await withTimeLimit(std::move(wrapped), clock, limit);
    co_return done.has_value();
}

} // namespace

// ---- Applying a profile and the delayed operations ----

QCoro::Task<> AppController::applyProfile(bool silence) {
    const LifetimeToken alive = lifetime_.token();
    // In the silent case the result of withTimeLimit is ignored, so running out of time is neither
    // logged nor treated as a failure.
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
    debouncer().call(FunctionTag::applyProfile, [this, alive = lifetime_.token(), silence] {
        if (!alive)
            return;
        applyProfile(silence);
    });
}

// Collects garbage in the core, sets up the configuration, reads the groups and then the
// providers. Failures of std::exception type are logged and the next step still runs, so the
// caller, runGuarded included, sees success even if the setup failed. The lifetime is checked
// between steps because each one waits.
QCoro::Task<> AppController::performApplyProfile() {
    const LifetimeToken alive = lifetime_.token();
    try {
        co_await bounded(core().forceGc(), clock(), gcLimit);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[CONTROLLER] requestGc 失败: " + errorText(e);
    }
    if (!alive)
        co_return;

    bool setupFailed = false;
    try {
        const bool done = co_await bounded(setupClashConfig(), clock(), setupLimit);
        // A timeout is thrown as an error so that it shares the path of a real failure and sets
        // setupFailed, which allows the retry below.
        if (!done)
            // not a catalogue text: logged only
            throw CoreError(QStringLiteral("setupClashConfig 超时"));
    } catch (const std::exception &e) {
        setupFailed = true;
        qDebug().noquote() << "[CONTROLLER] ❌ setupClashConfig 失败: " + errorText(e);
    }
    if (!alive)
        co_return;

    try {
        co_await updateGroups();
        if (!alive)
            co_return;
        // The setup is tried a second time only if the first failed and there are still no groups
        // after reading them. If groups are present, a failed or late setup is left as it is. A
        // successful retry needs another read, since the first one brought nothing.
        if (setupFailed && c_.groupsEmpty && c_.groupsEmpty()) {
            bool retried = false;
            try {
                const bool done = co_await bounded(setupClashConfig(), clock(), setupLimit);
                if (!done)
                    // not a catalogue text: logged only
                    throw CoreError(QStringLiteral("重试 setupClashConfig 超时"));
                retried = true;
            } catch (const std::exception &e) {
                qDebug().noquote() << "[CONTROLLER] ❌ 重试 setupClashConfig 仍然失败: " + errorText(e);
            }
            if (!alive)
                co_return;
            if (retried)
                co_await updateGroups();
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "[CONTROLLER] updateGroups 失败: " + errorText(e);
    }
    if (!alive)
        co_return;

    // Only the callback is used here; without one the provider list is not refreshed by applying a
    // profile.
    if (c_.updateProviders) {
        try {
            co_await bounded(c_.updateProviders(), clock(), providersLimit);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[CONTROLLER] updateProviders 失败: " + errorText(e);
        }
    }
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
    // Setting the whole state back replaces it, so it is copied after the wait and not before:
    // changes made while the core was answering are kept.
    if (gs.hasAppState()) {
        AppState state = gs.appState();
        state.providers = std::move(list);
        gs.setAppState(std::move(state));
    }
    c_.providers->providersProvider().reload();
}

// Asks for the groups until an answer is not empty or the attempts run out. An exception, a
// timeout and an empty list all count as a failed attempt.
QCoro::Task<> AppController::updateGroups() {
    const LifetimeToken alive = lifetime_.token();
    QList<Group> result;
    for (int n = 1; n <= int(std::size(groupsWaitsMs)); ++n) {
        if (n > 1) {
            // The first attempt goes at once and entry 0 of the table is not waited for. Attempt 2
            // waits for entry 1, attempt 3 for entry 2, so the table's length is also the number
            // of attempts.
            co_await clock().sleep(Clock::Duration(groupsWaitsMs[n - 1]));
            if (!alive)
                co_return;
        }
        // Read afresh on each attempt, so a change made during the wait is taken into account. The
        // parser captures its own copy, as it may run after this attempt has timed out.
        const GroupsInputs inputs = c_.groupsInputs ? c_.groupsInputs() : GroupsInputs{};
        QList<Group> answer;
        try {
            // The parser is handed over moved: GCC 12 may destroy an argument
            // copied into a coroutine's parameter twice.
            std::optional<QList<Group>> read;
            if (c_.readGroups) {
                GroupsInputs given = inputs;
                read = co_await withTimeLimit(c_.readGroups(std::move(given)), clock(), groupsAttemptLimit);
            } else {
                CoreController::GroupsParser parse = [inputs](const json &report) {
                    return parseGroups(report, inputs);
                };
                read =
                    co_await withTimeLimit(core().getGroups(std::move(parse)), clock(), groupsAttemptLimit);
            }
            if (!alive)
                co_return;
            if (read)
                answer = *read;
        } catch (const std::exception &e) {
            qDebug().noquote()
                << QStringLiteral("[CONTROLLER] updateGroups 第 %1 次异常: %2").arg(n).arg(errorText(e));
        }
        if (!alive)
            co_return;
        if (!answer.isEmpty()) {
            qDebug().noquote() << QStringLiteral("[CONTROLLER] ✅ updateGroups 第 %1 次成功，%2 个分组")
                                      .arg(n)
                                      .arg(answer.size());
            result = std::move(answer);
            break;
        }
        // Entry n is the wait before attempt n + 1, so the log shows the coming pause. After the
        // last attempt there is none, and the check keeps the index inside the table.
        if (n < int(std::size(groupsWaitsMs)))
            qDebug().noquote() << QStringLiteral("[CONTROLLER] updateGroups 第 %1 次返回空，%2ms 后重试...")
                                      .arg(n)
                                      .arg(groupsWaitsMs[n]);
    }
    // If all attempts failed, the groups already held stay in place and are not replaced with an
    // empty list.
    if (!result.isEmpty() && c_.setGroups)
        c_.setGroups(std::move(result));
}

void AppController::updateGroupsDebounce() {
    // updateGroups handles failed reads itself, so the dropped task needs no runGuarded around it.
    debouncer().call(FunctionTag::updateGroups, [this, alive = lifetime_.token()] {
        if (alive)
            updateGroups();
    });
}

} // namespace kerravo
