/*
 * Follows a payment through to a usable subscription: it polls the panel for the plan's status,
 * refreshes the user record, hands both to the state holder and, when the plan is active, imports
 * the subscription. Both public coroutines work on a shared State, and the import can also be
 * started by itself. Apart from the login check, hooks are optional and an unset one is skipped or
 * replaced by a fallback. An import runs between setting and releasing the guard it shares with
 * other imports.
 */
#include "services/panel/plan_activation.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "services/panel/subscription_service.h"
#include "services/panel/user_info_service.h"

#include <QUrl>

namespace kerravo {

namespace {

void log(const QString &line) {
    debugLine(line);
}

QString statusText(SubscriptionStatus status) {
    return QStringLiteral("SubscriptionStatus.") +
           QLatin1String(EnumNames<SubscriptionStatus>::names[static_cast<std::size_t>(status)]);
}

// Scheme, host and port: path and query carry the subscription token.
QString addressForLog(const QString &url) {
    // Only these parts are copied out, so whatever follows the host and port never reaches the
    // log.
    const QUrl parsed(url);
    QString text = parsed.scheme() + QStringLiteral("://") + parsed.host();
    // QUrl::port() is -1 when the URL names no port, and then no ":" part is added.
    if (parsed.port() >= 0)
        text += QLatin1Char(':') + QString::number(parsed.port());
    return text;
}

} // namespace

// Held by shared_ptr, and importNow is static with the pointer as a by-value parameter, so a
// suspended coroutine keeps the State alive even after the PlanActivation is destroyed.
struct PlanActivation::State {
    Options options;
    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    const Hooks &hooks() const { return options.hooks; }
    // An unset isLoggedIn hook counts as signed out, which makes verifyPlanActivation return at
    // once.
    bool loggedIn() const { return hooks().isLoggedIn && hooks().isLoggedIn(); }
    static QCoro::Task<> importNow(std::shared_ptr<State> d);
};

PlanActivation::PlanActivation(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
}

PlanActivation::~PlanActivation() = default;

QCoro::Task<> PlanActivation::importSubscriptionNow() {
    return State::importNow(d_);
}

QCoro::Task<> PlanActivation::verifyPlanActivation() {
    // The local copy, not d_, must be used after a co_await, since the object may be gone by then;
    // h refers into this State and lives as long.
    std::shared_ptr<State> d = d_;
    const Hooks &h = d->hooks();
    if (!d->loggedIn())
        co_return;
    log(QStringLiteral("[AUTH] === 支付成功，开始验证套餐生效状态 ==="));
    d->options.subscription->clearSubscriptionCaches();
    if (h.resetBaseUrl)
        h.resetBaseUrl();

    SubscriptionStatus status = SubscriptionStatus::none;
    // Keeps the last record that was read, while status follows the latest check. If check 2
    // answers and 3 to 5 time out, the record is from check 2 and the status is what statusOf
    // gives for no record.
    std::optional<json> record;
    // With every check running into its limit this takes 5 × 10 s plus 4 × 2 s of pauses, 58 s in
    // all.
    for (int n = 1; n <= checks; ++n) {
        // Asked again each round because the user can sign out during the awaits of the round
        // before.
        if (!d->loggedIn()) {
            log(QStringLiteral("[AUTH] ⚠️ 用户已登出，停止验证"));
            co_return;
        }
        log(QStringLiteral("[AUTH] 🔍 检查套餐状态（第 %1/%2 次）...").arg(n).arg(checks));
        d->options.subscription->clearSubscriptionCaches();
        const std::optional<PanelResult<json>> fetched = co_await withTimeLimit(
            d->options.subscription->fetchCompletedSubscription(true), d->clock(), checkLimit);
        // A timeout (empty optional) and a panel failure (false result) both become "no record"
        // here.
        const std::optional<json> current =
            fetched && *fetched ? std::optional<json>(fetched->value()) : std::nullopt;
        status = h.statusOf ? h.statusOf(current) : SubscriptionStatus::none;
        if (current)
            record = current;
        const json *planId = current ? member(*current, "plan_id") : nullptr;
        log(QStringLiteral("[AUTH] 当前订阅状态: ") + statusText(status) + QStringLiteral(", 订阅信息: ") +
            (planId && !planId->is_null() ? jsonText(*planId) : QStringLiteral("null")));
        if (status == SubscriptionStatus::active) {
            log(QStringLiteral("[AUTH] ✅ 套餐已生效！"));
            break;
        }
        if (n < checks) {
            log(QStringLiteral("[AUTH] ⏳ 套餐尚未生效，等待 2 秒后重试..."));
            co_await d->clock().sleep(checkPause);
        }
    }
    // Covers a sign-out during the last check, before anything is stored.
    if (!d->loggedIn()) {
        log(QStringLiteral("[AUTH] ⚠️ 用户已登出，停止验证"));
        co_return;
    }
    const std::optional<PanelResult<json>> user =
        co_await withTimeLimit(d->options.user->fetchUserInfo(true), d->clock(), checkLimit);
    std::optional<json> userRecord = user && *user ? std::optional<json>(user->value()) : std::nullopt;
    if (!userRecord)
        log(QStringLiteral("[AUTH] ⚠️ 获取用户信息失败: ") +
            (user ? QStringLiteral("无法获取用户信息")
                  : QStringLiteral("TimeoutException after 0:00:10.000000")));
    // Awaited to its end, so the records are handed over before the import begins.
    if (h.storeState)
        co_await h.storeState(userRecord, record, status);
    log(QStringLiteral("[AUTH] 数据刷新完成 - 订阅状态: ") + statusText(status));
    if (status == SubscriptionStatus::active) {
        log(QStringLiteral("[AUTH] 🎉 订阅有效，立即触发导入..."));
        co_await State::importNow(d);
    } else {
        // Any status but active ends here, even when the panel answered every check; the listener
        // is told of failure although no import ran.
        log(QStringLiteral("[AUTH] ⚠️ 套餐验证超时，订阅状态: ") + statusText(status));
        if (h.importCompleted)
            h.importCompleted(false);
    }
}

QCoro::Task<> PlanActivation::State::importNow(std::shared_ptr<State> d) {
    const Hooks &h = d->hooks();
    // No co_await lies between this test and setting the flag, so calls on one thread cannot
    // interleave there. A skipped call does not invoke importCompleted.
    if (h.importInProgress && h.importInProgress()) {
        log(QStringLiteral("[AUTH] 正在导入中，跳过重复调用"));
        co_return;
    }
    // From here on the loop must leave by break or continue, not co_return, or the release at the
    // end would be passed over.
    if (h.setImportInProgress)
        h.setImportInProgress(true);
    log(QStringLiteral("[AUTH] === 立即导入订阅配置（支付成功后） ==="));
    bool imported = false;
    for (int n = 1; n <= importAttempts && !imported; ++n) {
        log(QStringLiteral("[AUTH] 正在获取订阅配置URL（尝试 %1/3）...").arg(n));
        // This wait adds to the one after a failed import: 2 s + 1 s before attempt 2, then 4 s +
        // 2 s before attempt 3. An empty URL skips the later wait, leaving 1 s and 2 s.
        if (n > 1) {
            if (h.clearSubscribeUrlCache)
                h.clearSubscribeUrlCache();
            co_await d->clock().sleep(Clock::Duration(1000 * (n - 1)));
        }
        std::optional<QString> url;
        if (h.getSubscribeUrl) {
            // The outer optional is empty on a timeout, the inner one when the hook had no URL to
            // give.
            const std::optional<std::optional<QString>> found =
                co_await withTimeLimit(h.getSubscribeUrl(), d->clock(), subscribeUrlLimit);
            if (!found)
                log(QStringLiteral("[AUTH] ⚠️ 获取订阅URL超时（尝试 %1）").arg(n));
            else
                url = *found;
        }
        if (!url || url->isEmpty()) {
            log(QStringLiteral("[AUTH] ⚠️ 订阅URL为空（尝试 %1）").arg(n));
            continue;
        }
        log(QStringLiteral("[AUTH] 使用URL: ") + addressForLog(*url) +
            QStringLiteral("（尝试 %1/3）").arg(n));
        // Empty means success from here on, so each failing branch has to put a text in it.
        QString error;
        if (!h.addProfileFromUrl) {
            error = appMessages().subscriptionDownloadFailed();
        } else {
            const std::optional<QString> outcome =
                co_await withTimeLimit(h.addProfileFromUrl(*url, importInterval), d->clock(), importLimit);
            if (!outcome) {
                log(QStringLiteral("[AUTH] ⚠️ 导入订阅超时（尝试 %1）").arg(n));
                error = appMessages().subscriptionImportTimeout();
            } else {
                error = *outcome;
            }
        }
        if (error.isEmpty()) {
            log(QStringLiteral("[AUTH] ✅ 订阅导入成功（尝试 %1）").arg(n));
            imported = true;
            break;
        }
        log(QStringLiteral("[AUTH] ⚠️ 导入订阅失败（尝试 %1/3）: ").arg(n) + error);
        if (n < importAttempts) {
            log(QStringLiteral("[AUTH] 等待%1秒后重试...").arg(2 * n));
            co_await d->clock().sleep(Clock::Duration(2000 * n));
        }
    }
    if (!imported)
        log(QStringLiteral("[AUTH] ⚠️ 所有3次导入尝试都失败"));
    // Runs while the guard is still set, so an import started from inside this callback would be
    // skipped by the check above.
    if (h.importCompleted)
        h.importCompleted(imported);
    if (h.setImportInProgress)
        h.setImportInProgress(false);
}

} // namespace kerravo
