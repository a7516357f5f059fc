#pragma once

#include "models/app_state.h"
#include "models/config.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "state/update_tasks.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class AppController;
class Debouncer;
class Preferences;

// The application's version (what the update check compares with the
// panel's) and its build number.
inline const QString appVersion = QStringLiteral("1.0.2");
inline const QString appBuildNumber = QStringLiteral("20251013");

// The application's name, version and build as the platform reports them.
struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;
    bool operator==(const PackageInfo &) const = default;
};

// The one application-wide record: the current configuration and run-time
// state (both replaced only by copies), the controller, the proxy's start
// time, the update tasks and a few flags. Lives for the whole process.
class GlobalState {
public:
    // Seams to the window, set once it has them. Each is optional: empty, no
    // window can tell or ask the user yet. (The desktop's light or dark
    // setting reaches the state through the window's appearance, and this
    // client's accent is the user's stored colour: no platform it runs on
    // offers one.)
    struct Hooks {
        // Tells the user something went wrong (the shell's message overlay).
        std::function<void(const QString &)> notifyUser;
        // Asks the user a yes-or-no question (the shell's dialog): true for
        // yes, false for no or a dismissal. Empty: nobody can be asked.
        std::function<QCoro::Task<bool>(QString question, QString confirmText)> askUser;
    };

    static GlobalState &instance();
    // Tests build their own over a store of their own.
    explicit GlobalState(Preferences &preferences, Clock *clock = nullptr, Debouncer *debouncer = nullptr);
    GlobalState(const GlobalState &) = delete;
    GlobalState &operator=(const GlobalState &) = delete;

    Hooks &hooks() { return hooks_; }
    // An error text for the user: shown in the message overlay unless it is a
    // network error, which is only logged; nothing for an empty text.
    void showMessage(const QString &text);
    // A text for the user in the message overlay, whatever it says.
    void showAppMessage(const QString &text);
    // The notice hook may come after start-up: a notice waiting for it is
    // handed over at once.
    void setNotifyUser(std::function<void(const QString &)> notify);

    // The clean-up of profile files no stored profile owns, given the ids of
    // the stored profiles; started, not waited for.
    using StoreCleanup = Required<void(QStringList profileIds)>;

    // Bootstrap of the normal entry, given the platform's major version; the
    // store clean-up runs at its end.
    QCoro::Task<> init(int version, StoreCleanup storeCleanup);
    // Application information, the stored or default configuration with its
    // migrations, the message catalogue.
    QCoro::Task<> initConfig();
    QCoro::Task<> migrateClashConfig(Config current);
    // Starts the profile store clean-up, unless the configuration could not
    // be loaded: then it would delete the profiles of a configuration it never saw.
    void shakingStore(const StoreCleanup &storeCleanup);

    // Saves the current configuration now; false when the store refused it.
    QCoro::Task<bool> savePreferences();
    // The debounced save (key savePreferences, 600 ms).
    void savePreferencesDebounce();

    void runUpdateTasks(std::optional<QList<UpdateTasks::Task>> tasks = std::nullopt);
    void stopUpdateTasks();
    bool isStart() const;

    // Fields. config and appState must have been set (by initConfig and
    // init) before they are read.
    const Config &config() const;
    bool hasConfig() const { return config_.has_value(); }
    const AppState &appState() const;
    bool hasAppState() const { return appState_.has_value(); }
    // Whether the stored configuration was read (or there was none to read).
    bool configLoaded() const { return configLoaded_; }
    // The text shown to the user when it was not.
    const std::optional<QString> &configLoadNotice() const { return configLoadNotice_; }

    bool isPreRelease = true;
    std::optional<QString> helperReplyName;
    PackageInfo packageInfo;
    std::optional<QDateTime> startTime;
    bool coreRestarting = false;
    bool isService = false;

    AppController *appController() const { return appController_; }
    bool hasAppController() const { return appController_ != nullptr; }
    void setAppController(AppController *controller) { appController_ = controller; }

    UpdateTasks &updateTasks() { return updateTasks_; }

    // Write operations: each replaces one field by a copy and does nothing
    // else; a change of the configuration also arms the debounced save.
    void writeIsInit(bool value);
    void writeBackBlock(bool value);
    void writePageLabel(PageLabel value);
    void writeSortNum(qint64 value);
    void writeViewSize(QSizeF value);
    void writeSideWidth(double value);
    void writeDelayMap(DelayMap value);
    void writeGroups(QList<Group> value);
    void writeCheckIpNum(qint64 value);
    void writeBrightness(Brightness value);
    void writeRunTime(std::optional<qint64> value);
    void writeLocalIp(std::optional<QString> value);
    void writeRequests(BoundedList<TrackerInfo> value);
    void writeVersion(qint64 value);
    void writeLogs(BoundedList<Log> value);
    void writeTraffics(BoundedList<Traffic> value);
    void writeTotalTraffic(Traffic value);
    void writeRealTunEnable(bool value);
    void writeLoading(bool value);
    void writeQueryMap(QMap<QueryTag, QString> value);

    void writeAppSetting(AppSettingProps value);
    void writeProfiles(QList<Profile> value);
    void writeHotKeyActions(QList<HotKeyAction> value);
    void writeCurrentProfileId(std::optional<QString> value);
    void writeOverrideDns(bool value);
    void writeDav(std::optional<DAV> value);
    void writeNetworkProps(NetworkProps value);
    void writeVpnProps(VpnProps value);
    void writeThemeProps(ThemeProps value);
    void writeProxiesStyle(ProxiesStyle value);
    void writeWindowProps(WindowProps value);
    void writePatchClashConfig(ClashConfig value);
    void writeScriptProps(ScriptProps value);

    // Replace the whole record (copies made elsewhere, such as the
    // controller's own copy for the providers list).
    void setConfig(Config config);
    void setAppState(AppState state);

private:
    template <typename Field, typename Value> void writeConfig(Field Config::*field, Value &&value);
    template <typename Field, typename Value> void writeState(Field AppState::*field, Value &&value);
    void notify(const QString &text);

    Preferences &preferences_;
    Clock *clock_;
    Debouncer *debouncer_;
    Hooks hooks_;
    UpdateTasks updateTasks_;
    std::optional<Config> config_;
    std::optional<AppState> appState_;
    AppController *appController_ = nullptr;
    bool configLoaded_ = true;
    // Set when an unreadable configuration could not be kept under a backup
    // key: saving would then overwrite the only copy of it.
    bool configSaveBlocked_ = false;
    std::optional<QString> configLoadNotice_;
    bool noticeDelivered_ = false;
};

} // namespace kerravo
