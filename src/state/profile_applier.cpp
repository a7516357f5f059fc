/*
 * Brings the core into line with the current profile by running the given hooks in order: free
 * memory, set up, read the groups, refresh the providers. In a full apply the failure of one step
 * is logged and the next step still runs. Coroutines that touch members after a wait take a
 * lifetime token first and check it once they resume, since the object may be gone by then. The
 * debounced variants queue the same coroutines under a tag of their own.
 */
#include "state/profile_applier.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "core/core_controller.h"
#include "core/core_service.h"
#include "runtime/log_text.h"
#include "state/controller_secret.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"

namespace kerravo {

namespace {

// The outcome of a bounded step: true done, false timed out.
QCoro::Task<bool> bounded(QCoro::Task<> step, Clock &clock, Clock::Duration limit) {
    // withTimeLimit answers with an empty optional on a timeout, so a step without a result is
    // wrapped to give true. The task is passed as a parameter and not captured: a parameter lives
    // in the coroutine's frame, while a capture would die with the temporary lambda.
    auto done = [](QCoro::Task<> s) -> QCoro::Task<bool> {
        co_await std::move(s);
        co_return true;
    }(std::move(step));
    const std::optional<bool> finished = co_await withTimeLimit(std::move(done), clock, limit);
    co_return finished.has_value();
}

} // namespace

// The clock, core and debouncer must not be null, as they are dereferenced here. h_ is declared
// before the references and so is already filled when they are bound to it.
ProfileApplier::ProfileApplier(Hooks hooks)
    : h_(std::move(hooks)), clock_(*h_.clock), core_(*h_.core), debouncer_(*h_.debouncer) {}

ProfileApplier::~ProfileApplier() {
    // From here on the tokens held by waiting coroutines and queued calls read as false.
    lifetime_.end();
}

QCoro::Task<> ProfileApplier::applyProfile(bool silence) {
    const LifetimeToken alive = lifetime_.token();
    if (silence) {
        // The inner limits can add up to more than this one: 5 s for memory, 30 s for each of two
        // set-ups, about 65 s for each of two group readings and 30 s for the providers.
        try {
            // The steps go on by themselves past the limit; only the wait ends.
            co_await bounded(performApplyProfile(), clock_, silentApplyLimit);
        } catch (const std::exception &e) {
            appLine(QStringLiteral("applyProfile (silent) failed: ") + errorText(e), LogLevel::warning);
        }
    } else {
        QString label = QStringLiteral("applyProfile");
        std::function<QCoro::Task<>()> step = [this] { return performApplyProfile(); };
        co_await h_.runGuarded(std::move(label), std::move(step));
    }
    if (!alive)
        co_return;
    // Reached whatever the outcome: the answer of runGuarded is not looked at, and a silent
    // timeout or failure does not return early.
    h_.checkIp();
}

void ProfileApplier::applyProfileDebounce(bool silence) {
    // The token is taken when the call is queued, not when it runs, because the debouncer is not
    // owned here and may fire after this object has gone.
    debouncer_.call(FunctionTag::applyProfile, [this, alive = lifetime_.token(), silence] {
        if (alive)
            applyProfile(silence);
    });
}

QCoro::Task<> ProfileApplier::performApplyProfile() {
    const LifetimeToken alive = lifetime_.token();
    try {
        co_await bounded(core_.forceGc(), clock_, gcLimit);
    } catch (const std::exception &e) {
        appLine(QStringLiteral("applyProfile: freeing the core's memory failed: ") + errorText(e),
                LogLevel::warning);
    }
    if (!alive)
        co_return;

    QString firstFailure = QStringLiteral("applyProfile: set-up failed");
    const bool setupDone = co_await setUpWithin(std::move(firstFailure));
    if (!alive)
        co_return;

    try {
        co_await updateGroups();
        if (!alive)
            co_return;
        // A set-up that timed out runs on and may still take effect, so reading the groups comes
        // first. Only when the set-up did not finish well and no groups are present is it tried
        // once more. Groups kept from an earlier profile also prevent the retry, since an empty
        // answer does not clear them.
        if (!setupDone && h_.groupsEmpty()) {
            QString secondFailure = QStringLiteral("applyProfile: the second set-up failed");
            const bool retried = co_await setUpWithin(std::move(secondFailure));
            if (!alive)
                co_return;
            if (retried)
                co_await updateGroups();
        }
    } catch (const std::exception &e) {
        appLine(QStringLiteral("applyProfile: reading the groups failed: ") + errorText(e),
                LogLevel::warning);
    }
    if (!alive)
        co_return;

    if (h_.updateProviders) {
        try {
            co_await bounded(h_.updateProviders(), clock_, providersLimit);
        } catch (const std::exception &e) {
            appLine(QStringLiteral("applyProfile: reading the providers failed: ") + errorText(e),
                    LogLevel::warning);
        }
    }
}

// A timeout and an exception both end as false and differ only in the log line. No member is used
// after the wait, so no token is needed.
QCoro::Task<bool> ProfileApplier::setUpWithin(QString failure) {
    try {
        if (co_await bounded(setupClashConfig(), clock_, setupLimit))
            co_return true;
        appLine(failure + QStringLiteral(": timed out"), LogLevel::warning);
    } catch (const std::exception &e) {
        appLine(failure + QStringLiteral(": ") + errorText(e), LogLevel::warning);
    }
    co_return false;
}

QCoro::Task<> ProfileApplier::setupClashConfig() {
    const LifetimeToken alive = lifetime_.token();
    // Without the helper the profile is still applied, with TUN off, so the
    // proxy keeps working; the user learns why TUN is not on.
    const bool tun = co_await h_.requestAdmin(h_.tunWished());
    if (!alive)
        co_return;
    // The core gets the TUN flag that was granted, which can be false although the user wished for
    // TUN.
    const QString answer = co_await h_.setupCore(tun);
    if (!alive)
        co_return;
    if (!answer.isEmpty())
        throw CoreError(answer);
    // Only a set-up the core took counts: a rejected one is tried again at
    // the next start.
    lastAppliedTime_ = h_.profileModifiedTime ? h_.profileModifiedTime() : std::nullopt;
}

// False while either time is missing, as before the first accepted set-up or without a profile
// file. With 1000 applied, a modification time of 1000 gives false and 1001 gives true.
bool ProfileApplier::profileChangedSinceApplied() const {
    const std::optional<qint64> modified = h_.profileModifiedTime ? h_.profileModifiedTime() : std::nullopt;
    return modified && lastAppliedTime_ && *lastAppliedTime_ < *modified;
}

void ProfileApplier::setupClashConfigDebounce() {
    // setupClashConfig throws the core's answer, so it goes through runGuarded, which shows the
    // failure; a bare call would leave nobody to handle it.
    debouncer_.call(FunctionTag::setupClashConfig, [this, alive = lifetime_.token()] {
        if (alive)
            h_.runGuarded(QStringLiteral("setupClashConfig"), [this] { return setupClashConfig(); });
    });
}

QCoro::Task<> ProfileApplier::updateClashConfig() {
    if (!h_.providers)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    // A local copy: the granted TUN flag and the secret set below change what is sent to the core.
    UpdateParams params = h_.providers->updateParamsProvider().state();
    const bool tun = co_await h_.requestAdmin(params.tun.enable);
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
    const QString answer = co_await core_.updateConfig(std::move(params));
    if (!alive)
        co_return;
    if (!answer.isEmpty())
        throw CoreError(answer);
}

void ProfileApplier::updateClashConfigDebounce() {
    debouncer_.call(FunctionTag::updateClashConfig, [this, alive = lifetime_.token()] {
        if (alive)
            h_.runGuarded(QStringLiteral("updateClashConfig"), [this] { return updateClashConfig(); });
    });
}

// Has no time limit and catches nothing, unlike the same step in performApplyProfile; a failure
// reaches the caller.
QCoro::Task<> ProfileApplier::updateProviders() {
    if (h_.updateProviders)
        co_await h_.updateProviders();
}

// Entry n - 1 of the table is the wait before attempt n: after an empty first attempt the log
// names 200 ms, and attempt 2 sleeps that long. The waits add up to 14.7 s and ten attempts of 5 s
// to 50 s, so a full run takes about 65 s.
QCoro::Task<> ProfileApplier::updateGroups() {
    const LifetimeToken alive = lifetime_.token();
    const int attempts = int(std::size(groupsWaitsMs));
    for (int n = 1; n <= attempts; ++n) {
        if (n > 1) {
            co_await clock_.sleep(Clock::Duration(groupsWaitsMs[n - 1]));
            if (!alive)
                co_return;
        }
        // Fresh for each attempt. A timeout, an exception and an empty reading all leave it empty
        // and so lead to the next attempt; setGroups is called only with a filled list.
        QList<Group> answer;
        try {
            const std::optional<QList<Group>> read =
                co_await withTimeLimit(h_.readGroups(h_.groupsInputs()), clock_, groupsAttemptLimit);
            if (!alive)
                co_return;
            if (read)
                answer = *read;
        } catch (const std::exception &e) {
            appLine(QStringLiteral("updateGroups attempt %1 failed: %2").arg(n).arg(errorText(e)),
                    LogLevel::warning);
        }
        if (!alive)
            co_return;
        if (!answer.isEmpty()) {
            appLine(QStringLiteral("updateGroups: %1 groups at attempt %2").arg(answer.size()).arg(n));
            h_.setGroups(std::move(answer));
            co_return;
        }
        if (n < attempts)
            appLine(QStringLiteral("updateGroups attempt %1 found no groups, again in %2 ms")
                        .arg(n)
                        .arg(groupsWaitsMs[n]));
    }
}

void ProfileApplier::updateGroupsDebounce() {
    debouncer_.call(FunctionTag::updateGroups, [this, alive = lifetime_.token()] {
        if (alive)
            updateGroups();
    });
}

} // namespace kerravo
