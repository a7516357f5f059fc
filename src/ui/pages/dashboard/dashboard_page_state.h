#pragma once

// The home page's state: its lifecycle, the guarded redraw, the events it
// reacts to, the first load and the notice pop-up, the core status chip, the
// recovery when the window comes back, and the module configuration. The
// acceleration switch and the node choice are `DashboardSwitch`, owned here.
// Everything outside the page is reached through `DashboardServices`.

#include "models/enums.h"
#include "models/profile.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "services/panel/notice_service.h"
#include "ui/pages/dashboard/dashboard_modules.h"
#include "ui/pages/dashboard/dashboard_switch.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/page_state.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AnimationControl;
class EventBus;
class PausableSubscription;

// What the page reads and calls besides the switch's collaborators. Empty
// functions do nothing (reads answer nothing).
struct DashboardPageHooks {
    // Ends a listener.
    using Cancel = std::function<void()>;

    EventBus *bus = nullptr; // null: EventBus::instance()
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

    // The preferences store's Bool entries; may throw.
    std::function<std::optional<bool>(const QString &key)> readBool;
    // AppConfigService.getAppName; may throw.
    std::function<QString()> appName;

    // The page's NoticeService.
    std::function<QCoro::Task<std::optional<NoticeList>>()> fetchNotices;
    std::function<QCoro::Task<std::optional<Notice>>()> findPopupNotice;
    std::function<QCoro::Task<>()> clearDismissedNotice;
    std::function<void(const Notice &)> markNoticeDismissed;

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
    std::function<void()> windowsDispose;
    std::function<void(std::shared_ptr<PausableSubscription>)> registerSubscription;
    std::function<void(std::shared_ptr<AnimationControl>)> registerAnimation;
    std::function<void()> recordActivity;

    // Dialogs; empty: the page kit's `Dialogs` (the core question as a tip
    // dialog, the notice as pages/support/NoticeDialog.qml).
    std::function<QCoro::Task<std::optional<bool>>(QString question, QString confirmLabel)> confirmCore;
    // Shows the notice until it is closed; true when the user dismissed it
    // ("Don't show again").
    std::function<QCoro::Task<bool>(Notice)> showNotice;
    // Opens the notices page and waits until it is closed again; empty: the
    // view opens it (`announcementsRequested`) and reports its closing
    // (`announcementsClosed`), and the wait ends when the page goes.
    std::function<QCoro::Task<>()> openAnnouncements;
};

struct DashboardServices {
    DashboardCollaborators sw;
    DashboardPageHooks page;

    // The application's (dashboard_services.cpp): each hook reaches the
    // application's parts when it runs and does nothing while they do not
    // exist. `updateProfile` is the profile download of the node update
    // (the importer's update); without one the node update fails. The
    // start-up installs them in `PageServices<DashboardServices>`; tests
    // override them.
    static DashboardServices application(std::function<QCoro::Task<>(Profile)> updateProfile = {});
};

using DashboardPageServices = PageServices<DashboardServices>;

class DashboardPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString appName READ appName NOTIFY appNameChanged)
    Q_PROPERTY(bool initialLoading READ initialLoading NOTIFY initialLoadingChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QDateTime startTime READ startTimeValue NOTIFY startTimeChanged)
    Q_PROPERTY(bool hasUnreadNotices READ hasUnreadNotices NOTIFY hasUnreadNoticesChanged)
    Q_PROPERTY(bool foreground READ foreground NOTIFY foregroundChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animationsChanged)
    // "connected", "connecting", "disconnected".
    Q_PROPERTY(QString coreStatus READ coreStatusName NOTIFY coreStatusChanged)
    // The modules below the fixed sections, in order: {id, url}; the url is
    // empty when the module's document is not in the build.
    Q_PROPERTY(QVariantList modules READ modules NOTIFY modulesChanged)

public:
    static constexpr qint64 redrawWindowUs = 16'000;
    static constexpr Clock::Duration initialLoadingPause{500};
    static constexpr Clock::Duration subscriptionRetryPause{5000};
    static constexpr Clock::Duration noticeCheckPause{20000};
    static constexpr Clock::Duration importNoticePause{2000};
    static constexpr Clock::Duration refreshStagePause{50};
    static constexpr Clock::Duration coreRestartPause{300};
    static constexpr Clock::Duration recoveryPause{200};
    static constexpr Clock::Duration recoveryStagePause{100};
    static constexpr qint64 recoveryMinimumUs = 500'000;

    explicit DashboardPageState(QObject *parent = nullptr);
    DashboardPageState(DashboardServices services, Clock &clock, QObject *parent = nullptr);
    ~DashboardPageState() override;

    bool mounted() const { return isSetUp() && !closed(); }
    QString appName() const { return appName_; }
    bool initialLoading() const { return isInitialLoading_; }
    bool isRunning() const { return switch_->isRunning(); }
    const std::optional<QDateTime> &startTime() const { return switch_->startTime(); }
    QDateTime startTimeValue() const { return startTime().value_or(QDateTime()); }
    bool hasUnreadNotices() const { return hasUnreadNotices_; }
    bool noticeCheckDone() const { return noticeCheckDone_; }
    bool isWindowFocused() const { return isWindowFocused_; }
    bool isInBackground() const { return isInBackground_; }
    bool foreground() const { return isWindowFocused_ && !isInBackground_; }
    bool isRecovering() const { return isRecovering_; }
    bool pulseRunning() const { return pulseRunning_; }
    bool rotationRunning() const { return rotationRunning_; }
    bool animating() const { return pulseRunning_ || rotationRunning_; }
    const ModuleVisibility &moduleVisibility() const { return moduleVisibility_; }
    QStringList visibleModules() const { return visibleDashboardModules(moduleVisibility_); }
    QVariantList modules() const;
    QString coreStatusName() const;
    // The module document of an id ("current_address" and the like), empty
    // when it is not in the build.
    Q_INVOKABLE QString moduleUrl(const QString &id) const;
    DashboardSwitch &acceleration() { return *switch_; }
    // How often the page was redrawn (the guarded redraw's output).
    int redrawCount() const { return redrawCount_; }

    // The guarded redraw: `change` is applied at once, the redraw at most
    // once per 16 ms (a redraw asked for inside the window comes at its end).
    void safeSetState(const std::function<void()> &change = {});
    void pauseAnimations();
    void resumeAnimations();

    // Event handlers.
    void onSubscriptionImported(bool success);
    void onModuleConfigUpdated();
    void onRunningChanged(bool isSet);
    void onEnterDeepBackground();
    void onExitDeepBackground();
    void onFirstFrame();
    void retrySubscriptionInfo();
    QCoro::Task<> refreshDashboardState();
    QCoro::Task<> checkNotices();
    QCoro::Task<> loadModuleConfig();
    QCoro::Task<> loadDynamicAppName();

    // Focus and lifecycle.
    QCoro::Task<> checkWindowFocus();
    Q_INVOKABLE void onWindowFocus();
    Q_INVOKABLE void onWindowBlur();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // From QML: "resumed", "inactive", "paused", "detached", "hidden".
    Q_INVOKABLE void lifecycleChanged(const QString &state);
    QCoro::Task<> progressiveRecovery();

    // The view's actions.
    Q_INVOKABLE void toggleProxy() { switch_->toggleProxy(); }
    Q_INVOKABLE void showCoreManagement();
    QCoro::Task<> showCoreManagementTask();
    Q_INVOKABLE void tapBell();
    QCoro::Task<> tapBellTask();
    Q_INVOKABLE void longPressBell();
    QCoro::Task<> longPressBellTask();
    // The snack bar's action button ("personalCenter", "updateProfiles").
    Q_INVOKABLE void runSnackAction(const QString &action);
    // Node update after the proxy selector sheet has closed.
    Q_INVOKABLE void updateNodes();
    QCoro::Task<> updateNodesTask();

    // The notices page the view opened on `announcementsRequested` is closed.
    Q_INVOKABLE void announcementsClosed();

signals:
    // The redraw.
    void appNameChanged();
    void initialLoadingChanged();
    void isRunningChanged();
    void startTimeChanged();
    void hasUnreadNoticesChanged();
    void foregroundChanged();
    void coreStatusChanged();
    void modulesChanged();
    void animationsChanged();
    // style: "plain", "warning", "error", "info" (blue, with a progress
    // ring), "success" (green, check icon), "failure" (red, error icon).
    // action: "", "personalCenter", "updateProfiles".
    void snack(const QString &text, const QString &style, const QString &actionLabel, const QString &action,
               int durationMs);
    void hideSnack();
    void announcementsRequested();
    void announcementsDone();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    class Animation;

    void log(const QString &line) const;
    void after(Clock::Duration delay, std::function<void()> action);
    void redraw();
    void showSnack(const DashboardSnack &message);
    QCoro::Task<> startOptimization();
    QCoro::Task<> checkNoticesSafely();

    DashboardServices s_;
    Clock &clock_;
    EventBus &bus_;
    std::unique_ptr<DashboardSwitch> switch_;

    QString appName_ = QStringLiteral("Kerravo");
    bool hasUnreadNotices_ = false;
    bool noticeCheckDone_ = false;
    bool isWindowFocused_ = true;
    bool isInBackground_ = false;
    bool isRecovering_ = false;
    std::optional<qint64> lastRecoveryUs_;
    bool isInitialLoading_ = true;
    std::optional<qint64> lastSetStateUs_;
    Clock::TimerId pendingSetStateTimer_ = 0;
    ModuleVisibility moduleVisibility_ = initialModuleVisibility();
    CoreStatus coreStatus_ = CoreStatus::disconnected;
    bool pulseRunning_ = false;
    bool rotationRunning_ = false;
    int redrawCount_ = 0;

    std::shared_ptr<PausableSubscription> moduleConfigSubscription_;
    std::shared_ptr<PausableSubscription> importSubscription_;
    std::shared_ptr<Animation> pulse_;
    std::shared_ptr<Animation> rotation_;
    QList<DashboardPageHooks::Cancel> listeners_;
    QList<Clock::TimerId> timers_;
};

} // namespace kerravo
