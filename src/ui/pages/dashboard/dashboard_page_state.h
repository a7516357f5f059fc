#pragma once

// The home page's state: what the view binds to and calls, the events the
// page reacts to and its first load. Each concern is a part of its own, owned
// here: the lifecycle and the guarded redraw (`DashboardLifecycle`), the
// notices (`DashboardNoticeFlow`), the core chip's status and question
// (`DashboardCoreManagement`), the recovery when the window comes back
// (`DashboardFocusRecovery`), the module configuration
// (`DashboardModuleConfig`), and the acceleration switch and node choice
// (`DashboardSwitch`). Everything outside the page is reached through
// `DashboardServices`.

#include "models/enums.h"
#include "models/profile.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "services/panel/notice_service.h"
#include "ui/pages/dashboard/dashboard_core_management.h"
#include "ui/pages/dashboard/dashboard_focus_recovery.h"
#include "ui/pages/dashboard/dashboard_lifecycle.h"
#include "ui/pages/dashboard/dashboard_module_config.h"
#include "ui/pages/dashboard/dashboard_modules.h"
#include "ui/pages/dashboard/dashboard_notice_flow.h"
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
#include <utility>

namespace kerravo {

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
    static constexpr qint64 redrawWindowUs = DashboardLifecycle::redrawWindowUs;
    static constexpr Clock::Duration initialLoadingPause{500};
    static constexpr Clock::Duration subscriptionRetryPause{5000};
    static constexpr Clock::Duration noticeCheckPause{20000};
    static constexpr Clock::Duration importNoticePause{2000};
    static constexpr Clock::Duration refreshStagePause{50};

    explicit DashboardPageState(QObject *parent = nullptr);
    DashboardPageState(DashboardServices services, Clock &clock, QObject *parent = nullptr);
    ~DashboardPageState() override;

    bool mounted() const { return lifecycle_.mounted(); }
    QString appName() const { return appName_; }
    bool initialLoading() const { return isInitialLoading_; }
    bool isRunning() const { return switch_->isRunning(); }
    const std::optional<QDateTime> &startTime() const { return switch_->startTime(); }
    QDateTime startTimeValue() const { return startTime().value_or(QDateTime()); }
    bool hasUnreadNotices() const { return notices_.hasUnread(); }
    bool noticeCheckDone() const { return notices_.checkDone(); }
    bool isWindowFocused() const { return lifecycle_.isWindowFocused(); }
    bool isInBackground() const { return lifecycle_.isInBackground(); }
    bool foreground() const { return lifecycle_.foreground(); }
    bool isRecovering() const { return recovery_.isRecovering(); }
    bool pulseRunning() const { return lifecycle_.pulseRunning(); }
    bool rotationRunning() const { return lifecycle_.rotationRunning(); }
    bool animating() const { return lifecycle_.animating(); }
    const ModuleVisibility &moduleVisibility() const { return modules_.visibility(); }
    QStringList visibleModules() const { return modules_.visibleModules(); }
    QVariantList modules() const { return modules_.modules(); }
    QString coreStatusName() const { return core_.statusName(); }
    // The module document of an id ("current_address" and the like), empty
    // when it is not in the build.
    Q_INVOKABLE QString moduleUrl(const QString &id) const { return DashboardModuleConfig::moduleUrl(id); }
    DashboardSwitch &acceleration() { return *switch_; }
    // How often the page was redrawn (the guarded redraw's output).
    int redrawCount() const { return lifecycle_.redrawCount(); }

    // The guarded redraw (`DashboardLifecycle::safeSetState`).
    void safeSetState(const std::function<void()> &change = {}) { lifecycle_.safeSetState(change); }
    void pauseAnimations() { lifecycle_.pauseAnimations(); }
    void resumeAnimations() { lifecycle_.resumeAnimations(); }

    // Event handlers.
    void onSubscriptionImported(bool success);
    void onModuleConfigUpdated();
    void onRunningChanged(bool isSet);
    void onEnterDeepBackground() { recovery_.onEnterDeepBackground(); }
    void onExitDeepBackground() { recovery_.onExitDeepBackground(); }
    void onFirstFrame();
    void retrySubscriptionInfo();
    QCoro::Task<> refreshDashboardState();
    QCoro::Task<> checkNotices() { return notices_.check(); }
    QCoro::Task<> loadModuleConfig() { return modules_.load(); }
    QCoro::Task<> loadDynamicAppName();

    // Focus and lifecycle (`DashboardFocusRecovery`).
    QCoro::Task<> checkWindowFocus() { return recovery_.checkWindowFocus(); }
    // The page came on screen again (a page over it closed, or the side bar
    // switched back to it): what Homepage Settings changed meanwhile shows,
    // whether or not the change's event reached the page.
    // The first showing follows the set-up, which has just read the map.
    Q_INVOKABLE void onShown() {
        setPageShown(true);
        if (mounted() && !std::exchange(firstShowing_, false))
            modules_.load(true);
    }
    // Another page (or a sub-page over this one) is on screen.
    Q_INVOKABLE void onHidden() { setPageShown(false); }
    bool pageShown() const { return pageShown_; }
    Q_INVOKABLE void onWindowFocus() { recovery_.onWindowFocus(); }
    Q_INVOKABLE void onWindowBlur() { recovery_.onWindowBlur(); }
    void didChangeAppLifecycleState(AppLifecycleState state) { recovery_.didChangeAppLifecycleState(state); }
    // From QML: "resumed", "inactive", "paused", "detached", "hidden".
    Q_INVOKABLE void lifecycleChanged(const QString &state) { recovery_.lifecycleChanged(state); }
    QCoro::Task<> progressiveRecovery() { return recovery_.progressiveRecovery(); }

    // The view's actions.
    Q_INVOKABLE void toggleProxy() { switch_->toggleProxy(); }
    Q_INVOKABLE void showCoreManagement() { core_.showManagement(); }
    QCoro::Task<> showCoreManagementTask() { return core_.showManagement(); }
    Q_INVOKABLE void tapBell() { notices_.tapBell(); }
    QCoro::Task<> tapBellTask() { return notices_.tapBell(); }
    Q_INVOKABLE void longPressBell() { notices_.longPressBell(); }
    QCoro::Task<> longPressBellTask() { return notices_.longPressBell(); }
    // The snack bar's action button ("personalCenter", "updateProfiles").
    void runSnackAction(const QString &action);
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
    void pageShownChanged();
    void foregroundChanged();
    void coreStatusChanged();
    void modulesChanged();
    void animationsChanged();
    void announcementsRequested();
    void announcementsDone();

protected:
    void onSetUp() override;
    void onDispose() override;
    void onSnackAction(const QString &action) override;

private:
    void log(const QString &line) const { lifecycle_.log(line); }
    void after(Clock::Duration delay, std::function<void()> action) {
        lifecycle_.after(delay, std::move(action));
    }
    void showSnack(const Snack &message);
    QCoro::Task<> startOptimization();
    QCoro::Task<bool> untilAnnouncementsClosed();

    DashboardServices s_;
    Clock &clock_;
    EventBus &bus_;
    DashboardLifecycle lifecycle_;
    DashboardModuleConfig modules_;
    DashboardCoreManagement core_;
    void setPageShown(bool shown) {
        if (std::exchange(pageShown_, shown) != shown)
            emit pageShownChanged();
    }
    QCoro::Task<bool> untilPageShown();
    // The page is built when it is shown.
    bool pageShown_ = true;
    bool firstShowing_ = true;
    DashboardNoticeFlow notices_;
    DashboardFocusRecovery recovery_;
    std::unique_ptr<DashboardSwitch> switch_;

    QString appName_ = QStringLiteral("Kerravo");
    bool isInitialLoading_ = true;

    std::shared_ptr<PausableSubscription> moduleConfigSubscription_;
    std::shared_ptr<PausableSubscription> importSubscription_;
    QList<DashboardPageHooks::Cancel> listeners_;
};

} // namespace kerravo
