#pragma once

// What the home page and its modules reach outside the family: the switch's
// collaborators (the session, the providers, the controller), the page's
// hooks (notices, the background managers, dialogs) and the modules' parts.
// `DashboardServices::application(parts)` (dashboard_services.cpp) fills them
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
#include "ui/widgets/panel_parts.h"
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
// What the switch reads and calls: every hook the application's (the session,
// the providers and AppController, `DashboardServices::application(parts)`); tests
// start from `test::quiet<DashboardCollaborators>()`.
struct DashboardCollaborators {
    Clock *clock = nullptr;         // null: the process-wide clock
    Debouncer *debouncer = nullptr; // null: the process-wide debouncer
    // AuthState of the session.
    Required<bool()> isLoggedIn;
    Required<std::optional<json>()> subscriptionInfo;
    Required<bool()> isImportingSubscription;
    // profilesProvider / groupsProvider / selectedMapProvider, the outbound
    // mode and the current profile's group.
    Required<bool()> hasProfiles;
    Required<QList<Group>()> groups;
    Required<QMap<QString, QString>()> selectedMap;
    Required<Mode()> mode;
    Required<std::optional<QString>()> currentGroupName;
    // AppController.updateStatus, answering the error text, empty when the
    // proxy reached the target (see controllerUpdateStatus below).
    Required<QCoro::Task<QString>(bool isStart)> updateStatus;
    // Whether the proxy really runs (AppController.isStarted).
    Required<bool()> isStarted;
    // AppController.toPage(mine).
    Required<void()> openPersonalCenter;
    // AppController.updateAllProfiles and .updateSelectedMap, filled by the
    // state layer.
    Required<QCoro::Task<>()> updateAllProfiles;
    Required<void(const QString &group, const QString &node)> updateSelectedMap;
    Required<QCoro::Task<>(QString group, QString node)> changeProxy;
    Required<QCoro::Task<>(QStringList names)> testProxyDelays;
    // Log lines (empty: the application log).
    LogHook log;

    Clock &clockRef() const;
    Debouncer &debouncerRef() const;
};

class EventBus;
class PausableSubscription;

// What the page reads and calls besides the switch's collaborators: every
// hook the application's; tests start from `test::quiet<DashboardServices>()`.
struct DashboardPageHooks {
    // Ends a listener.
    using Cancel = std::function<void()>; // empty: nothing to end

    EventBus *bus = nullptr; // null: the process-wide bus
    EventBus &busRef() const;
    // Entries of the application log (level INFO, tag "DASHBOARD").
    Required<void(const QString &)> appLog;

    // The session (AuthNotifier).
    Required<bool()> hasSubscriptionInfo;
    Required<QCoro::Task<>()> refreshUserData;
    Required<Cancel(std::function<void(SubscriptionStatus)>)> listenSubscriptionStatus;

    // The providers.
    Required<int()> profileCount;
    Required<void()> invalidateProfiles;
    Required<void()> invalidateCurrentProfile;
    Required<void()> invalidateGroups;
    Required<bool()> isRunTimeSet;
    Required<Cancel(std::function<void(bool isSet)>)> listenRunTimeSet;
    Required<Cancel(std::function<void(const std::optional<QList<Group>> &, const QList<Group> &)>)>
        listenGroups;
    Required<CoreStatus()> coreStatus;
    Required<Cancel(std::function<void(CoreStatus)>)> listenCoreStatus;

    // AppController.restartCore.
    Required<QCoro::Task<>()> restartCore;
    // The window's focus query; may throw.
    Required<QCoro::Task<bool>()> isWindowFocused;
    // Whether the window is on screen (not hidden to the tray).
    Required<bool()> isWindowShown;

    // The preferences store's Bool entries; may throw.
    Required<std::optional<bool>(const QString &key)> readBool;
    // AppConfigService.getAppName; may throw.
    Required<QString()> appName;

    // The page's NoticeService: the notices, the one to pop up (none when
    // each is hidden or dismissed), or the refusal.
    Required<QCoro::Task<PanelResult<NoticeList>>()> fetchNotices;
    Required<QCoro::Task<PanelResult<std::optional<Notice>>>()> findPopupNotice;
    Required<QCoro::Task<>()> clearDismissedNotice;
    Required<void(const Notice &)> markNoticeDismissed;
    // When the user last pressed a button or key in the window (none yet).
    Required<std::optional<qint64>()> lastInputMs;

    // The background managers (application-wide: the page starts them and
    // hands them its own subscription and animations, and never disposes
    // them).
    Required<void()> memoryInitialize;
    Required<QCoro::Task<>()> memoryEmergencyCleanup;
    Required<QCoro::Task<>()> optimizationInitialize;
    Required<void(AppLifecycleState)> optimizationLifecycleChanged;
    Required<QCoro::Task<>(std::function<void()> onEnter, std::function<void()> onExit)> windowsInitialize;
    // Forgets the page's deep-background callbacks (a later page registers
    // its own).
    Required<void()> minimisedWatcherDispose;
    Required<void(std::shared_ptr<PausableSubscription>)> registerSubscription;
    Required<void(std::shared_ptr<AnimationControl>)> registerAnimation;
    Required<void()> recordActivity;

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
    Required<AppController *()> controller;
    NetworkDetection *detection = nullptr;
    Required<QString()> flagServiceUrl;

    AppController *currentController() const { return controller(); }
    ProviderContainer *providersPtr() const;
    NetworkDetection &detectionRef() const;

    // The application's (dashboard_services.cpp) over the panel graph's
    // `parts`: their account session (never null) and notice service; each
    // other hook reaches the application's parts when it runs and does
    // nothing while they do not exist. `updateProfile` is the profile
    // download of the node update (the importer's update). The window
    // application installs them in `PageServices<DashboardServices>`; tests
    // override them.
    static DashboardServices application(const PanelParts &parts,
                                         Required<QCoro::Task<>(Profile)> updateProfile);
};

using DashboardPageServices = PageServices<DashboardServices>;

} // namespace kerravo
