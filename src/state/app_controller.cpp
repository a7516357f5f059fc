#include "state/app_controller.h"
#include "runtime/log_text.h"

#include "core/completion.h"
#include "runtime/network_failure.h"

#include <QSet>

namespace kerravo {

namespace {} // namespace

AppController::AppController(Collaborators collaborators)
    : c_(std::move(collaborators)), reconnectTimer_(c_.clock ? *c_.clock : Clock::instance()),
      exitTimer_(c_.clock ? *c_.clock : Clock::instance()) {}

AppController::~AppController() {
    lifetime_.end();
}

QCoro::Task<QString> AppController::preload() {
    // One core start at a time: a second caller (the background reconnect
    // during the first connection, a restart) shares the answer of the start
    // in flight instead of starting another core beside it.
    const LifetimeToken alive = lifetime_.token();
    if (preloadRun_ && !preloadRun_->isDone()) {
        auto running = preloadRun_;
        const std::optional<QString> shared = co_await running->wait(clock());
        if (!alive)
            co_return QStringLiteral("Core preload cancelled");
        co_return shared.value_or(QStringLiteral("Core preload failed"));
    }
    auto run = std::make_shared<Completion<QString>>();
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
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            run->finish(errorText(e));
        } catch (...) {
            run->finish(QStringLiteral("Core preload failed"));
        }
        std::rethrow_exception(failure);
    }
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

void AppController::showMessage(const QString &text) {
    if (c_.rootMounted && c_.rootMounted() && c_.showAppMessage)
        c_.showAppMessage(text);
}

QCoro::Task<> AppController::connectCore() {
    const LifetimeToken alive = lifetime_.token();
    setStatus(CoreStatus::connecting);
    std::optional<QString> raised;
    try {
        auto preloading = withTimeLimit(preload(), clock(), preloadLimit);
        if (!(c_.isService && c_.isService())) {
            co_await clock().sleep(firstWaitMinimum);
            if (!alive)
                co_return;
        }
        const std::optional<QString> answer = co_await preloading;
        if (!alive)
            co_return;
        const QString result = answer ? *answer : QStringLiteral("Core preload timeout");
        co_await clock().sleep(settlePause);
        if (!alive)
            co_return;
        if (result.isEmpty()) {
            setStatus(CoreStatus::connected);
            co_return;
        }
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
        raised = errorText(e);
    }
    if (!alive)
        co_return;
    if (!isNetworkFailureText(*raised)) {
        setStatus(CoreStatus::disconnected);
        showMessage(QStringLiteral("连接核心失败: ") + *raised);
        co_return;
    }
    if (c_.handleNetworkError) {
        co_await c_.handleNetworkError(QStringLiteral("core_connection_exception"), *raised);
        if (!alive)
            co_return;
    }
    setStatus(CoreStatus::disconnected);
    scheduleBackgroundReconnect();
}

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
    const int step = std::min(std::max(reconnectAttempts_, 1), 3);
    reconnectTimer_.startSingleShot(Clock::Duration(step * 5000), [this] { reconnectAttempt(); });
}

void AppController::cancelBackgroundReconnect() {
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    isReconnecting_ = false;
}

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
    reconnectAttempts_ = 0;
}

QCoro::Task<> AppController::testOne(QString name, std::optional<QString> testUrl) {
    const Collaborators::Resolved resolved =
        c_.resolveProxy ? c_.resolveProxy(name) : Collaborators::Resolved{name, std::nullopt};
    const QString url = resolved.testUrl && !resolved.testUrl->isEmpty()
                            ? *resolved.testUrl
                            : (c_.realTestUrl ? c_.realTestUrl(testUrl) : testUrl.value_or(QString()));
    if (resolved.proxyName.isEmpty())
        co_return;
    if (c_.setDelay)
        c_.setDelay(Delay{resolved.proxyName, url, 0});
    // A failed or unreadable answer comes back as -1, never left at 0.
    const LifetimeToken alive = lifetime_.token();
    const Delay delay = co_await core().asyncTestDelay(url, resolved.proxyName);
    if (!alive)
        co_return;
    if (c_.setDelay)
        c_.setDelay(delay);
}

QCoro::Task<> AppController::testProxyDelays(QStringList names, std::optional<QString> testUrl) {
    const LifetimeToken alive = lifetime_.token();
    QStringList unique;
    QSet<QString> seen;
    for (const QString &n : names)
        if (!seen.contains(n)) {
            seen.insert(n);
            unique << n;
        }
    for (qsizetype start = 0; start < unique.size(); start += delayBatchSize) {
        std::vector<QCoro::Task<>> batch;
        for (qsizetype i = start; i < std::min<qsizetype>(start + delayBatchSize, unique.size()); ++i)
            batch.push_back(testOne(unique[i], testUrl));
        for (auto &test : batch) {
            co_await test;
            if (!alive)
                co_return;
        }
    }
    if (c_.addSortNum)
        c_.addSortNum();
}

} // namespace kerravo
