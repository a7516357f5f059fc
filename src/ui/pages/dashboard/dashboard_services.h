#pragma once

// What the home page and its modules reach outside the family: the switch's
// collaborators (the session, the providers, the controller), the page's
// hooks (notices, the background managers, dialogs) and the modules' parts.
// `DashboardServices::application()` (dashboard_services.cpp) fills them
// with the application's; tests fill them with their own.

#include "models/enums.h"
#include "models/group.h"
#include "models/json.h"
#include "models/profile.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "services/panel/notice_service.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/snack.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AnimationControl;
class AppController;
class Debouncer;
class NetworkDetection;
class ProviderContainer;
// What the page reads and calls. Filled by the shell from the session
// (AuthState), the providers and AppController; tests fill it by hand.
struct DashboardCollaborators {
    Clock *clock = nullptr;         // null: the process-wide clock
    Debouncer *debouncer = nullptr; // null: the process-wide debouncer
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
    Required<bool()> isStarted;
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
    // Log lines (empty: the application log).
    LogHook log;

    Clock &clockRef() const;
    Debouncer &debouncerRef() const;
};

class EventBus;
class PausableSubscription;

// What the page reads and calls besides the switch's collaborators. Empty
// functions do nothing (reads answer nothing).
struct DashboardPageHooks {
    // Ends a listener.
    using Cancel = std::function<void()>;

    EventBus *bus = nullptr; // null: the process-wide bus
    EventBus &busRef() const;
    // Entries of the application log (level INFO, tag "DASHBOARD").
    std::function<void(const QString &)> appLog;

    // The session (AuthNotifier).
    std::function<bool()> hasSubscriptionInfo;
    std::function<QCoro::Task<>()> refreshUserData;
    std::function<Cancel(std::function<void(SubscriptionStatus)>)> listenSubscriptionStatus;

    // The providers.
    std::function<int()> profileCount;
    std::function<void()> invalidateProfiles;
    std::function<void()> invalidateCurrentProfile;
    std::function<void()> invalidateGroups;
    std::function<bool()> isRunTimeSet;
    std::function<Cancel(std::function<void(bool isSet)>)> listenRunTimeSet;
    std::function<Cancel(std::function<void(const std::optional<QList<Group>> &, const QList<Group> &)>)>
        listenGroups;
    std::function<CoreStatus()> coreStatus;
    std::function<Cancel(std::function<void(CoreStatus)>)> listenCoreStatus;

    // AppController.restartCore.
    std::function<QCoro::Task<>()> restartCore;
    // The window's focus query; may throw.
    std::function<QCoro::Task<bool>()> isWindowFocused;
    // Whether the window is on screen (not hidden to the tray).
    std::function<bool()> isWindowShown;

    // The preferences store's Bool entries; may throw.
    std::function<std::optional<bool>(const QString &key)> readBool;
    // AppConfigService.getAppName; may throw.
    std::function<QString()> appName;

    // The page's NoticeService.
    std::function<QCoro::Task<std::optional<NoticeList>>()> fetchNotices;
    std::function<QCoro::Task<std::optional<Notice>>()> findPopupNotice;
    std::function<QCoro::Task<>()> clearDismissedNotice;
    std::function<void(const Notice &)> markNoticeDismissed;
    // When the user last pressed a button or key in the window (none yet).
    std::function<std::optional<qint64>()> lastInputMs;

    // The background managers (application-wide: the page starts them and
    // hands them its own subscription and animations, and never disposes
    // them).
    std::function<void()> memoryInitialize;
    std::function<QCoro::Task<>()> memoryEmergencyCleanup;
    std::function<QCoro::Task<>()> optimizationInitialize;
    std::function<void(AppLifecycleState)> optimizationLifecycleChanged;
    std::function<QCoro::Task<>(std::function<void()> onEnter, std::function<void()> onExit)>
        windowsInitialize;
    // Forgets the page's deep-background callbacks (a later page registers
    // its own).
    std::function<void()> minimisedWatcherDispose;
    std::function<void(std::shared_ptr<PausableSubscription>)> registerSubscription;
    std::function<void(std::shared_ptr<AnimationControl>)> registerAnimation;
    std::function<void()> recordActivity;

    // Opens the notices page and waits until it is closed again; empty: the
    // view opens it (`announcementsRequested`) and reports its closing
    // (`announcementsClosed`), and the wait ends when the page goes.
    std::function<QCoro::Task<>()> openAnnouncements;
    // Opens a dialog document (the core question as a tip dialog, the
    // notice as pages/support/NoticeDialog.qml): the window's `Dialogs` in
    // the application.
    DialogHook showDialog;
};

struct DashboardServices {
    DashboardCollaborators sw;
    DashboardPageHooks page;

    // What the module states reach: the controller the mode and TUN switches
    // drive (none before the start-up made it), the network detection
    // (null: the process-wide one) and the stored address of the flag
    // service (empty: the default one); the providers are the application's.
    std::function<AppController *()> controller;
    NetworkDetection *detection = nullptr;
    std::function<QString()> flagServiceUrl;

    AppController *currentController() const { return controller ? controller() : nullptr; }
    ProviderContainer *providersPtr() const;
    NetworkDetection &detectionRef() const;

    // The application's (dashboard_services.cpp): each hook reaches the
    // application's parts when it runs and does nothing while they do not
    // exist. `updateProfile` is the profile download of the node update
    // (the importer's update); without one the node update fails. The
    // start-up installs them in `PageServices<DashboardServices>`; tests
    // override them.
    static DashboardServices application(std::function<QCoro::Task<>(Profile)> updateProfile = {});
};

using DashboardPageServices = PageServices<DashboardServices>;

} // namespace kerravo
