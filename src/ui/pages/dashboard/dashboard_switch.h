#pragma once

// The home page's acceleration switch and the node choice that follows the
// first groups: every decision and timer of them, on the runtime clock, with
// the rest of the system reached through the hooks below.

#include "models/enums.h"
#include "models/group.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "ui/widgets/snack.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class AppController;
class Debouncer;

// What the page reads and calls. Filled by the shell from the session
// (AuthState), the providers and AppController; tests fill it by hand.
struct DashboardCollaborators {
    Clock *clock = nullptr;         // null: the process-wide clock
    Debouncer *debouncer = nullptr; // null: Debouncer::instance()
    // AuthState of the session.
    std::function<bool()> isLoggedIn;
    std::function<std::optional<json>()> subscriptionInfo;
    std::function<bool()> isImportingSubscription;
    // profilesProvider / groupsProvider / selectedMapProvider, the outbound
    // mode and the current profile's group.
    std::function<bool()> hasProfiles;
    std::function<QList<Group>()> groups;
    std::function<QMap<QString, QString>()> selectedMap;
    std::function<Mode()> mode;
    std::function<std::optional<QString>()> currentGroupName;
    // AppController.updateStatus, answering the error text, empty when the
    // proxy reached the target (see controllerUpdateStatus below).
    std::function<QCoro::Task<QString>(bool isStart)> updateStatus;
    // Whether the proxy really runs (AppController.isStarted).
    std::function<bool()> isStarted;
    // AppController.toPage(mine).
    std::function<void()> openPersonalCenter;
    // AppController.updateAllProfiles and .updateSelectedMap, filled by the
    // state layer.
    std::function<QCoro::Task<>()> updateAllProfiles;
    std::function<void(const QString &group, const QString &node)> updateSelectedMap;
    std::function<QCoro::Task<>(QString group, QString node)> changeProxy;
    std::function<QCoro::Task<>(QStringList names)> testProxyDelays;
    // The page's snack: kind "warning" or "error"; its action, if any, is
    // "personalCenter" or "updateProfiles" (DashboardPageState.showSnack).
    std::function<void(const Snack &)> showSnack;
    // Log lines (empty: AppLogger).
    std::function<void(const QString &)> log;
};

// AppController.updateStatus as the switch needs it: the controller logs a
// failure and carries on, so a run state that did not reach the target is
// the failure, reported with a text for the user.
std::function<QCoro::Task<QString>(bool)> controllerUpdateStatus(AppController &controller);
// What the switch says when the proxy did not reach the target it was asked for.
QString accelerationFailedText(bool isStart);

// "u", "d", "transfer_enable" and the like: a number cut to a whole number;
// absent, or not a number (logged), 0.
qint64 subscriptionCount(const std::optional<json> &info, const char *key,
                         const std::function<void(const QString &)> &log = {});

class DashboardSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)

public:
    static constexpr Clock::Duration statusDebounce{300};
    static constexpr Clock::Duration delayTestPause{1000};
    static constexpr Clock::Duration autoSelectPause{2000};

    explicit DashboardSwitch(DashboardCollaborators collaborators, QObject *parent = nullptr);
    ~DashboardSwitch() override;

    bool isRunning() const { return isRunning_; }
    const std::optional<QDateTime> &startTime() const { return startTime_; }

    // A tap on the switch button.
    Q_INVOKABLE void toggleProxy();
    // The run time changed outside the switch (tray, hot key): mirror it.
    void onRunStateChanged(bool running);
    // SubscriptionStatus listener: stops the proxy when the traffic ran out.
    void onSubscriptionStatusChanged(SubscriptionStatus status);
    // groupsProvider listener: the first groups start the node choice.
    void onGroupsLoaded(const std::optional<QList<Group>> &previous, const QList<Group> &groups);

    QCoro::Task<> autoSelectBestNode(QList<Group> groups);
    QCoro::Task<> testAllDelays();

    // The page goes away: pending timers and the rest of running flows end.
    void unmount();

signals:
    void runningChanged();

private:
    // The first failing pre-check's message, none when the proxy may start.
    std::optional<Snack> failedCheck();
    void setRunning(bool running);
    void sendStatus(bool target);
    QCoro::Task<> sendStatusNow(bool target);
    QCoro::Task<> pointGlobalAt(QString group, QString verb);
    void log(const QString &line) const;
    void snack(const Snack &message) const;
    Clock &clock() const;

    DashboardCollaborators c_;
    bool isRunning_ = false;
    std::optional<QDateTime> startTime_;
    // The tap whose core call is the latest; an older call's outcome is stale.
    quint64 statusSerial_ = 0;
    QList<Clock::TimerId> timers_;
    Lifetime lifetime_;
};

} // namespace kerravo
