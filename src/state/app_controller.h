#pragma once

#include "core/completion.h"
#include "core/core_controller.h"
#include "core/core_link_enums.h"
#include "models/authorize_result.h"
#include "models/delay.h"
#include "models/settings_enums.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "state/groups_parser.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class Debouncer;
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

    // Start and stop (empty: the core's own actions).
    std::function<QCoro::Task<bool>()> startListener;
    std::function<QCoro::Task<bool>()> stopListener;
    // Filled by the platform layer: sets or clears the system proxy.
    std::function<void(bool on)> setSystemProxy;
    // Filled by the providers layer: the run time, traffic and update tasks
    // follow the proxy's state.
    std::function<void(bool started)> runningChanged;

    // Applying a profile. Filled by the profiles layer: writes config.json
    // from the current profile (TUN as given) and sends "setupConfig"; the
    // core's answer text, empty on success (empty: set-up without a file).
    std::function<QCoro::Task<QString>(bool tunEnable)> setupCore;
    // The user's TUN wish in the patch configuration.
    std::function<bool()> tunWished;
    // Filled by the platform layer: makes the helper service run, which TUN
    // needs (empty: no helper, TUN cannot be on).
    std::function<QCoro::Task<AuthorizeResult>()> requestAdmin;
    // The current profile file's modification time (µs), none without one.
    std::function<std::optional<qint64>()> profileModifiedTime;
    // The inputs of the groups parser, read afresh at each attempt.
    std::function<GroupsInputs()> groupsInputs;
    // The groups read from the core (empty: CoreController.getGroups with parseGroups).
    std::function<QCoro::Task<QList<Group>>(GroupsInputs)> readGroups;
    std::function<void(QList<Group>)> setGroups;
    std::function<bool()> groupsEmpty;
    // The external providers' list (empty: not refreshed).
    std::function<QCoro::Task<>()> updateProviders;

    // The delayed operations' timers (null: Debouncer::instance()).
    Debouncer *debouncer = nullptr;
    // Filled by the platform layer (SystemProxyManager.updateProxy): on with
    // the port and bypass list when the proxy runs and the setting is on,
    // otherwise off. Empty: nothing on the system changes.
    std::function<void(const ProxyState &)> updateSystemProxy;
    // Filled by the platform layer (SystemProxyManager.stop): clears the
    // system proxy at exit; true when it is off.
    std::function<QCoro::Task<bool>()> clearSystemProxy;
    // Filled by the platform layer (AutoLaunchService.updateStatus); empty:
    // there is no start-with-the-session service.
    std::function<void(bool enable)> updateAutoLaunch;
    // Filled by the platform layer (AppWindow, tray): the window and the tray menu.
    std::function<void()> showWindow;
    std::function<void()> hideWindow;
    std::function<std::optional<bool>()> windowVisible;
    std::function<void()> updateTray;
    // Whether a tray icon can bring a hidden window back (empty: yes). Without
    // one, closing the window leaves the application instead of hiding it.
    std::function<bool()> trayAvailable;
    // Asked before quitting on a close when the window was to stay in the tray
    // but no tray icon exists: true quits (empty: quits without asking).
    std::function<QCoro::Task<bool>()> confirmQuitWithoutTray;
    // Ends the process with a code (empty: QCoreApplication::exit).
    std::function<void(int code)> exitProcess;
    // Saves the configuration now (empty: GlobalState of the providers).
    std::function<QCoro::Task<bool>()> savePreferences;
    // Filled by the shell (GlobalState.showTipDialog): a dialog with a text;
    // empty: the in-app message.
    std::function<void(const QString &)> showTip;
    // Filled by the profiles layer: updates every profile that is due.
    std::function<QCoro::Task<>()> autoUpdateProfiles;
    // Filled by the panel layer (AppController.autoCheckUpdate).
    std::function<QCoro::Task<>()> autoCheckUpdate;
    // Filled by the shell (GlobalState.showTipDialog with "cacheCorrupt"):
    // true when the user agrees to clear the unreadable preferences.
    std::function<QCoro::Task<bool>()> confirmClearPreferences;
    // Whether the preferences store opened, and its file (Preferences.isInit,
    // AppPath.sharedPreferencesPath).
    std::function<bool()> preferencesOpened;
    QString preferencesFile;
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

    // Groups from the core: up to ten attempts; an empty answer keeps the
    // groups shown.
    static constexpr int groupsWaitsMs[] = {0, 200, 500, 800, 1200, 1500, 2000, 2500, 3000, 3000};
    static constexpr Clock::Duration groupsAttemptLimit{5000};
    QCoro::Task<> updateGroups();

    // Applying a profile: memory, set-up, groups, providers; never fails.
    static constexpr Clock::Duration gcLimit{5000};
    static constexpr Clock::Duration setupLimit{30000};
    static constexpr Clock::Duration providersLimit{30000};
    QCoro::Task<> performApplyProfile();
    // Fails with the core's text. lastAppliedTime moves only on success.
    QCoro::Task<> setupClashConfig();
    std::optional<qint64> lastAppliedTime() const { return lastAppliedTime_; }

    // Start and stop, one run at a time.
    static constexpr Clock::Duration startListenerLimit{10000};
    static constexpr Clock::Duration stopListenerLimit{5000};
    static constexpr Clock::Duration startPause{500};
    QCoro::Task<> updateStatus(bool isStart);
    // False (and nothing counted as started) when the core did not open its listeners.
    QCoro::Task<bool> handleStart();
    QCoro::Task<> handleStop();
    const std::optional<QDateTime> &startTime() const { return startTime_; }
    bool isStarted() const { return startTime_.has_value(); }
    // The two tasks of a started proxy, run about once a second.
    QCoro::Task<> updateRunTime();
    QCoro::Task<> updateTraffic();

    // Applying a profile. silence: the caller waits at most 90 s and nothing
    // is shown; otherwise the loading flag is on for the run.
    static constexpr Clock::Duration silentApplyLimit{90000};
    QCoro::Task<> applyProfile(bool silence = false);
    void applyProfileDebounce(bool silence = false);
    void setupClashConfigDebounce();
    // Sends the core the settings it takes without a new set-up.
    QCoro::Task<> updateClashConfig();
    void updateClashConfigDebounce();
    void updateGroupsDebounce();
    void addCheckIpNumDebounce();
    QCoro::Task<> updateProviders();

    // Runs a task with the loading flag (needLoading) and shows its failure
    // (in-app message when silent, else a dialog); false when it failed.
    QCoro::Task<bool> runGuarded(QString label, std::function<QCoro::Task<>()> task, bool needLoading = false,
                                 bool silence = true);

    // Proxy, mode and switches.
    static constexpr Clock::Duration changeProxySettle{1000};
    QCoro::Task<> changeProxy(QString groupName, QString proxyName);
    // One key for every group: the last choice within 600 ms wins.
    void changeProxyDebounce(QString groupName, QString proxyName);
    void changeMode(Mode mode);
    void cycleMode();
    void updateCurrentGroupName(const QString &name);
    // Records the user's node of a group in the current profile's selected
    // map; nothing without a profile or when it is already recorded.
    void updateSelectedMap(const QString &groupName, const QString &proxyName);
    void toggleTun();
    void toggleSystemProxy();
    void toggleAutoLaunch();
    void toggleStart();

    // Start-up: the core connected and initialised, the first status.
    QCoro::Task<> init(int version);
    QCoro::Task<> initCore(int version);
    QCoro::Task<> initStatus();
    QCoro::Task<> restartCore(int version);
    // The TUN flag the core is given for a configuration that wishes
    // `enableTun`: switching TUN on asks the helper for its rights first, and
    // a helper it had to start restarts the core through it. Sets the real
    // TUN flag and tells the user what came of it. A switch-on while another
    // one asks the helper (the set-up and the update both ask) waits for that
    // one's outcome: the helper is asked, and the core restarted, once.
    QCoro::Task<bool> requestAdmin(bool enableTun);
    // Records the user's consent; called when the user accepts the notice.
    void acceptDisclaimer();

    // Closing the window and leaving the application.
    static constexpr Clock::Duration exitLimit{5000};
    // How long the system proxy step may take before the others run, and how
    // long the hard stop waits for a second try.
    static constexpr Clock::Duration systemProxyStepLimit{3000};
    static constexpr Clock::Duration hardStopProxyLimit{1000};
    QCoro::Task<> handleCloseRequest();
    // Clears the system proxy first, then saves, tears the core link down
    // and ends the process; each step on its own, and after 5 s in any case.
    QCoro::Task<> handleExit();
    bool exiting() const { return exiting_; }

private:
    QCoro::Task<> reconnectAttempt();
    QCoro::Task<> updateStatusNow(bool isStart);
    QCoro::Task<QString> preload();
    QCoro::Task<QString> preloadNow();
    void setLoading(bool on);
    void exitNow();
    void followRunning(bool started);
    QCoro::Task<> clearSystemProxyOnce(Clock::Duration limit);
    QCoro::Task<> hardStop();
    Debouncer &debouncer() const;
    QCoro::Task<> testOne(QString name, std::optional<QString> testUrl);
    void setStatus(CoreStatus status);
    void showMessage(const QString &text);
    Clock &clock() const { return c_.clock ? *c_.clock : Clock::instance(); }
    CoreController &core() const { return c_.core ? *c_.core : CoreController::instance(); }

    Collaborators c_;
    ClockTimer reconnectTimer_;
    int reconnectAttempts_ = 0;
    bool isReconnecting_ = false;
    std::optional<qint64> lastAppliedTime_;
    int coreVersion_ = 0; // as init gave it, for restarts
    std::optional<QDateTime> startTime_;
    std::shared_ptr<Completion<bool>> statusRun_;
    // The helper's authorisation in flight (the TUN flag it ends with).
    std::shared_ptr<Completion<bool>> adminRun_;
    std::shared_ptr<Completion<QString>> preloadRun_;
    bool exiting_ = false;
    bool exited_ = false;
    bool askingToQuit_ = false; // the quit question of a close is on screen
    bool proxyCleared_ = false;
    ClockTimer exitTimer_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
