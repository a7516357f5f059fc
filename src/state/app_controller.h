#pragma once

#include "core/core_controller.h"
#include "core/core_link_enums.h"
#include "models/authorize_result.h"
#include "models/delay.h"
#include "models/settings_enums.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "runtime/required.h"
#include "state/core_connection.h"
#include "state/exit_sequence.h"
#include "state/groups_parser.h"
#include "state/profile_applier.h"
#include "state/proxy_run.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class Debouncer;
class ProviderContainer;
struct Profile;

// What the controller asks of the platform. The application fills it once
// from its platform services (platformSeams), for the window and the
// headless run alike; a test hands in its stand-ins. None has a fallback.
struct PlatformSeams {
    // SystemProxyManager.onProxyState: on with the port and bypass list when
    // the proxy runs and the setting is on, otherwise off.
    Required<void(const ProxyState &)> updateSystemProxy;
    // SystemProxyManager.stop: clears the system proxy at exit; true when it is off.
    Required<QCoro::Task<bool>()> clearSystemProxy;
    // AutoLaunchService.updateStatus: start with the session follows the setting.
    Required<void(bool enable)> updateAutoLaunch;
    // Network recovery (context, error text): true when it recovered.
    Required<QCoro::Task<bool>(QString, QString)> handleNetworkError;
    // Makes the helper service run, which TUN needs.
    Required<QCoro::Task<AuthorizeResult>()> requestAdmin;
    // Why the helper could not be made to run, in the user's words.
    Required<QString()> tunRefusalReason;
    // One line of the helper's debug log: the steps of a TUN switch.
    Required<void(const QString &)> tunDebugLog;
};

// What the controller needs of the rest of the system, injected so that the
// core link is driven and tested without the state and pages around it. The
// platform is handed in when it is made (fill the struct with
// `{.platform = ...}`); of the rest, the controller fills what is left empty
// once, when it is made, and hands each of its parts only the hooks that part
// uses.
struct AppControllerCollaborators {
    PlatformSeams platform;
    CoreController *core = nullptr; // null: CoreController::instance()
    Clock *clock = nullptr;         // null: the process-wide clock
    // Starts the core (empty: CoreController.preload).
    std::function<QCoro::Task<QString>()> preload;
    // coreStatusProvider.
    std::function<void(CoreStatus)> setCoreStatus;
    // GlobalState.isService: headless, no window.
    std::function<bool()> isService;
    // In-app messages on the root context, while it is mounted.
    std::function<bool()> rootMounted;
    std::function<void(const QString &)> showAppMessage;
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

    // Applying a profile. Filled by the profiles layer: writes config.json
    // from the current profile (TUN as given) and sends "setupConfig"; the
    // core's answer text, empty on success (empty: set-up without a file).
    std::function<QCoro::Task<QString>(bool tunEnable)> setupCore;
    // The user's TUN wish in the patch configuration.
    std::function<bool()> tunWished;
    // The current profile file's modification time (µs), none without one.
    std::function<std::optional<qint64>()> profileModifiedTime;
    // The inputs of the groups parser, read afresh at each attempt.
    std::function<GroupsInputs()> groupsInputs;
    // The groups read from the core (empty: CoreController.getGroups with parseGroups).
    std::function<QCoro::Task<QList<Group>>(GroupsInputs)> readGroups;
    std::function<void(QList<Group>)> setGroups;
    std::function<bool()> groupsEmpty;

    // The delayed operations' timers (null: Debouncer::instance()).
    Debouncer *debouncer = nullptr;
    // Filled by the platform layer (AppWindow, tray): the window and the tray menu.
    std::function<void()> showWindow;
    std::function<void()> hideWindow;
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

// The application's operations on the core, as the pages, the tray and the
// start-up see them: a facade over the core connection, the proxy run, the
// profile applying and the exit sequence, which keeps the proxy choices, the
// delay tests, the switches and the start-up order itself.
class AppController {
public:
    using Collaborators = AppControllerCollaborators;

    static constexpr int delayBatchSize = 100;
    static constexpr Clock::Duration changeProxySettle{1000};

    explicit AppController(Collaborators collaborators);
    ~AppController();
    AppController(const AppController &) = delete;
    AppController &operator=(const AppController &) = delete;

    // The core connection.
    QCoro::Task<> connectCore() { return connection_->connectCore(); }
    void scheduleBackgroundReconnect() { connection_->scheduleBackgroundReconnect(); }
    void cancelBackgroundReconnect() { connection_->cancelBackgroundReconnect(); }
    int reconnectAttempts() const { return connection_->reconnectAttempts(); }
    bool isReconnecting() const { return connection_->isReconnecting(); }
    bool reconnectArmed() const { return connection_->reconnectArmed(); }
    QCoro::Task<bool> requestAdmin(bool enableTun) { return connection_->requestAdmin(enableTun); }

    // Operations on the providers (need Collaborators::providers).
    void toPage(PageLabel label);
    void setProfiles(QList<Profile> profiles);
    void savePreferencesDebounce();
    QString getRealTestUrl(const std::optional<QString> &testUrl) const;
    std::optional<QString> getCurrentGroupName() const;

    // Tests every distinct name, 100 at a time, then asks for a re-sort.
    QCoro::Task<> testProxyDelays(QStringList names, std::optional<QString> testUrl = std::nullopt);

    // Applying a profile.
    QCoro::Task<> updateGroups() { return applier_->updateGroups(); }
    void updateGroupsDebounce() { applier_->updateGroupsDebounce(); }
    QCoro::Task<> performApplyProfile() { return applier_->performApplyProfile(); }
    QCoro::Task<> setupClashConfig() { return applier_->setupClashConfig(); }
    void setupClashConfigDebounce() { applier_->setupClashConfigDebounce(); }
    std::optional<qint64> lastAppliedTime() const { return applier_->lastAppliedTime(); }
    // silence: the caller waits at most 90 s and nothing is shown; otherwise
    // the loading flag is on for the run.
    QCoro::Task<> applyProfile(bool silence = false) { return applier_->applyProfile(silence); }
    void applyProfileDebounce(bool silence = false) { applier_->applyProfileDebounce(silence); }
    QCoro::Task<> updateClashConfig() { return applier_->updateClashConfig(); }
    void updateClashConfigDebounce() { applier_->updateClashConfigDebounce(); }
    QCoro::Task<> updateProviders() { return applier_->updateProviders(); }

    // Start and stop, one run at a time.
    QCoro::Task<> updateStatus(bool isStart) { return run_->updateStatus(isStart); }
    QCoro::Task<bool> handleStart() { return run_->handleStart(); }
    QCoro::Task<> handleStop() { return run_->handleStop(); }
    // The core's link was lost by itself (not by a restart): a started proxy
    // is stopped with the reason shown.
    void coreLost() { run_->coreLost(); }
    const std::optional<QDateTime> &startTime() const { return run_->startTime(); }
    bool isStarted() const { return run_->isStarted(); }
    QCoro::Task<> updateRunTime() { return run_->updateRunTime(); }
    QCoro::Task<> updateTraffic() { return run_->updateTraffic(); }

    // Closing the window and leaving the application.
    QCoro::Task<> handleCloseRequest() { return exit_->handleCloseRequest(); }
    QCoro::Task<> handleExit() { return exit_->handleExit(); }
    bool exiting() const { return exit_->exiting(); }

    // Runs a task with the loading flag (needLoading), logs its failure and
    // shows it as an in-app message (a lost link is retried elsewhere and not
    // shown); false when it failed. Silent or not, a failure shows the same
    // way: `silence` names the caller's wish and changes nothing.
    QCoro::Task<bool> runGuarded(QString label, std::function<QCoro::Task<>()> task, bool needLoading = false,
                                 bool silence = true);

    // Proxy, mode and switches.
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
    void addCheckIpNumDebounce();

    // Start-up: the core connected and initialised, the first status.
    QCoro::Task<> init(int version);
    QCoro::Task<> initCore(int version);
    QCoro::Task<> initStatus();
    QCoro::Task<> restartCore(int version);
    // Records the user's consent; called when the user accepts the notice.
    void acceptDisclaimer();

private:
    void fillDefaults();
    void setLoading(bool on);
    void showMessage(const QString &text);
    QCoro::Task<> testOne(QString name, std::optional<QString> testUrl);
    QCoro::Task<> changeProxyThenRead(QString groupName, QString proxyName);
    void replaceCurrentProfile(const Profile &next);

    Collaborators c_;
    Clock &clock_;
    CoreController &core_;
    Debouncer &debouncer_;
    std::unique_ptr<CoreConnection> connection_;
    std::unique_ptr<ProxyRun> run_;
    std::unique_ptr<ProfileApplier> applier_;
    std::unique_ptr<ExitSequence> exit_;
    int coreVersion_ = 0; // as init gave it, for restarts
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
