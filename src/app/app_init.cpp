/*
 * Holds two start-up sequences that log their progress and survive their own failures.
 * AppInitializer starts the loggers, the network worker and the optimization manager. AppInit
 * clears outdated cached settings, finds the panel's base address, settles the panel type and
 * refreshes the remote configuration, in that order, since the later steps need the address.
 * AppInit reaches the application through the functions and pointers in AppInitServices, which
 * application() fills with the real services. Both sequences mark themselves done even after an
 * error, so each is tried once per object.
 */
#include "app/app_init.h"

#include "runtime/background/optimization_manager.h"
#include "runtime/clock.h"
#include "runtime/global_logger.h"
#include "runtime/log.h"
#include "runtime/simple_logger.h"
#include "services/panel/app_config_service.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "state/preferences.h"
#include "state/preferences_store.h"

#include <cstdio>
#include <stdexcept>

namespace kerravo {

namespace {

void printLine(const QString &line) {
    consoleLine(line);
}

void appInitLog(const QString &message) {
    SimpleLogger::instance().info(QStringLiteral("AppInit"), message);
}

QString boxLine(QChar left, QChar right) {
    return left + QString(46, QChar(0x2550)) + right;
}

// The padding is fixed and not measured from the title, so a title of another length moves the
// right border.
QString boxTitle(const QString &title) {
    return QStringLiteral("║") + QString(11, QLatin1Char(' ')) + title + QString(22, QLatin1Char(' ')) +
           QStringLiteral("║");
}

qint64 nowMs() {
    return Clock::instance().nowMs();
}

// Panel hosts no longer in use: two host names and one address.
const QStringList &oldPanelAddresses() {
    static const QStringList fragments = {QStringLiteral("panel-old.kerravo.net"),
                                          QStringLiteral("legacy.kerravo.net"),
                                          QStringLiteral("203.0.113.18")};
    return fragments;
}

// Turns a failed removal into an exception, so clearStaleCaches stops before it records the
// clean-up as finished.
void removeKey(PreferencesStore &store, const QString &key) {
    if (!store.remove(key))
        throw std::runtime_error("cannot remove " + key.toStdString());
}

} // namespace

AppInitializer &AppInitializer::instance() {
    static AppInitializer initializer;
    return initializer;
}

// Exceptions derived from std::exception end in the catch at the bottom, so a caller that awaits
// this can't tell from the call whether it worked; the log has the reason.
QCoro::Task<> AppInitializer::initialize() {
    if (initialized_)
        co_return;
    debugLine(boxLine(QChar(0x2554), QChar(0x2557)) + QLatin1Char('\n') +
              boxTitle(QStringLiteral("应用初始化开始")) + QLatin1Char('\n') +
              boxLine(QChar(0x255a), QChar(0x255d)) + QLatin1Char('\n'));
    const qint64 started = nowMs();
    try {
        // The loggers come first, since the steps after them write to the log.
        SimpleLogger::instance().initialize();
        appInitLog(QStringLiteral("开始初始化应用"));
        GlobalLogger::instance().initialize();

        appInitLog(QStringLiteral("初始化网络Worker管理器..."));
        const qint64 workerStarted = nowMs();
        // The optional holds an error text: empty means the worker started. A failure is fatal for
        // this sequence, so it is rethrown to the outer catch and the optimization manager is not
        // started.
        const std::optional<QString> failed = co_await IsolateNetworkManager::instance().init();
        if (failed) {
            appInitLog(QStringLiteral("网络Worker管理器初始化失败: ") + *failed);
            debugLine(QStringLiteral("[AppInitializer] ❌ 网络Worker管理器初始化失败: ") + *failed);
            throw std::runtime_error(failed->toStdString());
        }
        appInitLog(QStringLiteral("网络Worker管理器初始化完成，耗时: %1ms").arg(nowMs() - workerStarted));
        debugLine(QStringLiteral("[AppInitializer] ✅ 网络Worker管理器初始化成功"));

        // Has its own try block because the application can go on without the optimizations; a
        // failure here is logged and the start still counts as complete.
        try {
            UltimateOptimizationManager::instance().initialize();
            debugLine(QStringLiteral("[AppInitializer] ✅ 优化管理器初始化成功"));
        } catch (const std::exception &e) {
            debugLine(QStringLiteral("[AppInitializer] ⚠️ 优化管理器初始化失败: ") +
                      QString::fromUtf8(e.what()));
        }

        initialized_ = true;
        const qint64 elapsed = nowMs() - started;
        appInitLog(QStringLiteral("应用初始化完成，耗时: %1ms").arg(elapsed));
        debugLine(boxLine(QChar(0x2554), QChar(0x2557)) + QLatin1Char('\n') +
                  boxTitle(QStringLiteral("应用初始化完成")) + QLatin1Char('\n') +
                  boxLine(QChar(0x255a), QChar(0x255d)) + QLatin1Char('\n') +
                  QStringLiteral("║ 耗时: %1ms").arg(elapsed) + QLatin1Char('\n') +
                  QString(46, QChar(0x2550)));
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("[AppInitializer] 初始化失败: ") + QString::fromUtf8(e.what()));
        // Set after a failure as well, so later calls return at once instead of trying again.
        initialized_ = true;
    }
}

bool isOldPanelAddress(const QString &address) {
    for (const QString &fragment : oldPanelAddresses())
        if (address.contains(fragment))
            return true;
    return false;
}

// Makes one of two clean-ups per call. A changed version drops the cached addresses and
// configuration times and returns; otherwise a check that runs until its flag is stored looks for
// old panel addresses. After a version change that flag is not yet set, so the address check
// follows on the next start. Nothing here is awaited; co_return is what makes it a coroutine.
QCoro::Task<> clearStaleCaches(PreferencesStore *given, ConsoleLine console) {
    // `console` is a by-value parameter, so this reference stays valid for as long as the
    // coroutine runs.
    const auto say = [&console](const QString &line) { console ? console(line) : printLine(line); };
    try {
        PreferencesStore *store = given ? given : Preferences::instance().store();
        if (!store)
            throw std::runtime_error("preferences store not open");
        const std::optional<QString> stored = store->getString(QStringLiteral("app_version"));
        // A first start has no stored version, and an empty optional differs from any text, so it
        // takes this branch too and shows "null" as the old version.
        if (stored != appVersionText) {
            say(QStringLiteral("[APP_INIT] 检测到应用版本变化: ") + stored.value_or(QStringLiteral("null")) +
                QStringLiteral(" -> ") + appVersionText);
            say(QStringLiteral("[APP_INIT] 清除API缓存以确保使用最新配置..."));
            // "panel_type" is not in this list, so a saved panel type outlives an update.
            for (const char *key : {"cached_base_urls", "base_urls_last_update", "app_config_last_update",
                                    "dynamic_app_description"})
                removeKey(*store, QString::fromLatin1(key));
            // Written last: a clean-up that stopped half-way runs again next time.
            if (!store->setString(QStringLiteral("app_version"), appVersionText))
                throw std::runtime_error("cannot store app_version");
            say(QStringLiteral("[APP_INIT] API缓存已清除（保留登录状态）"));
            co_return;
        }
        if (store->getBool(QStringLiteral("old_cache_cleared_v2")).value_or(false)) {
            say(QStringLiteral("[APP_INIT] 旧缓存已经清除过，跳过"));
            co_return;
        }
        say(QStringLiteral("[APP_INIT] 检查是否需要清除旧缓存..."));
        const QStringList cached =
            store->getStringList(QStringLiteral("cached_base_urls")).value_or(QStringList());
        if (cached.isEmpty()) {
            say(QStringLiteral("[APP_INIT] 无缓存数据"));
        } else if (std::any_of(cached.cbegin(), cached.cend(), isOldPanelAddress)) {
            say(QStringLiteral("[APP_INIT] 检测到旧站点缓存，正在清除OSS缓存..."));
            // Here the saved panel type goes as well, so that it isn't kept for an address that is
            // no longer used.
            for (const char *key : {"cached_base_urls", "base_urls_last_update", "panel_type"})
                removeKey(*store, QString::fromLatin1(key));
            say(QStringLiteral("[APP_INIT] OSS缓存已清除（保留登录状态）"));
        } else {
            say(QStringLiteral("[APP_INIT] 无旧站点缓存，保留所有数据"));
        }
        // Reached whether the cache was empty, cleared or kept, so the check isn't repeated. A
        // failed removal jumps past it, and the next start tries again.
        if (!store->setBool(QStringLiteral("old_cache_cleared_v2"), true))
            throw std::runtime_error("cannot store old_cache_cleared_v2");
    } catch (const std::exception &e) {
        // Reported but not passed on: a failed clean-up must not keep AppInit::steps from going on
        // to the address.
        say(QStringLiteral("[APP_INIT] 清除旧缓存失败: ") + QString::fromUtf8(e.what()));
    }
}

AppInitServices AppInitServices::application() {
    AppInitServices s;
    // Read once, when the services are put together. If it is null at that time, clearStaleCaches
    // asks Preferences for the store again.
    s.store = Preferences::instance().store();
    s.initializeBaseUrls = [] { return DynamicBaseUrlService::instance().initialize(); };
    s.getBaseUrl = [] { return DynamicBaseUrlService::instance().getBaseUrl(); };
    s.panelConfig = &PanelConfigService::instance();
    // The address is taken by value, so it lives in the coroutine's own frame while the refresh is
    // awaited. `console` stays unset, which sends the lines to printLine.
    s.refreshAppConfig = [](QString baseUrl) -> QCoro::Task<> {
        co_await AppConfigService::instance().refreshIfStale(std::move(baseUrl));
    };
    return s;
}

AppInit::AppInit(AppInitServices services) : s_(std::move(services)) {}

AppInit &AppInit::application() {
    static AppInit init(AppInitServices::application());
    return init;
}

void AppInit::say(const QString &line) const {
    s_.console ? s_.console(line) : printLine(line);
}

// Runs steps() once and logs what it throws, so a failed start doesn't stop the caller. A later
// call returns after one line, whatever the first one's outcome.
QCoro::Task<> AppInit::run() {
    if (done_) {
        say(QStringLiteral("[APP_INIT] 已经初始化过，跳过"));
        co_return;
    }
    say(QStringLiteral("[APP_INIT] 开始应用初始化..."));
    try {
        co_await steps();
    } catch (const std::exception &e) {
        say(QStringLiteral("[APP_INIT] 应用初始化失败: ") + QString::fromUtf8(e.what()));
    }
    // Also after a failure: the next call only says it ran.
    done_ = true;
}

QCoro::Task<> AppInit::steps() {
    // The clean-up comes before the address service starts, so that the service can't pick up
    // cached addresses that are about to be removed. The services below are optional, and an unset
    // one is skipped.
    co_await clearStaleCaches(s_.store, s_.console);
    if (s_.initializeBaseUrls)
        co_await s_.initializeBaseUrls();

    QString baseUrl;
    if (s_.getBaseUrl) {
        const DynamicBaseUrlService::BaseUrl found = co_await s_.getBaseUrl();
        // The service reports failure as an empty address with an error text, not as an exception.
        if (!found.url.isEmpty()) {
            baseUrl = found.url;
            say(QStringLiteral("[APP_INIT] 当前BaseUrl: ") + baseUrl);
        } else {
            say(QStringLiteral("[APP_INIT] 获取BaseUrl失败: ") + found.error);
        }
    }
    // Without an address both the panel type and the remote configuration are skipped, yet the
    // sequence still ends as complete.
    if (baseUrl.isEmpty()) {
        say(QStringLiteral("[APP_INIT] 无法获取BaseUrl，跳过面板配置"));
    } else {
        if (s_.panelConfig) {
            // With auto-detection on, the panel at the address is examined on each run; otherwise
            // the saved type is used as it is. An exception from the detection isn't caught here:
            // it leaves steps() for run(), and the refresh below is skipped.
            if (s_.panelConfig->isAutoDetectEnabled()) {
                say(QStringLiteral("[APP_INIT] 开始自动检测面板类型..."));
                const PanelType type = co_await s_.panelConfig->detectPanelType(baseUrl);
                say(QStringLiteral("[APP_INIT] 检测到面板类型: ") + panelTypeDisplayName(type));
            } else {
                const PanelType type = s_.panelConfig->getPanelType();
                say(QStringLiteral("[APP_INIT] 使用已保存的面板类型: ") + panelTypeDisplayName(type));
            }
        }
        if (s_.refreshAppConfig) {
            // The remote configuration is an extra, so its failure is caught here and the lines
            // after it still run.
            try {
                QString address = baseUrl;
                co_await s_.refreshAppConfig(std::move(address));
            } catch (const std::exception &e) {
                say(QStringLiteral("[APP_INIT] 获取动态配置失败（不影响使用）: ") +
                    QString::fromUtf8(e.what()));
            }
        }
    }
    // run() sets this again after steps() returns, which is what covers the case where a step
    // threw before reaching this line.
    done_ = true;
    say(QStringLiteral("[APP_INIT] 应用初始化完成"));
}

} // namespace kerravo
