/*
 * Holds the application's configuration and its runtime state, and replaces either one as a whole
 * when a field changes. init() sets a fresh state, reads the stored configuration, moves an older
 * core configuration into it, loads the message catalogue and then hands the profile ids to the
 * store cleanup. Configuration setters go through writeConfig(), which schedules a debounced save;
 * state setters go through writeState() and stay in memory. Two flags from the load shape what
 * follows: configLoaded_ permits the cleanup, and configSaveBlocked_ stops saving.
 */
#include "state/global_state.h"

#include "l10n/app_messages.h"
#include "l10n/locale_id.h"
#include "runtime/log.h"
#include "runtime/network_failure.h"
#include "state/debouncer.h"
#include "state/preferences.h"

#include <QCoreApplication>
#include <QLocale>

namespace kerravo {

namespace {
LocaleId platformLocale() {
    // A system name such as "de_AT" gives the language "de" and the country "AT"; a name without
    // an underscore gives a language only.
    const QStringList parts = QLocale::system().name().split(QLatin1Char('_'));
    LocaleId id{parts.value(0)};
    if (parts.size() > 1)
        id.countryCode = parts.value(1);
    return id;
}

const QString configUnreadableNotice =
    QStringLiteral("The saved settings could not be read, so the default settings are in use. "
                   "The old settings were kept in the preferences file.");
const QString secretsSealedNotice =
    QStringLiteral("Some saved passwords and subscription addresses could not be unlocked, because the "
                   "system keyring did not answer. They are kept locked and unchanged; restart the app "
                   "once the keyring is unlocked.");
} // namespace

GlobalState &GlobalState::instance() {
    static GlobalState state(Preferences::instance());
    return state;
}

// The clock and the debouncer may be null; the process-wide one is then looked up at each use.
GlobalState::GlobalState(Preferences &preferences, Clock *clock, Debouncer *debouncer)
    : preferences_(preferences), clock_(clock), debouncer_(debouncer), updateTasks_(clock) {}

void GlobalState::setNotifyUser(std::function<void(const QString &)> notify) {
    hooks_.notifyUser = std::move(notify);
    // The load can raise a notice before anything is there to show it, so it is kept and delivered
    // as soon as a receiver is set. The flag keeps a second receiver from getting it again.
    if (configLoadNotice_ && !noticeDelivered_ && hooks_.notifyUser) {
        noticeDelivered_ = true;
        hooks_.notifyUser(*configLoadNotice_);
    }
}

void GlobalState::showMessage(const QString &text) {
    if (text.isEmpty())
        return;
    // Network failures are only logged, because the connection code retries them by itself. Text
    // that must reach the user whatever it says goes through showAppMessage().
    if (isNetworkFailureText(text)) {
        debugLine(QStringLiteral("[STATE] 检测到网络错误，静默处理: ") + text);
        return;
    }
    showAppMessage(text);
}

void GlobalState::showAppMessage(const QString &text) {
    if (hooks_.notifyUser)
        hooks_.notifyUser(text);
}

void GlobalState::notify(const QString &text) {
    // Stored even when a receiver exists; noticeDelivered_ then tells setNotifyUser() not to
    // repeat it. A newer notice takes the place of the one before.
    configLoadNotice_ = text;
    noticeDelivered_ = false;
    if (hooks_.notifyUser) {
        noticeDelivered_ = true;
        hooks_.notifyUser(text);
    }
}

// The order matters: shakingStore() needs the configuration and the configLoaded_ flag that
// initConfig() sets. The cleanup function is taken by value, so it is still valid after the
// suspension.
QCoro::Task<> GlobalState::init(int version, StoreCleanup storeCleanup) {
    helperReplyName = QString();
    isPreRelease = false;
    AppState state;
    state.version = version;
    appState_ = std::move(state);
    co_await initConfig();
    shakingStore(storeCleanup);
}

QCoro::Task<> GlobalState::initConfig() {
    packageInfo = PackageInfo{QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                              appBuildNumber};

    auto read = preferences_.getConfig();
    // A missing configuration counts as loaded, since a first start has nothing to read. An
    // unreadable one or an absent store does not, and shakingStore() then does nothing.
    configLoaded_ =
        read.status == Preferences::ReadStatus::loaded || read.status == Preferences::ReadStatus::missing;
    if (read.status == Preferences::ReadStatus::unreadable) {
        // Start all the same, and keep what was stored: the next save would
        // otherwise replace it with the defaults.
        const QString backupKey = preferences_.keepBackup(Preferences::configKey, read.text);
        // With no backup the stored text is the only copy left, so savePreferences() refuses to
        // write over it for as long as this flag is set.
        configSaveBlocked_ = backupKey.isEmpty();
        debugLine(QStringLiteral("[GlobalState] ❌ 配置读取失败，已使用默认配置: ") + read.error +
                      QLatin1Char(' ') +
                      (backupKey.isEmpty() ? QStringLiteral("(原配置无法备份，暂不保存)")
                                           : QStringLiteral("原配置已保存为 ") + backupKey),
                  LogLevel::warning);
        notify(configUnreadableNotice);
    } else if (read.status == Preferences::ReadStatus::storeAbsent) {
        debugLine(QStringLiteral("[GlobalState] ⚠️ 偏好设置无法打开，已使用默认配置"),
                  LogLevel::warning);
    }
    // Tested apart from the read status, because a configuration can load well and still hold
    // secrets that stay locked.
    if (read.sealedSecrets > 0) {
        debugLine(QStringLiteral("[GlobalState] ⚠️ 有 ") + QString::number(read.sealedSecrets) +
                      QLatin1Char(' ') + QStringLiteral("项敏感数据无法解密，保持加密原样"),
                  LogLevel::warning);
        notify(secretsSealedNotice);
    }
    // From here on config_ holds a value, which the migration, the language choice and config()
    // rely on.
    config_ = read.value.value_or(Config{});

    // The configuration is passed as a copy, so the migration can assign config_ while it works on
    // its own.
    co_await migrateClashConfig(*config_);

    // The catalogue of the configured language, else of the platform's.
    const auto configured = parseLocale(config_->appSetting.locale);
    // Comes after the read because the language is itself a setting. An empty or unknown locale
    // falls back to the platform's.
    AppMessages::load(configured ? *configured : platformLocale());
}

// Moves the core configuration from its own key into patchClashConfig of the main configuration.
// After a successful run the old key is gone, so later starts find nothing to read and return
// early.
QCoro::Task<> GlobalState::migrateClashConfig(Config current) {
    auto read = preferences_.getClashConfig();
    if (read.status == Preferences::ReadStatus::unreadable) {
        const QString backupKey = preferences_.keepBackup(Preferences::clashConfigKey, read.text);
        debugLine(QStringLiteral("[GlobalState] ❌ 旧版核心配置读取失败，未迁移: ") + read.error +
                      QLatin1Char(' ') +
                      (backupKey.isEmpty() ? QString() : QStringLiteral("已保存为 ") + backupKey),
                  LogLevel::warning);
        // The old key is removed only when its text has been backed up; otherwise it stays and is
        // read again at the next start.
        if (!backupKey.isEmpty())
            preferences_.clearClashConfig();
        co_return;
    }
    if (read.status != Preferences::ReadStatus::loaded)
        co_return;
    Config next = std::move(current);
    next.patchClashConfig = std::move(*read.value);
    // The migrated values are used in this session even when the save below fails.
    config_ = next;
    // The old key goes only once the migrated configuration is stored, so a
    // failed save loses nothing and the migration runs again next time.
    if (!configSaveBlocked_ && preferences_.saveConfig(next))
        preferences_.clearClashConfig();
    else
        debugLine(
            QStringLiteral("[GlobalState] ⚠️ 迁移后的配置保存失败，保留旧版核心配置"),
            LogLevel::warning);
}

void GlobalState::shakingStore(const StoreCleanup &storeCleanup) {
    // After a failed read the profile list comes from the defaults and says nothing about the
    // profiles the user really has, so it must not steer a cleanup.
    if (!configLoaded_) {
        debugLine(QStringLiteral("[GlobalState] ⚠️ 配置未能读取，跳过配置文件清理"),
                  LogLevel::warning);
        return;
    }
    QStringList ids;
    for (const Profile &profile : config_->profiles)
        ids.append(profile.id);
    storeCleanup(std::move(ids));
}

QCoro::Task<bool> GlobalState::savePreferences() {
    appLine(QStringLiteral("save preferences"));
    // False here means that nothing was written: either no configuration has been read yet, or the
    // stored one could not be backed up.
    if (!config_ || configSaveBlocked_)
        co_return false;
    co_return preferences_.saveConfig(*config_);
}

void GlobalState::savePreferencesDebounce() {
    Debouncer &d = debouncer_ ? *debouncer_ : Debouncer::instance();
    // The configuration is read when the timer fires, not when the save is requested, so one save
    // covers a whole burst. With the default delay of 600 ms, changes at 0, 200 and 400 ms give a
    // single save at 1000 ms.
    d.call(FunctionTag::savePreferences, [this] { savePreferences(); });
}

void GlobalState::runUpdateTasks(std::optional<QList<UpdateTasks::Task>> tasks) {
    updateTasks_.run(std::move(tasks));
}

void GlobalState::stopUpdateTasks() {
    updateTasks_.stop();
}

bool GlobalState::isStart() const {
    const Clock &c = clock_ ? *clock_ : Clock::instance();
    // The comparison is strict: a start time equal to the present or in the future does not count
    // as started. With a start at 5000 ms, the result is false at 5000 and true at 5001.
    return startTime && startTime->toMSecsSinceEpoch() < c.nowMs();
}

const Config &GlobalState::config() const {
    // The assertion is compiled out of release builds, so callers must keep to the order
    // themselves: initConfig() first, then reading.
    Q_ASSERT_X(config_, "GlobalState::config", "read before initConfig");
    return *config_;
}

const AppState &GlobalState::appState() const {
    Q_ASSERT_X(appState_, "GlobalState::appState", "read before init");
    return *appState_;
}

void GlobalState::setConfig(Config config) {
    // Replaces the configuration in memory only; unlike the setters built on writeConfig(), it
    // schedules no save.
    config_ = std::move(config);
}

void GlobalState::setAppState(AppState state) {
    appState_ = std::move(state);
}

// Copies the configuration, changes the one field the member pointer names and puts the copy in
// place, then asks for a save. config() must already be valid, so no setter built on this may run
// before initConfig().
template <typename Field, typename Value> void GlobalState::writeConfig(Field Config::*field, Value &&value) {
    Config next = config();
    next.*field = std::forward<Value>(value);
    config_ = std::move(next);
    savePreferencesDebounce();
}

template <typename Field, typename Value>
void GlobalState::writeState(Field AppState::*field, Value &&value) {
    AppState next = appState();
    next.*field = std::forward<Value>(value);
    appState_ = std::move(next);
}

void GlobalState::writeIsInit(bool value) {
    writeState(&AppState::isInit, value);
}
void GlobalState::writeBackBlock(bool value) {
    writeState(&AppState::backBlock, value);
}
void GlobalState::writePageLabel(PageLabel value) {
    writeState(&AppState::pageLabel, value);
}
void GlobalState::writeSortNum(qint64 value) {
    writeState(&AppState::sortNum, value);
}
void GlobalState::writeViewSize(QSizeF value) {
    writeState(&AppState::viewSize, value);
}
void GlobalState::writeSideWidth(double value) {
    writeState(&AppState::sideWidth, value);
}
void GlobalState::writeDelayMap(DelayMap value) {
    writeState(&AppState::delayMap, std::move(value));
}
void GlobalState::writeGroups(QList<Group> value) {
    writeState(&AppState::groups, std::move(value));
}
void GlobalState::writeCheckIpNum(qint64 value) {
    writeState(&AppState::checkIpNum, value);
}
void GlobalState::writeBrightness(Brightness value) {
    writeState(&AppState::brightness, value);
}
void GlobalState::writeRunTime(std::optional<qint64> value) {
    writeState(&AppState::runTime, value);
}
void GlobalState::writeLocalIp(std::optional<QString> value) {
    writeState(&AppState::localIp, std::move(value));
}
void GlobalState::writeRequests(BoundedList<TrackerInfo> value) {
    writeState(&AppState::requests, std::move(value));
}
void GlobalState::writeVersion(qint64 value) {
    // The same field that init() fills from its argument.
    writeState(&AppState::version, value);
}
void GlobalState::writeLogs(BoundedList<Log> value) {
    writeState(&AppState::logs, std::move(value));
}
void GlobalState::writeTraffics(BoundedList<Traffic> value) {
    writeState(&AppState::traffics, std::move(value));
}
void GlobalState::writeTotalTraffic(Traffic value) {
    writeState(&AppState::totalTraffic, std::move(value));
}
void GlobalState::writeRealTunEnable(bool value) {
    writeState(&AppState::realTunEnable, value);
}
void GlobalState::writeLoading(bool value) {
    writeState(&AppState::loading, value);
}
void GlobalState::writeQueryMap(QMap<QueryTag, QString> value) {
    writeState(&AppState::queryMap, std::move(value));
}

// From this setter on the values belong to the stored configuration, so each call also restarts
// the quiet period of the pending save.
void GlobalState::writeAppSetting(AppSettingProps value) {
    writeConfig(&Config::appSetting, std::move(value));
}
void GlobalState::writeProfiles(QList<Profile> value) {
    // The ids in this list are what shakingStore() passes to the cleanup at the next init(),
    // provided the list was saved by then.
    writeConfig(&Config::profiles, std::move(value));
}
void GlobalState::writeHotKeyActions(QList<HotKeyAction> value) {
    writeConfig(&Config::hotKeyActions, std::move(value));
}
void GlobalState::writeCurrentProfileId(std::optional<QString> value) {
    writeConfig(&Config::currentProfileId, std::move(value));
}
void GlobalState::writeOverrideDns(bool value) {
    writeConfig(&Config::overrideDns, value);
}
void GlobalState::writeDav(std::optional<DAV> value) {
    writeConfig(&Config::dav, std::move(value));
}
void GlobalState::writeNetworkProps(NetworkProps value) {
    writeConfig(&Config::networkProps, std::move(value));
}
void GlobalState::writeVpnProps(VpnProps value) {
    writeConfig(&Config::vpnProps, std::move(value));
}
void GlobalState::writeThemeProps(ThemeProps value) {
    writeConfig(&Config::themeProps, std::move(value));
}
void GlobalState::writeProxiesStyle(ProxiesStyle value) {
    writeConfig(&Config::proxiesStyle, std::move(value));
}
void GlobalState::writeWindowProps(WindowProps value) {
    writeConfig(&Config::windowProps, std::move(value));
}
void GlobalState::writePatchClashConfig(ClashConfig value) {
    // Replaces the whole core configuration, the same field that migrateClashConfig() fills from
    // the old key.
    writeConfig(&Config::patchClashConfig, std::move(value));
}
void GlobalState::writeScriptProps(ScriptProps value) {
    writeConfig(&Config::scriptProps, std::move(value));
}

} // namespace kerravo
