/*
 * Empties the account's data step by step through optional hooks in `d->o.app`, so an unset hook
 * just drops its part. `run` awaits the steps in order and reads `d->disposed` when a wait ends
 * normally, because the holder can go while the coroutine is suspended. Failures are caught close
 * to where they arise and logged. The profile ids pass from `run` to `deleteProfileFiles`, which
 * works on by itself after `run` has returned.
 */
#include "services/auth/sign_out_cleanup.h"

namespace kerravo {

using namespace auth_detail;

QCoro::Task<bool> SignOutCleanup::run(Ptr d) {
    try {
        if (d->o.app.clearAccountCaches)
            co_await d->o.app.clearAccountCaches();
        if (d->disposed)
            co_return false;
        log(QStringLiteral("[AUTH] ✅ TrafficStatsCacheService缓存已清除"));
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 清除TrafficStatsCacheService缓存失败: ") + failureText(e));
    }

    // The account's own keys. The secret ones (the subscription record and
    // subscribe URL) also go from the secret store.
    static const char *const keys[] = {"cached_user_info",          "cached_subscription_info",
                                       "dynamic_app_name",          "dynamic_app_slogan",
                                       "dynamic_app_description",   "dynamic_app_url",
                                       "app_config_last_update",    "subscribe_url",
                                       "subscribe_url_last_update", "cached_subscribe_url"};
    // `removed` only picks the log line after both loops. A refused removal changes neither the
    // later steps nor the result of `run`.
    bool removed = true;
    if (PreferencesStore *prefs = d->prefs())
        for (const char *key : keys)
            if (!(removed = prefs->remove(QString::fromLatin1(key))))
                break;
    if (d->secrets().remove)
        for (const QString &key : {AuthNotifier::cachedSubscriptionInfoKey,
                                   AuthService::cachedSubscribeUrlKey, QStringLiteral("subscribe_url")}) {
            const bool gone = co_await d->secrets().remove(key);
            if (d->disposed)
                co_return false;
            // The removal is awaited into `gone` before the `&&`, so a failure noted earlier
            // cannot short-circuit it away.
            removed = gone && removed;
        }
    log(removed ? QStringLiteral("[AUTH] ✅ SharedPreferences缓存已清除")
                : QStringLiteral("[AUTH] ❌ 清除SharedPreferences缓存失败: 写入失败"));

    try {
        if (d->o.app.clearAppConfigCache)
            co_await d->o.app.clearAppConfigCache();
        if (d->disposed)
            co_return false;
        log(QStringLiteral("[AUTH] ✅ AppConfigService内存缓存已清除"));
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 清除AppConfigService缓存失败: ") + failureText(e));
    }

    const AuthAppHooks &app = d->o.app;
    if (app.proxyRunning && app.proxyRunning() && app.stopProxy) {
        log(QStringLiteral("[AUTH] 正在停止VPN连接..."));
        try {
            auto stopping = waitAtMost(finished(app.stopProxy()), d->clock(), stopProxyLimit);
            // An empty optional means that `stopProxyLimit` passed first. The sign-out then goes
            // on instead of hanging on the proxy.
            const std::optional<bool> stopped = co_await std::move(stopping);
            if (d->disposed)
                co_return false;
            if (!stopped)
                log(QStringLiteral("[AUTH] ⚠️ 停止VPN超时，继续退出流程"));
            log(QStringLiteral("[AUTH] ✅ VPN连接已停止"));
        } catch (const std::exception &e) {
            log(QStringLiteral("[AUTH] ⚠️ 停止VPN失败: ") + failureText(e) +
                QStringLiteral("，继续退出流程"));
        }
    }
    try {
        // The ids must be read before `clearProfiles`, since the file deletion below still needs
        // them once the list is empty.
        const QStringList ids = d->profileIds();
        log(QStringLiteral("[AUTH] 当前有 %1 个配置文件需要清除").arg(ids.size()));
        if (app.clearProfiles)
            app.clearProfiles();
        if (app.clearCurrentProfileId)
            app.clearCurrentProfileId();
        log(QStringLiteral("[AUTH] ✅ 配置列表和当前配置ID已清空"));
        // Its own try block keeps a failed save from skipping the file deletion that follows.
        try {
            if (app.savePreferences)
                co_await app.savePreferences();
            if (d->disposed)
                co_return false;
            log(QStringLiteral("[AUTH] ✅ 已立即持久化清空后的配置"));
        } catch (const std::exception &e) {
            log(QStringLiteral("[AUTH] ⚠️ 立即持久化失败: ") + failureText(e));
        }
        if (!ids.isEmpty())
            deleteProfileFiles(d, ids);
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 清除节点配置失败: ") + failureText(e));
        // The error may have come before the list was cleared, for example from `profileIds`, so
        // clearing is tried once more.
        try {
            if (app.clearProfiles)
                app.clearProfiles();
        } catch (const std::exception &) {
        }
    }
    try {
        if (app.clearGroups)
            app.clearGroups();
    } catch (const std::exception &) {
    }
    // True says that the holder is still there, not that the steps succeeded.
    co_return true;
}

// `run` drops the returned task, and a QCoro task keeps running without it. Both parameters are
// therefore taken by value, so the coroutine owns them.
QCoro::Task<> SignOutCleanup::deleteProfileFiles(Ptr d, QStringList ids) {
    for (const QString &id : ids) {
        if (d->disposed || !d->o.app.clearProfileFiles)
            break;
        try {
            auto clearing =
                waitAtMost(finished(d->o.app.clearProfileFiles(id)), d->clock(), profileCleanupLimit);
            // The limit applies to one id at a time, so a slow deletion delays the next ids but
            // does not stop them.
            const std::optional<bool> done = co_await std::move(clearing);
            if (d->disposed)
                co_return;
            if (!done)
                log(QStringLiteral("[AUTH] ⚠️ 清理文件超时: ") + id + QStringLiteral("，跳过"));
        } catch (const std::exception &) {
            log(QStringLiteral("[AUTH] ⚠️ 清理文件失败: ") + id);
        }
    }
    log(QStringLiteral("[AUTH] 🗑️ 后台文件清理完成"));
}

} // namespace kerravo
