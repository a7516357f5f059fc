#pragma once

// Connecting the core link with the status the user sees, the background
// reconnect after a failed start, and the helper's rights TUN needs.

#include "core/completion.h"
#include "models/authorize_result.h"
#include "models/enums.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace kerravo {

// How one start of the core ended.
struct CoreStart {
    enum class Outcome {
        connected,
        // The core or its link said no; `text` says why.
        refused,
        // The link or the network went away ("EOF", "socket done"): retried,
        // never shown.
        linkLost,
        // No answer within the limit, or a step of the start timed out.
        timedOut,
    };
    Outcome outcome = Outcome::connected;
    QString text;

    bool connected() const { return outcome == Outcome::connected; }
    // What the core's start answered: empty when it connected.
    static CoreStart ofAnswer(const QString &answer);
    // What a start raised.
    static CoreStart ofError(const std::exception &error);
};

class CoreConnection {
public:
    struct Hooks {
        Clock *clock = nullptr;
        // Starts the core; the empty answer when it connected.
        std::function<QCoro::Task<QString>()> preload;
        std::function<void(CoreStatus)> setCoreStatus;
        // Headless, no window: the first wait is not stretched.
        std::function<bool()> isService;
        std::function<void(const QString &)> showMessage;
        // Network recovery (context, error text): true when it recovered.
        std::function<QCoro::Task<bool>(QString, QString)> handleNetworkError;
        // Makes the helper service run (empty: no helper, TUN cannot be on),
        // and why it could not, in the user's words.
        std::function<QCoro::Task<AuthorizeResult>()> requestAdmin;
        std::function<QString()> tunRefusalReason;
        // The helper's debug log, which records each step of a TUN switch.
        std::function<void(const QString &)> tunDebugLog;
        // The TUN flag the core really runs with.
        std::function<bool()> realTun;
        std::function<void(bool)> setRealTun;
        // Turns the stored TUN switch off after a refusal: the switches show
        // what runs, and no later start asks again.
        std::function<void()> tunRefused;
        // Runs the core again (under the helper that was just started).
        std::function<QCoro::Task<>()> restartCore;
    };

    static constexpr Clock::Duration preloadLimit{45000};
    static constexpr Clock::Duration firstWaitMinimum{300};
    static constexpr Clock::Duration settlePause{300};
    static constexpr Clock::Duration networkRetryPause{1000};
    static constexpr int maxReconnectAttempts = 10;
    static constexpr Clock::Duration reconnectAttemptLimit{30000};

    explicit CoreConnection(Hooks hooks);
    ~CoreConnection();
    CoreConnection(const CoreConnection &) = delete;
    CoreConnection &operator=(const CoreConnection &) = delete;

    // Connects the core and keeps the status up to date; never fails.
    QCoro::Task<> connectCore();
    // Arms the next background attempt, if any is left in the series.
    void scheduleBackgroundReconnect();
    void cancelBackgroundReconnect();
    int reconnectAttempts() const { return reconnectAttempts_; }
    bool isReconnecting() const { return isReconnecting_; }
    bool reconnectArmed() const { return reconnectTimer_.isActive(); }

    // The TUN flag the core is given for a configuration that wishes
    // `enableTun`: switching TUN on asks the helper for its rights first, and
    // a helper it had to start restarts the core through it. Sets the real
    // TUN flag and tells the user what came of it. A switch-on while another
    // one asks waits for that one's outcome: the helper is asked, and the
    // core restarted, once.
    QCoro::Task<bool> requestAdmin(bool enableTun);

private:
    QCoro::Task<CoreStart> preload();
    QCoro::Task<CoreStart> preloadNow();
    QCoro::Task<> reconnectAttempt();
    void setStatus(CoreStatus status);
    void showMessage(const QString &text);
    QCoro::Task<> recover(const char *context, CoreStart start);

    Hooks h_;
    Clock &clock_;
    ClockTimer reconnectTimer_;
    int reconnectAttempts_ = 0;
    bool isReconnecting_ = false;
    std::shared_ptr<Completion<CoreStart>> preloadRun_;
    // The helper's authorisation in flight (the TUN flag it ends with).
    std::shared_ptr<Completion<bool>> adminRun_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
