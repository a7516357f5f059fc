#pragma once

#include "core/core_controller.h"
#include "core/core_link_enums.h"
#include "models/delay.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class ProviderContainer;
struct Profile;

// What the controller needs of the rest of the system, injected so that the
// core link is driven and tested without the state and pages around it.
struct AppControllerCollaborators {
    CoreController *core = nullptr; // null: CoreController::instance()
    Clock *clock = nullptr;         // null: the process-wide clock
    // Starts the core (empty: CoreController.preload).
    std::function<QCoro::Task<QString>()> preload;
    // coreStatusProvider.
    std::function<CoreStatus()> coreStatus;
    std::function<void(CoreStatus)> setCoreStatus;
    // GlobalState.isService: headless, no window.
    std::function<bool()> isService;
    // In-app messages on the root context, while it is mounted.
    std::function<bool()> rootMounted;
    std::function<void(const QString &)> showAppMessage;
    // Network recovery (context, error text): true when it recovered.
    std::function<QCoro::Task<bool>(QString, QString)> handleNetworkError;
    // Delay tests: the proxy a name really stands for through nested groups,
    // with the last group's test URL.
    struct Resolved {
        QString proxyName;
        std::optional<QString> testUrl;
    };
    std::function<Resolved(const QString &name)> resolveProxy;
    // The given test URL, or the configured default.
    std::function<QString(const std::optional<QString> &testUrl)> realTestUrl;
    // Stores one delay (value: ms; 0 testing; -1 failed).
    std::function<void(const Delay &)> setDelay;
    std::function<void()> addSortNum;
    // The providers the page operations change (toPage, setProfiles, …).
    ProviderContainer *providers = nullptr;
};

// The application's operations on the core: connecting it with the status
// shown to the user, the background reconnect, and delay tests.
class AppController {
public:
    using Collaborators = AppControllerCollaborators;

    static constexpr Clock::Duration preloadLimit{45000};
    static constexpr Clock::Duration firstWaitMinimum{300};
    static constexpr Clock::Duration settlePause{300};
    static constexpr Clock::Duration networkRetryPause{1000};
    static constexpr int maxReconnectAttempts = 10;
    static constexpr Clock::Duration reconnectAttemptLimit{30000};
    static constexpr int delayBatchSize = 100;

    explicit AppController(Collaborators collaborators = {});
    ~AppController();
    AppController(const AppController &) = delete;
    AppController &operator=(const AppController &) = delete;

    // Connects the core and keeps the status up to date; never fails.
    QCoro::Task<> connectCore();
    // Arms the next background attempt, if any is left in the series.
    void scheduleBackgroundReconnect();
    void cancelBackgroundReconnect();
    int reconnectAttempts() const { return reconnectAttempts_; }
    bool isReconnecting() const { return isReconnecting_; }
    bool reconnectArmed() const { return reconnectTimer_.isActive(); }

    // Operations on the providers (need Collaborators::providers).
    void toPage(PageLabel label);
    void setProfiles(QList<Profile> profiles);
    void savePreferencesDebounce();
    void setDelay(const Delay &delay);
    void addSortNum();
    QString getRealTestUrl(const std::optional<QString> &testUrl) const;
    std::optional<QString> getCurrentGroupName() const;

    // Tests every distinct name, 100 at a time, then asks for a re-sort.
    QCoro::Task<> testProxyDelays(QStringList names, std::optional<QString> testUrl = std::nullopt);

private:
    QCoro::Task<> reconnectAttempt();
    QCoro::Task<QString> preload();
    QCoro::Task<> testOne(QString name, std::optional<QString> testUrl);
    void setStatus(CoreStatus status);
    void showMessage(const QString &text);
    Clock &clock() const { return c_.clock ? *c_.clock : Clock::instance(); }
    CoreController &core() const { return c_.core ? *c_.core : CoreController::instance(); }

    Collaborators c_;
    ClockTimer reconnectTimer_;
    int reconnectAttempts_ = 0;
    bool isReconnecting_ = false;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
