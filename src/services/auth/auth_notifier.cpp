/*
 * Keeps the sign-in state in step with the panel: it restores cached records, checks the token,
 * loads the user and subscription records, retries failures and starts the subscription import.
 * The public methods mostly forward to static coroutines on a shared State, which each coroutine
 * keeps alive through its Ptr parameter, so a request may finish after the notifier is gone. Steps
 * that resume after a wait therefore look at disposed before going on. A count of sign-outs,
 * compared before and after the requests, lets the start-up check and the refresh drop records
 * that arrive too late.
 */
#include "services/auth/auth_notifier.h"

#include "l10n/app_messages.h"
#include "services/auth/auth_notifier_state.h"
#include "services/auth/sign_out_cleanup.h"
#include "services/auth/subscription_import.h"

namespace kerravo {

using namespace auth_detail;
using std::chrono::milliseconds;
using std::chrono::seconds;

AuthNotifier::AuthNotifier(Options options) : d_(std::make_shared<State>(std::move(options))) {
    // The stream listeners hold the state weakly. The state owns their subscriptions, so a strong
    // pointer here would form a cycle and keep it alive for good.
    std::weak_ptr<State> weak = d_;
    d_->tokenInvalidSubscription = d_->bus().tokenInvalidStream().listen([weak] {
        if (State::Ptr d = weak.lock(); d && !d->disposed)
            State::onTokenInvalid(d);
    });
    d_->tokenRefreshedSubscription = d_->bus().tokenRefreshedStream().listen([weak] {
        if (State::Ptr d = weak.lock(); d && !d->disposed)
            State::onTokenRefreshed(d);
    });
    // Started after both token listeners are in place, so a token event raised by the check is
    // heard. The task is not awaited and runs on by itself, as do the other tasks in this code
    // whose result is ignored.
    if (d_->o.initializeOnCreation)
        State::initialize(d_);
}

AuthNotifier::~AuthNotifier() {
    // Coroutines still waiting hold their own Ptr and outlive this destructor; the flag makes them
    // end when they resume.
    d_->disposed = true;
    d_->tokenInvalidSubscription.cancel();
    d_->listeners->clear();
    d_->tokenRefreshedSubscription.cancel();
}

Subscription AuthNotifier::listen(Listener listener, bool fireImmediately) {
    // Ids are not reused, so a late cancel cannot remove a listener added afterwards.
    const quint64 id = d_->nextListener++;
    (*d_->listeners)[id] = listener;
    // The map is held weakly, so a subscription cancelled after the notifier is gone does nothing.
    std::weak_ptr<std::map<quint64, Listener>> weak = d_->listeners;
    if (fireImmediately)
        listener(d_->state());
    return Subscription([weak, id] {
        if (auto map = weak.lock())
            map->erase(id);
    });
}
const AuthState &AuthNotifier::state() const {
    return d_->state();
}
bool AuthNotifier::isOffline() const {
    return d_->offline();
}
bool AuthNotifier::importInProgress() const {
    return d_->importInProgress;
}

QCoro::Task<> AuthNotifier::initialize() {
    return State::initialize(d_);
}
QCoro::Task<> AuthNotifier::loadCachedData() {
    return State::loadCachedData(d_);
}
QCoro::Task<> AuthNotifier::saveCachedData() {
    return State::saveCachedData(d_);
}
QCoro::Task<> AuthNotifier::checkLoginStatus() {
    return State::checkLoginStatus(d_);
}
QCoro::Task<bool> AuthNotifier::refreshUserData() {
    return State::refreshUserData(d_);
}
QCoro::Task<> AuthNotifier::retryWithBackoff(int retryCount) {
    return State::retryWithBackoff(d_, retryCount);
}
void AuthNotifier::clearSubscriptionCaches() {
    State::clearSubscriptionCaches(d_);
}
QCoro::Task<std::optional<json>> AuthNotifier::fetchSubscription(bool forceRefresh) {
    return State::fetchSubscription(d_, forceRefresh);
}
QCoro::Task<json> AuthNotifier::completeResetPrice(json info) {
    return State::completeResetPrice(d_, std::move(info));
}
QCoro::Task<bool> AuthNotifier::login(QString email, QString password) {
    return State::login(d_, std::move(email), std::move(password));
}
QCoro::Task<bool> AuthNotifier::registerAccount(QString email, QString password, QString emailCode,
                                                QString inviteCode) {
    return State::registerAccount(d_, std::move(email), std::move(password), std::move(emailCode),
                                  std::move(inviteCode));
}
QCoro::Task<> AuthNotifier::importAfterLogin() {
    return SubscriptionImport::importAfterLogin(d_);
}
QCoro::Task<> AuthNotifier::autoImportSubscription() {
    return SubscriptionImport::autoImportSubscription(d_);
}
void AuthNotifier::storeActivatedRecords(std::optional<json> user, std::optional<json> subscription,
                                         SubscriptionStatus status) {
    // Records that arrive after a sign-out are dropped, or they would show up in the signed-out
    // state.
    if (!d_->signedIn())
        return;
    // A record that is not given leaves its field of the change empty, which keeps the current
    // one; the status is replaced in either case.
    AuthStateChange change;
    if (user)
        change.userInfo = std::move(user);
    if (subscription)
        change.subscriptionInfo = std::move(subscription);
    change.subscriptionStatus = status;
    d_->change(change);
}

void AuthNotifier::setImportInProgress(bool importing) {
    d_->importInProgress = importing;
}

void AuthNotifier::announceImport(bool success) {
    d_->emitImported(success);
}

SubscriptionStatus AuthNotifier::statusOf(const std::optional<json> &subscription) const {
    return d_->statusOf(subscription);
}

QCoro::Task<> AuthNotifier::logout() {
    return State::logout(d_);
}

// Runs the step after the wait unless the notifier has gone by then. Only disposal is checked
// here, so a step that needs a signed-in user must test for that itself. Taking the state by value
// keeps it alive during the sleep.
QCoro::Task<> AuthNotifier::State::delayed(Ptr d, milliseconds delay, std::function<void(Ptr)> step) {
    co_await d->clock().sleep(delay);
    if (!d->disposed)
        step(d);
}

// ---- start-up ----

QCoro::Task<> AuthNotifier::State::initialize(Ptr d) {
    // The cache comes first, so a returning user shows as signed in before the panel has answered.
    // checkLoginStatus() then confirms or withdraws that by the token.
    co_await loadCachedData(d);
    if (d->disposed)
        co_return;
    co_await checkLoginStatus(d);
    if (!d->signedIn())
        co_return;
    // Neither delayed step is awaited, so initialize() ends while both are pending. This one
    // replaces records that may have come from a cache with fresh ones.
    delayed(d, milliseconds(500), [](Ptr s) {
        if (!s->signedIn())
            return;
        log(QStringLiteral("[AUTH] 后台刷新用户数据..."));
        refreshUserData(s);
    });
    // A last resort for a signed-in user whose profile list is still empty after 8 s, whichever
    // earlier import failed to fill it.
    delayed(d, milliseconds(8000), [](Ptr s) {
        if (!s->signedIn() || !s->profileIds().isEmpty())
            return;
        log(QStringLiteral("[AUTH] ⚠️ 安全网触发：已登录但 profiles "
                           "为空（8秒后仍未恢复），强制导入..."));
        SubscriptionImport::autoImportSubscription(s);
    });
}

QCoro::Task<> AuthNotifier::State::loadCachedData(Ptr d) {
    try {
        PreferencesStore *prefs = d->prefs();
        const std::optional<QString> user = prefs ? prefs->getString(cachedUserInfoKey) : std::nullopt;
        // The user record lives in the preferences and the subscription record in the secret
        // store; saveCachedData() writes to the same two places under the same keys.
        std::optional<QString> subscription;
        if (d->secrets().read)
            subscription = co_await d->secrets().read(cachedSubscriptionInfoKey);
        // Both records are needed. With one missing, the cache is ignored and the state stays as
        // it was.
        if (d->disposed || !user || !subscription)
            co_return;
        const json userInfo = json::parse(user->toStdString());
        const json subscriptionInfo = json::parse(subscription->toStdString());
        // Valid JSON can still be an array or a number. Throwing sends it the same way as a parse
        // error: logged, with the state unchanged.
        if (!userInfo.is_object() || !subscriptionInfo.is_object())
            throw std::runtime_error("cached record is not a JSON object");
        const SubscriptionStatus status = d->statusOf(subscriptionInfo);
        log(QStringLiteral("[AUTH] 加载缓存数据: ") + field(userInfo, "email") + QStringLiteral(", 套餐: ") +
            planName(subscriptionInfo));
        d->change({.isLoggedIn = true,
                   .userInfo = userInfo,
                   .subscriptionInfo = subscriptionInfo,
                   .subscriptionStatus = status});
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] 加载缓存数据失败: ") + failureText(e));
    }
}

QCoro::Task<> AuthNotifier::State::saveCachedData(Ptr d) {
    const AuthState &s = d->state();
    if (!s.userInfo || !s.subscriptionInfo)
        co_return;
    // Both records are turned into text before the first wait, because s refers to the live state,
    // which may change while the secret is being written.
    const QString user = QString::fromStdString(s.userInfo->dump());
    const QString subscription = QString::fromStdString(s.subscriptionInfo->dump());
    // The user record is written first, and if that fails the subscription is not written. Without
    // a secret writer, the first result alone decides what is logged.
    bool ok = d->prefs() && d->prefs()->setString(cachedUserInfoKey, user);
    if (ok && d->secrets().write)
        ok = co_await d->secrets().write(cachedSubscriptionInfoKey, subscription);
    log(ok ? QStringLiteral("[AUTH] 用户数据已缓存") : QStringLiteral("[AUTH] 缓存用户数据失败: 写入失败"));
}

QCoro::Task<> AuthNotifier::State::checkLoginStatus(Ptr d) {
    log(QStringLiteral("[AUTH] === 开始检查登录状态 ==="));
    // Taken before the first wait, so a sign-out at any later point of the check is noticed.
    const quint64 signOuts = d->signOuts;
    const bool hasToken = co_await d->auth().hasToken();
    if (d->disposed)
        co_return;
    log(QStringLiteral("[AUTH] 登录状态检查结果: ") +
        (hasToken ? QStringLiteral("true") : QStringLiteral("false")));
    std::optional<json> user;
    std::optional<json> subscription;
    SubscriptionStatus status = SubscriptionStatus::none;
    bool apiFailed = false;
    bool profilesWereEmpty = false;
    if (hasToken) {
        log(QStringLiteral("[AUTH] 用户已登录，开始获取用户信息和订阅信息"));
        user = co_await d->auth().fetchUserInfo(false);
        if (d->disposed)
            co_return;
        if (user)
            log(QStringLiteral("[AUTH] 用户信息获取成功: ") + field(user, "email"));
        // The subscription is asked for even when the user record did not
        // come: the one does not depend on the other, and it is what the
        // import needs.
        subscription = co_await fetchSubscription(d, false);
        if (d->disposed)
            co_return;
        log(QStringLiteral("[AUTH] 订阅信息获取结果: ") +
            (subscription ? QStringLiteral("成功") : QStringLiteral("失败")));
        if (!user || !subscription) {
            // The requests report no error of their own: a missing record is the failure.
            apiFailed = true;
            log(QStringLiteral("[AUTH] 初始化时API调用失败: ") +
                (user ? QStringLiteral("订阅信息获取失败") : QStringLiteral("用户信息获取失败")) +
                QStringLiteral("，将在后台指数退避重试"));
            // Only remembered here. The import starts after the state change below, because it
            // stops at once for a user who is not signed in.
            profilesWereEmpty = d->profileIds().isEmpty();
            if (profilesWereEmpty)
                log(QStringLiteral(
                    "[AUTH] ⚠️ API失败且 profiles 为空，直接尝试导入订阅..."));
        } else {
            status = d->statusOf(subscription);
            log(QStringLiteral("[AUTH] 订阅状态: ") + subscriptionStatusText(status));
        }
    } else {
        log(QStringLiteral("[AUTH] 用户未登录，跳过订阅导入"));
    }
    // The panel may have refused the token while the records were asked
    // for: that sign-out stands.
    if (d->signOuts != signOuts)
        co_return;
    // A record that did not come leaves the cached one in place; the status
    // is none until the panel has answered both, so nothing is imported on
    // the strength of an old record.
    d->change({.isLoading = false,
               .isLoggedIn = hasToken,
               .userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = status});
    // The retry and the forced import run side by side. The import waits for the core, not for the
    // missing records; when there already are profiles, only the retry runs.
    if (apiFailed) {
        retryWithBackoff(d, 0);
        if (profilesWereEmpty)
            importWhenProfilesEmpty(d);
    } else if (hasToken) {
        if (status == SubscriptionStatus::active) {
            log(QStringLiteral("[AUTH] 应用启动，用户有有效订阅，将等待核心初始化后导入..."));
            importWhenCoreReady(d);
        } else {
            log(QStringLiteral("[AUTH] ⚠️ 应用启动，用户暂无有效订阅（") +
                subscriptionStatusName(status) + QStringLiteral("），跳过订阅导入"));
        }
    }
}

// Polls coreReady() up to coreWaitChecks times, sleeping coreWaitPause after each miss. The result
// tells whether the core is ready, while *stopped tells the caller to give up because the notifier
// is gone or the user signed out. A plain timeout returns false and leaves *stopped untouched, so
// the caller must set it to false beforehand and keep it alive until the task ends.
QCoro::Task<bool> AuthNotifier::State::waitForCore(Ptr d, bool *stopped, bool needSignedIn) {
    for (int i = 0; i < coreWaitChecks; ++i) {
        if (d->disposed || (needSignedIn && !d->state().isLoggedIn)) {
            *stopped = true;
            co_return false;
        }
        if (d->coreReady())
            co_return true;
        co_await d->clock().sleep(coreWaitPause);
    }
    // The loop ends with a sleep, so both questions are asked once more; a core that became ready
    // during that last pause still counts.
    if (d->disposed || (needSignedIn && !d->state().isLoggedIn))
        *stopped = true;
    co_return d->coreReady();
}

QCoro::Task<> AuthNotifier::State::importWhenCoreReady(Ptr d) {
    bool stopped = false;
    const bool ready = co_await waitForCore(d, &stopped, true);
    // A timeout does not end the import, only a stop does; ready merely picks the wording of the
    // log line.
    if (stopped || !d->signedIn())
        co_return;
    log(QStringLiteral("[AUTH] 核心") + (ready ? QStringLiteral("已就绪") : QStringLiteral("等待超时")) +
        QStringLiteral("，开始导入订阅配置..."));
    SubscriptionImport::autoImportSubscription(d);
}

QCoro::Task<> AuthNotifier::State::importWhenProfilesEmpty(Ptr d) {
    bool stopped = false;
    co_await waitForCore(d, &stopped, true);
    // The list is read again, as another import may have filled it while this one waited for the
    // core.
    if (stopped || !d->signedIn() || !d->profileIds().isEmpty())
        co_return;
    log(QStringLiteral("[AUTH] ⚠️ 核心就绪但 profiles 仍为空，强制导入..."));
    SubscriptionImport::autoImportSubscription(d);
}

QCoro::Task<> AuthNotifier::State::retryWithBackoff(Ptr d, int retryCount) {
    // Ends the chain once the user is signed out or both records are there, whether they were
    // fetched elsewhere in the meantime or came from the cache.
    if (!d->signedIn() || (d->state().userInfo && d->state().subscriptionInfo))
        co_return;
    if (retryCount >= maxRetries) {
        log(QStringLiteral("[AUTH] ⚠️ 重试") + QString::number(retryCount) +
            QStringLiteral("次仍失败，停止重试"));
        co_return;
    }
    // The wait doubles from 3 s: retryCount 0 gives 3 s, 1 gives 6 s and 2 gives 12 s.
    const qint64 delayS = 3LL << retryCount;
    log(QStringLiteral("[AUTH] 🔄 第") + QString::number(retryCount + 1) + QStringLiteral("次重试，") +
        QString::number(delayS) + QStringLiteral("秒后执行..."));
    co_await d->clock().sleep(seconds(delayS));
    if (!d->signedIn())
        co_return;
    // Starts from the records the state holds now, after the sleep, so only what is still missing
    // is asked for.
    std::optional<json> user = d->state().userInfo;
    std::optional<json> subscription = d->state().subscriptionInfo;
    if (!user) {
        user = co_await d->auth().fetchUserInfo(false);
        if (d->disposed)
            co_return;
        if (user)
            log(QStringLiteral("[AUTH] ✅ 重试获取用户信息成功"));
    }
    if (!subscription) {
        subscription = co_await fetchSubscription(d, true);
        if (d->disposed)
            co_return;
        log(QStringLiteral("[AUTH] ✅ 重试获取订阅信息成功: ") +
            (subscription ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (!d->state().isLoggedIn)
        co_return;
    const SubscriptionStatus status = d->statusOf(subscription);
    d->change({.userInfo = user, .subscriptionInfo = subscription, .subscriptionStatus = status});
    if (!user || !subscription) {
        // Not awaited: the next attempt runs up to its own sleep and this one ends, so attempts do
        // not pile up waiting for each other.
        retryWithBackoff(d, retryCount + 1);
        co_return;
    }
    log(QStringLiteral("[AUTH] ✅ 重试成功，用户和订阅信息已加载"));
    if (status == SubscriptionStatus::active)
        SubscriptionImport::autoImportSubscription(d);
}

QCoro::Task<bool> AuthNotifier::State::refreshUserData(Ptr d) {
    // signingOut covers the time logout() spends waiting for the panel and the clean-up, when the
    // state can still read as signed in.
    if (!d->signedIn() || d->signingOut)
        co_return false;
    if (d->offline()) {
        log(QStringLiteral("[AUTH] 网络离线，跳过刷新"));
        co_return false;
    }
    log(QStringLiteral("[AUTH] 开始刷新用户数据..."));
    // A sign-out while the records are on their way ends the refresh: it must
    // neither show them nor write them back after the sign-out removed them.
    const quint64 signOuts = d->signOuts;
    const SubscriptionStatus oldStatus = d->state().subscriptionStatus;
    clearSubscriptionCaches(d);
    try {
        // The result has two layers: an empty outer optional means the time limit passed, an empty
        // inner one means the request ended without a record. Both are treated as an absent record
        // below. The second request starts only after this one, so the two together can take twice
        // recordLimit.
        auto userTask = waitAtMost(d->auth().fetchUserInfo(true), d->clock(), recordLimit);
        std::optional<std::optional<json>> user = co_await std::move(userTask);
        if (d->disposed || d->signOuts != signOuts || d->signingOut)
            co_return false;
        if (!user)
            log(QStringLiteral("[AUTH] 获取用户信息超时"));
        auto subscriptionTask = waitAtMost(fetchSubscription(d, true), d->clock(), recordLimit);
        std::optional<std::optional<json>> subscription = co_await std::move(subscriptionTask);
        if (d->disposed || d->signOuts != signOuts || d->signingOut)
            co_return false;
        if (!subscription)
            log(QStringLiteral("[AUTH] 获取订阅信息超时"));
        const std::optional<json> newUser = user ? *user : std::nullopt;
        const std::optional<json> newSubscription = subscription ? *subscription : std::nullopt;
        // A record that did not come keeps the old one; the status is none
        // until a fresh record says otherwise.
        const bool keepOld = !newSubscription && d->state().subscriptionInfo;
        const SubscriptionStatus newStatus = d->statusOf(newSubscription);
        d->change({.userInfo = newUser,
                   .subscriptionInfo = newSubscription,
                   .subscriptionStatus = newStatus,
                   .replaceSubscriptionInfo = !keepOld});
        // Writes what the state holds after the change, so an old record that was kept is saved
        // again beside the new one.
        saveCachedData(d);
        log(QStringLiteral("[AUTH] 数据刷新完成 - 用户: ") + field(d->state().userInfo, "email") +
            QStringLiteral(", 套餐: ") + planName(d->state().subscriptionInfo));
        log(QStringLiteral("[AUTH] 订阅状态变化: ") + subscriptionStatusText(oldStatus) +
            QStringLiteral(" → ") + subscriptionStatusText(newStatus));
        // Only the step from another status to active starts an import; refreshing a subscription
        // that is already active does not. A refresh that got no subscription leaves the status at
        // none, so the next successful one counts as such a step again.
        if (oldStatus != SubscriptionStatus::active && newStatus == SubscriptionStatus::active) {
            log(QStringLiteral("[AUTH] 🎉 检测到订阅状态变为有效！"));
            log(QStringLiteral("[AUTH] 💡 自动导入订阅配置..."));
            delayed(d, milliseconds(3000), [](Ptr s) { onBecameActive(s); });
        }
        // True when at least one fresh record came; an old one that was kept does not count.
        co_return newUser.has_value() || newSubscription.has_value();
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] 刷新数据失败: ") + failureText(e));
    }
    co_return false;
}

QCoro::Task<> AuthNotifier::State::onBecameActive(Ptr d) {
    // Asked again because the user may have signed out, or a later refresh may have changed the
    // status, during the delay before this call.
    if (!d->signedIn() || d->state().subscriptionStatus != SubscriptionStatus::active)
        co_return;
    log(QStringLiteral("[AUTH] 开始自动导入新购买的订阅..."));
    co_await SubscriptionImport::autoImportSubscription(d);
}

// Drops this state's copy and the auth service's cache together, so that neither can answer with a
// subscription the other has already forgotten.
void AuthNotifier::State::clearSubscriptionCaches(Ptr d) {
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    d->auth().clearSubscriptionCache();
}

QCoro::Task<std::optional<json>> AuthNotifier::State::fetchSubscription(Ptr d, bool forceRefresh) {
    const qint64 now = d->clock().nowMs();
    // The copy is used only while it is younger than subscriptionCacheMs. A forced call passes it
    // by without clearing it, so it remains for later calls if the request brings nothing.
    if (!forceRefresh && d->subscriptionCache && d->subscriptionCacheAtMs &&
        now - *d->subscriptionCacheAtMs < AuthService::subscriptionCacheMs) {
        log(QStringLiteral("[AUTH] 📊 使用内存缓存的订阅信息（") +
            QString::number((now - *d->subscriptionCacheAtMs) / 1000) + QStringLiteral("秒前获取）"));
        // A copy: the task's promise moves from what it is given.
        std::optional<json> cached = d->subscriptionCache;
        co_return cached;
    }
    log(QStringLiteral("[AUTH] 🌐 从API获取订阅信息..."));
    std::optional<json> info = co_await d->auth().fetchSubscription();
    // A missing record is not stored, so a failure is not handed out from memory on the next call.
    if (!info || d->disposed)
        co_return info;
    json completed = co_await completeResetPrice(d, std::move(*info));
    d->subscriptionCache = completed;
    // The clock is read again, as the requests took time; the age counts from when the completed
    // record was stored.
    d->subscriptionCacheAtMs = d->clock().nowMs();
    co_return completed;
}

// Adds plan.reset_price from the plan list when the subscription lacks it. The price is an extra:
// on an error, an unknown plan or no plan list, the record comes back as it was. Changes go into a
// copy, so info is still whole for the final return after an exception.
QCoro::Task<json> AuthNotifier::State::completeResetPrice(Ptr d, json info) {
    try {
        const json plan = info.value("plan", json());
        if (!plan.is_null() && !plan.is_object())
            throw std::runtime_error("plan is not an object");
        // The top-level plan_id wins, then the plan's own id, then 0. A record with no plan_id and
        // a plan whose id is 7 gives 7; one with neither gives 0, which is turned away below.
        json idValue = info.contains("plan_id") && !info["plan_id"].is_null()
                           ? info["plan_id"]
                           : (plan.is_object() ? plan.value("id", json(0)) : json(0));
        // An id sent as text, such as "7", is not converted; the exception ends in the catch below
        // and the record is returned unchanged.
        if (!idValue.is_number_integer())
            throw std::runtime_error("plan_id is not an integer");
        const qint64 planId = idValue.get<qint64>();
        // A price of 0 counts as present; only a missing or null one is looked up.
        if (plan.is_object() && plan.contains("reset_price") && !plan["reset_price"].is_null()) {
            log(QStringLiteral("[AUTH] ℹ️ 订阅信息已包含 reset_price: ") +
                jsonText(plan["reset_price"]));
            co_return info;
        }
        if (planId < 1) {
            log(QStringLiteral("[AUTH] ⚠️ 无效的 plan_id: ") + QString::number(planId) +
                QStringLiteral("，无法补充 reset_price"));
            co_return info;
        }
        if (!d->o.fetchPlans)
            co_return info;
        log(QStringLiteral("[AUTH] 🔍 订阅信息中缺少 reset_price，从套餐列表获取..."));
        const PanelResult<PlanList> plans = co_await d->o.fetchPlans();
        if (!plans || plans->plans.isEmpty()) {
            log(QStringLiteral("[AUTH] ⚠️ 获取套餐列表失败或为空"));
            co_return info;
        }
        if (const PlanInfo *found = plans->plan(planId)) {
            // A listed plan may have no reset price. The null is then written into the record,
            // which a later call would treat as missing again.
            const json price = found->resetPrice ? json(*found->resetPrice) : json();
            log(QStringLiteral("[AUTH] ✅ 从套餐列表找到 plan_id=") + QString::number(planId) +
                QStringLiteral(" 的 reset_price: ") + jsonText(price));
            json copy = info;
            // An existing plan keeps its other fields. Without one, a small plan holding just the
            // id and the price is made.
            if (plan.is_object()) {
                json newPlan = plan;
                newPlan["reset_price"] = price;
                copy["plan"] = newPlan;
            } else {
                copy["plan"] = json{{"id", planId}, {"reset_price", price}};
            }
            co_return copy;
        }
        log(QStringLiteral("[AUTH] ⚠️ 在套餐列表中未找到 plan_id=") + QString::number(planId));
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 补充 reset_price 时出错: ") + failureText(e));
    }
    co_return info;
}

// ---- token events ----

QCoro::Task<> AuthNotifier::State::onTokenRefreshed(Ptr d) {
    log(QStringLiteral("[AUTH-PROVIDER] ✅ 收到 Token 刷新事件，重新获取用户数据..."));
    if (!d->signedIn())
        co_return;
    log(QStringLiteral("[AUTH-PROVIDER] 🔄 重登成功，刷新用户数据..."));
    // Both records are asked for with force, so that nothing cached before the token changed is
    // used. They are fetched one after the other.
    const std::optional<json> user = co_await d->auth().fetchUserInfo(true);
    if (d->disposed)
        co_return;
    const std::optional<json> subscription = co_await fetchSubscription(d, true);
    if (d->disposed)
        co_return;
    // A record that did not come keeps the old one; the status is none until a
    // fresh record says otherwise.
    d->change({.userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = d->statusOf(subscription)});
    log(QStringLiteral("[AUTH-PROVIDER] ✅ 用户数据已刷新"));
}

QCoro::Task<> AuthNotifier::State::onTokenInvalid(Ptr d) {
    log(QStringLiteral("[AUTH-PROVIDER] 🔴 收到 Token 失效强制登出事件"));
    log(QStringLiteral("[AUTH-PROVIDER] 🔴 执行 Token 失效登出..."));
    // The state and the guard go at once; the clean-up follows.
    ++d->signOuts;
    // This and the reset of the state run before the first wait, so a request that resumes later
    // finds the raised sign-out count and the signed-out state together.
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    d->importInProgress = false;
    d->set(AuthState::initial());
    log(QStringLiteral("[AUTH-PROVIDER] ✅ 状态已重置，UI 将自动跳转到登录页"));
    // A failure to clear the account caches is swallowed, so that the stored records below are
    // still removed.
    try {
        if (d->o.app.clearAccountCaches)
            co_await d->o.app.clearAccountCaches();
    } catch (const std::exception &) {
    }
    if (d->disposed)
        co_return;
    // If the stored records stayed, loadCachedData() would show the user as signed in at the next
    // start until the token check corrected it.
    if (PreferencesStore *prefs = d->prefs())
        prefs->remove(cachedUserInfoKey);
    if (d->secrets().remove) {
        co_await d->secrets().remove(cachedSubscriptionInfoKey);
        if (d->disposed)
            co_return;
        co_await d->secrets().remove(AuthService::cachedSubscribeUrlKey);
    }
}

// ---- login and registration ----

QCoro::Task<bool> AuthNotifier::State::login(Ptr d, QString email, QString password) {
    // Ends before the panel is asked and before isLoading is set, so an offline attempt fails at
    // once.
    if (d->offline()) {
        d->change({.isLoading = false,
                   .errorMessage = appMessages().loginOffline(),
                   .errorDetails = json{{"tech_details", "NetworkStatus: offline"}},
                   .errorTime = d->clock().nowMs()});
        co_return false;
    }
    d->change({.isLoading = true, .clearError = true});
    const AuthResult result = co_await d->auth().loginWithFallback(email, password);
    if (d->disposed)
        co_return result.success;
    if (!result.success) {
        d->change({.isLoading = false,
                   .errorMessage = result.message,
                   .errorDetails = result.data,
                   .errorTime = d->clock().nowMs()});
        co_return false;
    }
    // Must come before the requests: fetchSubscription() is called without force below and would
    // otherwise answer from a copy left by an earlier sign-in.
    clearSubscriptionCaches(d);
    // Both records at once, each within 10 s; one that does not come is absent.
    auto userTask = waitAtMost(d->auth().fetchUserInfo(false), d->clock(), recordLimit);
    // A task starts when it is created, so both requests are under way before either is awaited,
    // and the wait is bounded by one limit instead of two.
    auto subscriptionTask = waitAtMost(fetchSubscription(d, false), d->clock(), recordLimit);
    std::optional<json> user;
    std::optional<json> subscription;
    try {
        std::optional<std::optional<json>> u = co_await std::move(userTask);
        if (!u)
            log(QStringLiteral("[AUTH] ⚠️ 获取用户信息超时"));
        std::optional<std::optional<json>> s = co_await std::move(subscriptionTask);
        if (!s)
            log(QStringLiteral("[AUTH] ⚠️ 获取订阅信息超时"));
        user = u ? *u : std::nullopt;
        subscription = s ? *s : std::nullopt;
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ⚠️ 获取用户/订阅信息失败: ") + failureText(e));
        // An exception from either request leaves both records absent. The sign-in itself still
        // stands, and the missing subscription is retried at the end.
        user.reset();
        subscription.reset();
    }
    if (d->disposed)
        co_return true;
    const SubscriptionStatus status = d->statusOf(subscription);
    d->change({.isLoading = false,
               .isLoggedIn = true,
               .userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = status});
    co_await saveCachedData(d);
    if (d->disposed)
        co_return true;
    if (status == SubscriptionStatus::active) {
        log(QStringLiteral("[AUTH] 登录成功，用户有有效订阅，立即开始导入订阅配置..."));
        SubscriptionImport::importAfterLogin(d);
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 登录成功，但用户暂无有效订阅（") +
            subscriptionStatusName(status) + QStringLiteral("），跳过订阅导入"));
        // Nothing is imported on this path, but the completion event is still sent, as a failure,
        // so listeners waiting for the import after a login get an answer.
        d->change({.isImporting = false});
        d->bus().emitImportCompleted(false);
    }
    // The retry runs in the background and waits 3 s before its first request, so login() returns
    // without it. It also asks for the user record if that is missing.
    if (!subscription) {
        log(QStringLiteral("[AUTH] ⚠️ 订阅信息获取失败，启动指数退避重试..."));
        retryWithBackoff(d, 0);
    }
    co_return true;
}

QCoro::Task<bool> AuthNotifier::State::registerAccount(Ptr d, QString email, QString password,
                                                       QString emailCode, QString inviteCode) {
    d->change({.isLoading = true, .clearError = true});
    const AuthResult made = co_await d->auth().registerAccount(email, password, emailCode, inviteCode);
    if (d->disposed)
        co_return made.success;
    if (!made.success) {
        d->change({.isLoading = false, .errorMessage = made.message});
        co_return false;
    }
    log(QStringLiteral("[AUTH] 注册成功，开始自动登录..."));
    const AuthResult login = co_await d->auth().loginWithFallback(email, password);
    if (d->disposed)
        co_return true;
    // The result tells whether the account was made, so it is true even when the sign-in that
    // follows fails; only the message reports that failure.
    if (!login.success) {
        log(QStringLiteral("[AUTH] 自动登录失败: ") + login.message);
        d->change({.isLoading = false, .errorMessage = appMessages().registeredLoginFailed()});
        co_return true;
    }
    log(QStringLiteral("[AUTH] 自动登录成功，获取用户信息..."));
    // As in login(), old copies must go before the unforced request for the subscription.
    clearSubscriptionCaches(d);
    const std::optional<json> user = co_await d->auth().fetchUserInfo(false);
    if (d->disposed)
        co_return true;
    const std::optional<json> subscription = co_await fetchSubscription(d, false);
    if (d->disposed)
        co_return true;
    const SubscriptionStatus status = d->statusOf(subscription);
    // errorMessage carries the success notice here, so a message in the state does not by itself
    // mean a failure.
    d->change({.isLoading = false,
               .isLoggedIn = true,
               .userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = status,
               .errorMessage = appMessages().registerSucceeded()});
    co_await saveCachedData(d);
    if (d->disposed)
        co_return true;
    if (status == SubscriptionStatus::active) {
        log(QStringLiteral("[AUTH] 用户有有效订阅，延迟导入订阅配置..."));
        // Not awaited, so registration reports success at once. The step checks the sign-in again
        // because the user may have signed out during the 3 s.
        delayed(d, milliseconds(3000), [](Ptr s) {
            if (!s->signedIn())
                return;
            log(QStringLiteral("[AUTH] 注册后自动导入订阅配置..."));
            SubscriptionImport::autoImportSubscription(s);
        });
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 用户暂无有效订阅（") + subscriptionStatusName(status) +
            QStringLiteral("），跳过订阅导入"));
        log(QStringLiteral("[AUTH] 💡 用户可以在购买套餐后手动导入订阅"));
    }
    co_return true;
}

QCoro::Task<> AuthNotifier::State::logout(Ptr d) {
    log(QStringLiteral("[AUTH] 🔓 开始退出登录..."));
    // The count is raised before the first wait, so requests already under way drop their records;
    // signingOut turns away refreshes that start while the sign-out is running.
    ++d->signOuts;
    d->signingOut = true;
    co_await d->auth().logout();
    if (d->disposed)
        co_return;

    // Awaited into a local: GCC 12 ends a task awaited inside a condition
    // before it has finished (the sign-out then crashed).
    const bool cleaned = co_await SignOutCleanup::run(d);
    if (d->disposed)
        co_return;
    // Cleared before the result is looked at, or a clean-up that returned false would block
    // refreshUserData() from then on.
    d->signingOut = false;
    if (!cleaned)
        co_return;
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    // The state is reset only after the clean-up, the reverse of onTokenInvalid(), which resets
    // first. When the clean-up returns false, this point is not reached.
    d->set(AuthState::initial());
    d->importInProgress = false;
    log(QStringLiteral("[AUTH] 🎉 退出登录完成"));
}

} // namespace kerravo
