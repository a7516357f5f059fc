#pragma once

// The home page's acceleration switch and the node choice that follows the
// first groups: every decision and timer of them, on the runtime clock, with
// the rest of the system reached through the hooks below.

#include "models/enums.h"
#include "models/group.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "ui/pages/dashboard/dashboard_services.h"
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

    // `showSnack` is the page's messenger: kind "warning" or "error"; its
    // action, if any, is "personalCenter" or "updateProfiles"
    // (DashboardPageState.showSnack).
    DashboardSwitch(DashboardCollaborators collaborators, Required<void(const Snack &)> showSnack,
                    QObject *parent = nullptr);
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
    Required<void(const Snack &)> showSnack_;
    bool isRunning_ = false;
    std::optional<QDateTime> startTime_;
    // The tap whose core call is the latest; an older call's outcome is stale.
    quint64 statusSerial_ = 0;
    QList<Clock::TimerId> timers_;
    Lifetime lifetime_;
};

} // namespace kerravo
