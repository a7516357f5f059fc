/*
 * Fetches the account's subscription address and turns it into a profile, with up to three
 * attempts. `importAfterLogin` and `autoImportSubscription` each wait for the core, get an address
 * through `urlWithin` and pass it to `importProfile`, which ends in `checkGroups`. A failed
 * attempt travels as an exception to the retry loop, while a false result means that the holder
 * has gone. The two entry points share `importInProgress`, so they exclude each other, and both
 * report the outcome through `emitImported`. The one after a login also keeps the visible import
 * state up to date.
 */
#include "services/auth/subscription_import.h"

#include "l10n/app_messages.h"

namespace kerravo {

using namespace auth_detail;
using std::chrono::milliseconds;

// After a profile was added: groups from the core, or up to three silent
// re-applies 2, 4 and 6 s apart. Empty groups never fail the import.
QCoro::Task<> SubscriptionImport::checkGroups(Ptr d, bool afterLogin) {
    // Groups that are already there end the check at once, with no wait and no re-apply.
    const int count = d->groupCount();
    if (count > 0) {
        log(afterLogin ? QStringLiteral("[AUTH] ✅ 订阅导入后节点验证通过（%1 个分组）").arg(count)
                       : QStringLiteral("[AUTH] ✅ 节点验证通过（%1 个分组）").arg(count));
        co_return;
    }
    if (afterLogin) {
        log(QStringLiteral("[AUTH] ⚠️ 订阅导入后节点列表为空，重试加载配置..."));
        d->change({.importMessage = appMessages().reloadingNodes()});
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 启动时订阅导入后节点为空，重试加载..."));
    }
    for (int k = 1; k <= 3; ++k) {
        // The pause comes before the re-apply, to give the core time. With groups that stay empty
        // the pauses add up to 2 + 4 + 6 = 12 s on top of the import.
        co_await d->clock().sleep(seconds(2 * k));
        if (d->disposed)
            co_return;
        // An exception from `applyProfile` uses up this round only, and the next one still runs.
        try {
            if (d->o.app.applyProfile)
                co_await d->o.app.applyProfile();
            if (d->disposed)
                co_return;
            const int now = d->groupCount();
            if (now > 0) {
                log(afterLogin
                        ? QStringLiteral("[AUTH] ✅ 第 %1 次重试后节点加载成功（%2 个分组）").arg(k).arg(now)
                        : QStringLiteral("[AUTH] ✅ 第 %1 次重试后节点加载成功").arg(k));
                co_return;
            }
            if (afterLogin)
                log(QStringLiteral("[AUTH] ⚠️ 第 %1 次重试后节点仍为空").arg(k));
        } catch (const std::exception &e) {
            log(QStringLiteral("[AUTH] ⚠️ applyProfile 重试失败: ") + failureText(e));
        }
    }
    // Nothing is thrown here, so `importProfile` goes on to report success even with empty groups.
    if (afterLogin)
        log(QStringLiteral(
            "[AUTH] ⚠️ 所有重试后节点仍为空，但 profile 已添加，标记部分成功"));
}

namespace {

// Folds three cases into an empty result: the limit passed, the service had no address, or the
// address was an empty string. `expired` tells the first from the others and must not be null. It
// may point into the caller's frame because the caller stays suspended until this returns.
QCoro::Task<std::optional<QString>> urlWithin(AuthService &auth, Clock &clock, milliseconds limit,
                                              bool *expired) {
    auto urlTask = waitAtMost(auth.getSubscribeUrl(), clock, limit);
    // The outer optional belongs to the time limit and the inner one to the service, so both must
    // be tested before `**url` is read.
    std::optional<std::optional<QString>> url = co_await std::move(urlTask);
    *expired = !url;
    if (!url || !*url || (*url)->isEmpty())
        co_return std::nullopt;
    co_return **url;
}

} // namespace

// One attempt's import of `url`, shared by the import after a login and the
// automatic one: the profile is added within `step.limit`, given a second to
// settle, and must leave a profile behind; then the groups are checked.
// Throws ProfileError when the attempt failed; false when the notifier went
// meanwhile.
QCoro::Task<bool> SubscriptionImport::importProfile(Ptr d, QString url, int attempt, ImportStep step) {
    // Without the hook no profile can be added. Throwing makes this count as a failed attempt in
    // the caller's loop.
    if (!d->o.app.addProfileFromUrl)
        throw ProfileError(appMessages().subscriptionDownloadFailed());
    auto adding =
        waitAtMost(finished(d->o.app.addProfileFromUrl(url, importInterval, true)), d->clock(), step.limit);
    const std::optional<bool> added = co_await std::move(adding);
    if (d->disposed)
        co_return false;
    // Only the presence of a value matters: an empty optional means that `step.limit` ran out. The
    // value itself is not read.
    if (!added) {
        log(QStringLiteral("[AUTH] ⚠️ 导入订阅超时（尝试 %1）").arg(attempt));
        throw ProfileError(step.timeoutError);
    }
    if (!step.verifyProgress.isEmpty())
        d->change({.importMessage = step.verifyProgress});
    co_await d->clock().sleep(seconds(1));
    if (d->disposed)
        co_return false;
    // An add that finished is not yet taken as proof of success. An empty profile list turns the
    // attempt into a failure.
    if (d->profileIds().isEmpty()) {
        log(step.emptyLog);
        throw ProfileError(appMessages().subscriptionEmptyAfterImport());
    }
    co_await checkGroups(d, step.afterLogin);
    // `checkGroups` returns nothing and also stops early when the holder goes, so `disposed` has
    // to be read again.
    co_return !d->disposed;
}

QCoro::Task<> SubscriptionImport::importAfterLogin(Ptr d) {
    if (d->importInProgress) {
        log(QStringLiteral("[AUTH] 正在导入中，跳过重复调用"));
        co_return;
    }
    // No wait lies between the test above and this line, so a second call on the same event loop
    // finds the flag set. The early returns below leave it set, and they are taken only when
    // `disposed` is true.
    d->importInProgress = true;
    const auto progress = [d](const QString &text) { d->change({.importMessage = text}); };
    bool succeeded = false;
    try {
        d->change(
            {.isImporting = true, .importMessage = appMessages().loginInitializing(), .importFailed = false});
        progress(appMessages().preparingCore());
        bool stopped = false;
        const bool ready = co_await State::waitForCore(d, &stopped, false);
        if (d->disposed)
            co_return;
        // A core that is not ready does not end the import. The attempts below run anyway and can
        // fail on their own.
        if (!ready)
            log(QStringLiteral("[AUTH] ⚠️ 核心初始化等待超时(15s)，仍尝试继续导入..."));
        for (int n = 1; n <= 3 && !succeeded; ++n) {
            // C++ does not allow `co_await` inside a catch handler, so the handler only sets this
            // flag and the pause follows after it.
            bool attemptFailed = false;
            progress(n == 1 ? appMessages().fetchingSubscriptionUrl()
                            : appMessages().fetchingBackupSubscriptionUrl(QString::number(n)));
            log(QStringLiteral("[AUTH] 正在获取订阅配置URL（尝试 %1/3）...").arg(n));
            try {
                if (n > 1) {
                    // The cached address is dropped before a repeat, so that the service does not
                    // answer with the one that just failed.
                    co_await d->auth().clearSubscribeUrlCache();
                    // This pause adds to the one after a failure. From a failed first attempt to
                    // the second request it is 2 + 1 = 3 s, and from the second to the third 4 + 2
                    // = 6 s.
                    co_await d->clock().sleep(seconds(n - 1));
                    if (d->disposed)
                        co_return;
                }
                bool expired = false;
                const std::optional<QString> url =
                    co_await urlWithin(d->auth(), d->clock(), urlLimit, &expired);
                if (d->disposed)
                    co_return;
                if (expired)
                    log(QStringLiteral("[AUTH] ⚠️ 获取订阅URL超时"));
                if (!url) {
                    log(QStringLiteral("[AUTH] ⚠️ 订阅URL为空（尝试 %1）").arg(n));
                    if (n == 3)
                        d->change({.isImporting = false,
                                   .importMessage = appMessages().subscriptionUrlFailed(),
                                   .importFailed = true});
                    // A missing address leaves `attemptFailed` false, so the longer pause at the
                    // end of the loop is skipped and just the `n - 1` seconds of the next attempt
                    // apply.
                    continue;
                }
                progress(n == 1 ? appMessages().syncingNodeData()
                                : appMessages().retryingNodeSync(QString::number(n)));
                log(QStringLiteral("[AUTH] 开始导入订阅（尝试 %1）: ").arg(n) + urlOrigin(*url));
                ImportStep step{.limit = loginImportLimit,
                                .timeoutError = appMessages().importTimedOut(),
                                .verifyProgress = appMessages().verifyingNodeData(),
                                .emptyLog = QStringLiteral(
                                    "[AUTH] ❌ 订阅导入后 profiles 仍为空（Profile 可能未成功下载）"),
                                .afterLogin = true};
                // Errors leave as exceptions and land in the handler below. False comes back only
                // when the holder has gone, hence the plain return.
                const bool imported = co_await importProfile(d, *url, n, std::move(step));
                if (!imported)
                    co_return;
                log(QStringLiteral("[AUTH] ✅ 订阅导入成功（尝试 %1）").arg(n));
                d->emitImported(true);
                d->change(
                    {.isImporting = false, .importMessage = appMessages().syncDone(), .importFailed = false});
                succeeded = true;
            } catch (const std::exception &e) {
                log(QStringLiteral("[AUTH] ⚠️ 订阅导入失败（尝试 %1/3）: ").arg(n) +
                    failureText(e));
                attemptFailed = true;
            }
            // There is no pause after the third attempt, as nothing follows it.
            if (attemptFailed && n < 3) {
                progress(appMessages().syncFailedRetrying());
                co_await d->clock().sleep(seconds(2 * n));
                if (d->disposed)
                    co_return;
            }
        }
        if (!succeeded) {
            d->emitImported(false);
            d->change({.isImporting = false,
                       .importMessage = appMessages().nodeSyncFailed(),
                       .importFailed = true});
        }
    } catch (const std::exception &e) {
        // Catches what is thrown outside an attempt, such as from the wait for the core, so that
        // the visible state does not stay on importing.
        log(QStringLiteral("[AUTH] ⚠️ 订阅导入失败: ") + failureText(e));
        d->emitImported(false);
        d->change(
            {.isImporting = false, .importMessage = appMessages().nodeSyncFailed(), .importFailed = true});
    }
    // Placed after the try block, so success, three failed attempts and a caught exception all
    // free the flag.
    d->importInProgress = false;
}

// Runs quietly: it does not touch `isImporting` or `importFailed`, and the state gets a message
// only when the plan is unavailable.
QCoro::Task<> SubscriptionImport::autoImportSubscription(Ptr d) {
    if (d->importInProgress) {
        log(QStringLiteral("[AUTH] 正在导入中，跳过重复调用"));
        co_return;
    }
    d->importInProgress = true;
    bool succeeded = false;
    try {
        log(QStringLiteral("[AUTH] === 开始自动导入订阅配置 ==="));
        log(QStringLiteral("[AUTH] ⏳ 等待核心初始化完成..."));
        bool stopped = false;
        const bool ready = co_await State::waitForCore(d, &stopped, false);
        if (d->disposed)
            co_return;
        log(QStringLiteral("[AUTH] ✅ 核心") +
            (ready ? QStringLiteral("已就绪") : QStringLiteral("等待超时，仍尝试")) +
            QStringLiteral("，开始导入订阅配置"));
        // Holds the address that the last attempt used. It stays empty while no attempt has had
        // one.
        std::optional<QString> previous;
        for (int n = 1; n <= 3 && !succeeded; ++n) {
            log(QStringLiteral("[AUTH] 正在获取订阅配置URL（尝试 %1/3, forceRefresh=%2）...")
                    .arg(n)
                    .arg(n == 1 ? QStringLiteral("false") : QStringLiteral("true")));
            bool attemptFailed = false;
            try {
                bool expired = false;
                std::optional<QString> url = co_await urlWithin(d->auth(), d->clock(), urlLimit, &expired);
                if (d->disposed)
                    co_return;
                if (expired)
                    log(QStringLiteral("[AUTH] ⚠️ 获取订阅URL超时"));
                if (!url) {
                    log(QStringLiteral("[AUTH] ⚠️ 订阅URL为空，跳过本次尝试"));
                    continue;
                }
                // Example: attempt 1 failed with address A and attempt 2 gets A again. After one
                // second the cache is cleared and the address is requested once more. If B
                // arrives, B is used; if A or nothing arrives within `sameUrlRefetchLimit`, A is
                // tried again.
                if (n > 1 && url == previous) {
                    log(QStringLiteral("[AUTH] 获取到相同URL，等待1秒后重试获取新URL..."));
                    co_await d->clock().sleep(seconds(1));
                    if (d->disposed)
                        co_return;
                    co_await d->auth().clearSubscribeUrlCache();
                    bool again = false;
                    const std::optional<QString> other =
                        co_await urlWithin(d->auth(), d->clock(), sameUrlRefetchLimit, &again);
                    if (d->disposed)
                        co_return;
                    if (other && other != previous) {
                        url = other;
                        log(QStringLiteral("[AUTH] ✅ 获取到不同的订阅URL"));
                    } else {
                        log(QStringLiteral("[AUTH] ⚠️ 仍然是相同URL，使用它重试"));
                    }
                }
                // Set before the import, so the address is remembered even when the import throws.
                previous = url;
                log(QStringLiteral("[AUTH] 使用URL: ") + urlOrigin(*url) +
                    QStringLiteral("（尝试 %1/3）").arg(n));
                ImportStep step{.limit = autoImportLimit,
                                .timeoutError = appMessages().subscriptionImportTimeout(),
                                .emptyLog = QStringLiteral("[AUTH] ❌ 启动时订阅导入后 profiles 仍为空"),
                                .afterLogin = false};
                const bool imported = co_await importProfile(d, *url, n, std::move(step));
                if (!imported)
                    co_return;
                log(QStringLiteral("[AUTH] ✅ 自动导入订阅成功完成（尝试 %1）").arg(n));
                d->emitImported(true);
                succeeded = true;
            } catch (const PlanUnavailableError &e) {
                // The panel serves this user nothing: another attempt gets the
                // same, and the profile imported before stays in force.
                log(QStringLiteral("[AUTH] ⚠️ 套餐不可用，保留已有订阅"));
                d->change({.importMessage = e.message()});
                if (d->o.app.notifyUser)
                    d->o.app.notifyUser(e.message());
                // Leaves the loop with `succeeded` false, so `emitImported(false)` still follows,
                // after the message to the user.
                break;
            } catch (const std::exception &e) {
                log(QStringLiteral("[AUTH] ⚠️ 导入订阅失败（尝试 %1/3）: ").arg(n) +
                    failureText(e));
                attemptFailed = true;
            }
            if (attemptFailed && n < 3) {
                log(QStringLiteral("[AUTH] 等待%1秒后重试...").arg(2 * n));
                // Waits 2 s after the first failure and 4 s after the second. A missing address
                // does not come here with the flag set, so the next attempt starts at once.
                co_await d->clock().sleep(seconds(2 * n));
                if (d->disposed)
                    co_return;
            }
        }
        if (!succeeded) {
            log(QStringLiteral("[AUTH] ⚠️ 所有3次导入尝试都失败，但不影响用户使用"));
            d->emitImported(false);
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ⚠️ 自动导入订阅失败（不影响用户使用）: ") +
            failureText(e));
        log(QStringLiteral("[AUTH] 错误详情: ") + failureText(e));
        d->emitImported(false);
    }
    d->importInProgress = false;
    log(QStringLiteral("[AUTH] === 自动导入订阅配置结束 ==="));
}

} // namespace kerravo
