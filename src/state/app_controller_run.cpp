// Applying a profile, the groups read back from the core, and starting and
// stopping the proxy.

#include "runtime/log_text.h"
#include "state/app_controller.h"

#include "runtime/app_logger.h"

#include <QDebug>

namespace kerravo {

namespace {

void warn(const QString &text) {
    AppLogger::instance().log(text, QStringLiteral("warning"));
}

// The outcome of a bounded void step: true done, false timed out.
QCoro::Task<bool> bounded(QCoro::Task<> step, Clock &clock, Clock::Duration limit) {
    auto wrapped = [](QCoro::Task<> s) -> QCoro::Task<bool> {
        co_await std::move(s);
        co_return true;
    }(std::move(step));
    const std::optional<bool> done = co_await withTimeLimit(std::move(wrapped), clock, limit);
    co_return done.has_value();
}

} // namespace

QCoro::Task<> AppController::updateGroups() {
    const LifetimeToken alive = lifetime_.token();
    QList<Group> result;
    for (int n = 1; n <= int(std::size(groupsWaitsMs)); ++n) {
        if (n > 1) {
            co_await clock().sleep(Clock::Duration(groupsWaitsMs[n - 1]));
            if (!alive)
                co_return;
        }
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
        if (n < int(std::size(groupsWaitsMs)))
            qDebug().noquote() << QStringLiteral("[CONTROLLER] updateGroups 第 %1 次返回空，%2ms 后重试...")
                                      .arg(n)
                                      .arg(groupsWaitsMs[n]);
    }
    if (!result.isEmpty() && c_.setGroups)
        c_.setGroups(std::move(result));
}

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
        if (!done)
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
        if (setupFailed && c_.groupsEmpty && c_.groupsEmpty()) {
            bool retried = false;
            try {
                const bool done = co_await bounded(setupClashConfig(), clock(), setupLimit);
                if (!done)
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

    if (c_.updateProviders) {
        try {
            co_await bounded(c_.updateProviders(), clock(), providersLimit);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[CONTROLLER] updateProviders 失败: " + errorText(e);
        }
    }
}

QCoro::Task<bool> AppController::handleStart() {
    const LifetimeToken alive = lifetime_.token();
    const bool wasStarted = startTime_.has_value();
    if (!startTime_)
        startTime_ = QDateTime::fromMSecsSinceEpoch(clock().nowMs());
    bool opened = false;
    try {
        auto starting = c_.startListener ? c_.startListener() : core().startListener();
        const std::optional<bool> answer =
            co_await withTimeLimit(std::move(starting), clock(), startListenerLimit);
        if (!alive)
            co_return false;
        if (!answer)
            warn(QStringLiteral("startListener timeout"));
        opened = answer.value_or(false);
    } catch (const std::exception &e) {
        if (!alive)
            co_return false;
        warn(QStringLiteral("handleStart error: ") + errorText(e));
    }
    if (!opened) {
        // Nothing listens: counting the proxy as started would point the
        // system proxy at a closed port.
        if (!wasStarted)
            startTime_.reset();
        if (c_.setSystemProxy)
            c_.setSystemProxy(false);
        followRunning(false);
        showMessage(QStringLiteral("The proxy could not be started: the core did not open its ports."));
        co_return false;
    }
    co_await clock().sleep(startPause);
    if (!alive)
        co_return true;
    followRunning(true);
    co_return true;
}

QCoro::Task<> AppController::handleStop() {
    const LifetimeToken alive = lifetime_.token();
    startTime_.reset();
    try {
        auto stopping = c_.stopListener ? c_.stopListener() : core().stopListener();
        const std::optional<bool> answer =
            co_await withTimeLimit(std::move(stopping), clock(), stopListenerLimit);
        if (!alive)
            co_return;
        if (!answer)
            warn(QStringLiteral("stopListener timeout"));
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        warn(QStringLiteral("handleStop error: ") + errorText(e));
    }
    followRunning(false);
}

QCoro::Task<> AppController::updateStatus(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    // One run at a time: two overlapping starts must not ask twice, and a
    // stop must not finish before a start it follows.
    while (statusRun_ && !statusRun_->isDone()) {
        auto running = statusRun_;
        co_await running->wait(clock());
        if (!alive)
            co_return;
    }
    auto run = std::make_shared<Completion<bool>>();
    statusRun_ = run;
    try {
        co_await updateStatusNow(isStart);
    } catch (const std::exception &e) {
        warn(QStringLiteral("updateStatus error: ") + errorText(e));
    }
    run->finish(true);
}

QCoro::Task<> AppController::updateStatusNow(bool isStart) {
    const LifetimeToken alive = lifetime_.token();
    if (isStart) {
        const bool started = co_await handleStart();
        if (!started)
            co_return;
        if (!alive)
            co_return;
        const std::optional<qint64> modified =
            c_.profileModifiedTime ? c_.profileModifiedTime() : std::nullopt;
        // A profile file rewritten since the last set-up (an automatic
        // update) is applied again; its run ends with the IP check itself.
        if (modified && lastAppliedTime_ && *lastAppliedTime_ < *modified)
            applyProfileDebounce(false);
        else
            addCheckIpNumDebounce();
        co_return;
    }
    co_await handleStop();
    if (!alive)
        co_return;
    core().resetTraffic();
    addCheckIpNumDebounce();
}

} // namespace kerravo
