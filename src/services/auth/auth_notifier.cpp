#include "services/auth/auth_notifier.h"
#include "models/json_values.h"

#include "runtime/event_bus.h"
#include "runtime/redact.h"
#include "services/panel/network_service.h"
#include "state/preferences_store.h"
#include "state/profiles/limited_wait.h"
#include "state/profiles/profile_error.h"

#include <QDebug>
#include <QUrl>

#include <exception>
#include <map>

namespace kerravo {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

void log(const QString &line) {
    qDebug().noquote() << line;
}

QString field(const std::optional<json> &record, const char *key) {
    if (!record || !record->is_object() || !record->contains(key))
        return QStringLiteral("null");
    return jsonText((*record)[key]);
}

QString planName(const std::optional<json> &record) {
    if (!record || !record->is_object())
        return QStringLiteral("null");
    const auto plan = record->find("plan");
    if (plan == record->end() || !plan->is_object() || !plan->contains("name"))
        return QStringLiteral("null");
    return jsonText((*plan)["name"]);
}

// A subscribe URL in a log line: scheme, host and port only (its path and
// query carry the subscription token).
QString urlOrigin(const QString &url) {
    const QUrl parsed(url);
    QString origin = parsed.scheme() + QStringLiteral("://") + parsed.host();
    if (parsed.port() != -1)
        origin += QLatin1Char(':') + QString::number(parsed.port());
    return origin;
}

QString failureText(const std::exception &e) {
    return redactSecrets(QString::fromUtf8(e.what()));
}

constexpr int coreWaitChecks = 30;
constexpr milliseconds coreWaitPause{500};
constexpr milliseconds recordLimit{10'000};
constexpr milliseconds urlLimit{20'000};
constexpr milliseconds sameUrlRefetchLimit{15'000};
constexpr milliseconds autoImportLimit{60'000};
constexpr milliseconds loginImportLimit{45'000};
constexpr milliseconds stopProxyLimit{8'000};
constexpr milliseconds profileCleanupLimit{3'000};
constexpr std::chrono::seconds importInterval{300};
constexpr int maxRetries = 5;

} // namespace

struct AuthNotifier::State {
    Options o;
    AuthState current = AuthState::initial();
    std::shared_ptr<std::map<quint64, AuthNotifier::Listener>> listeners =
        std::make_shared<std::map<quint64, AuthNotifier::Listener>>();
    quint64 nextListener = 1;
    bool disposed = false;
    Subscription tokenInvalidSubscription;
    Subscription tokenRefreshedSubscription;
    std::optional<json> subscriptionCache;
    std::optional<qint64> subscriptionCacheAtMs;
    bool importInProgress = false;
    // Counts the sign-outs (forced or asked for): a check that began before
    // one must not sign the user in again with what it found.
    quint64 signOuts = 0;

    using Ptr = std::shared_ptr<State>;

    AuthService &auth() const { return *o.auth; }
    Clock &clock() const { return o.clock ? *o.clock : o.auth->clock(); }
    EventBus &bus() const { return o.bus ? *o.bus : EventBus::instance(); }
    PreferencesStore *prefs() const { return o.preferences ? o.preferences : o.auth->preferences(); }
    const SecretAccess &secrets() const { return o.auth->secrets(); }

    const AuthState &state() const { return current; }
    void set(AuthState s) {
        current = std::move(s);
        // A copy: a listener may stop listening (or another start) meanwhile.
        const auto snapshot = *listeners;
        for (const auto &[id, listener] : snapshot)
            if (listeners->count(id))
                listener(current);
    }
    void change(const AuthStateChange &c) { set(state().copyWith(c)); }
    bool signedIn() const { return !disposed && state().isLoggedIn; }

    bool offline() const { return o.isOffline ? o.isOffline() : NetworkService::instance().isOffline(); }
    QStringList profileIds() const { return o.app.profileIds ? o.app.profileIds() : QStringList(); }
    bool coreReady() const { return o.app.coreReady ? o.app.coreReady() : true; }
    int groupCount() const { return o.app.groupCount ? o.app.groupCount() : 0; }
    SubscriptionStatus statusOf(const std::optional<json> &info) const {
        return subscriptionStatusOf(info, clock().nowMs());
    }
    void emitImported(bool success) { bus().emitImportCompleted(success); }

    // Every operation lives here and holds the state while it runs; after
    // each wait it checks `disposed` (and the sign-in where it matters).
    static QCoro::Task<> delayed(Ptr d, milliseconds delay, std::function<void(Ptr)> step);
    static QCoro::Task<> initialize(Ptr d);
    static QCoro::Task<> loadCachedData(Ptr d);
    static QCoro::Task<> saveCachedData(Ptr d);
    static QCoro::Task<> checkLoginStatus(Ptr d);
    static QCoro::Task<bool> waitForCore(Ptr d, bool *stopped, bool needSignedIn);
    static QCoro::Task<> importWhenCoreReady(Ptr d);
    static QCoro::Task<> importWhenProfilesEmpty(Ptr d);
    static QCoro::Task<> retryWithBackoff(Ptr d, int retryCount);
    static QCoro::Task<bool> refreshUserData(Ptr d);
    static QCoro::Task<> onBecameActive(Ptr d);
    static void clearSubscriptionCaches(Ptr d);
    static QCoro::Task<std::optional<json>> fetchSubscription(Ptr d, bool forceRefresh);
    static QCoro::Task<json> completeResetPrice(Ptr d, json info);
    static QCoro::Task<> onTokenRefreshed(Ptr d);
    static QCoro::Task<> onTokenInvalid(Ptr d);
    static QCoro::Task<bool> login(Ptr d, QString email, QString password);
    static QCoro::Task<bool> registerAccount(Ptr d, QString email, QString password, QString emailCode,
                                             QString inviteCode);
    static QCoro::Task<> importAfterLogin(Ptr d);
    static QCoro::Task<> autoImportSubscription(Ptr d);
    static QCoro::Task<> checkGroups(Ptr d, bool afterLogin);
    // One attempt's import of a subscription address; see its definition.
    struct ImportStep {
        milliseconds limit;
        QString timeoutError;
        QString verifyProgress; // empty: no progress text
        QString emptyLog;
        bool afterLogin = false;
    };
    static QCoro::Task<bool> importProfile(Ptr d, QString url, int attempt, ImportStep step);
    static QCoro::Task<> logout(Ptr d);
    static QCoro::Task<> deleteProfileFiles(Ptr d, QStringList ids);
};

namespace {

QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

} // namespace

AuthNotifier::AuthNotifier(Options options) : d_(std::make_shared<State>()) {
    d_->o = std::move(options);
    std::weak_ptr<State> weak = d_;
    d_->tokenInvalidSubscription = d_->bus().tokenInvalidStream().listen([weak] {
        if (State::Ptr d = weak.lock(); d && !d->disposed)
            State::onTokenInvalid(d);
    });
    d_->tokenRefreshedSubscription = d_->bus().tokenRefreshedStream().listen([weak] {
        if (State::Ptr d = weak.lock(); d && !d->disposed)
            State::onTokenRefreshed(d);
    });
    if (d_->o.initializeOnCreation)
        State::initialize(d_);
}

AuthNotifier::~AuthNotifier() {
    d_->disposed = true;
    d_->tokenInvalidSubscription.cancel();
    d_->listeners->clear();
    d_->tokenRefreshedSubscription.cancel();
}

Subscription AuthNotifier::listen(Listener listener, bool fireImmediately) {
    const quint64 id = d_->nextListener++;
    (*d_->listeners)[id] = listener;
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
    return State::importAfterLogin(d_);
}
QCoro::Task<> AuthNotifier::autoImportSubscription() {
    return State::autoImportSubscription(d_);
}
void AuthNotifier::storeActivatedRecords(std::optional<json> user, std::optional<json> subscription,
                                         SubscriptionStatus status) {
    if (!d_->signedIn())
        return;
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

QCoro::Task<> AuthNotifier::State::delayed(Ptr d, milliseconds delay, std::function<void(Ptr)> step) {
    co_await d->clock().sleep(delay);
    if (!d->disposed)
        step(d);
}

// ---- start-up ----

QCoro::Task<> AuthNotifier::State::initialize(Ptr d) {
    co_await loadCachedData(d);
    if (d->disposed)
        co_return;
    co_await checkLoginStatus(d);
    if (!d->signedIn())
        co_return;
    delayed(d, milliseconds(500), [](Ptr s) {
        if (!s->signedIn())
            return;
        log(QStringLiteral("[AUTH] 后台刷新用户数据..."));
        refreshUserData(s);
    });
    delayed(d, milliseconds(8000), [](Ptr s) {
        if (!s->signedIn() || !s->profileIds().isEmpty())
            return;
        log(QStringLiteral("[AUTH] ⚠️ 安全网触发：已登录但 profiles "
                           "为空（8秒后仍未恢复），强制导入..."));
        autoImportSubscription(s);
    });
}

QCoro::Task<> AuthNotifier::State::loadCachedData(Ptr d) {
    try {
        PreferencesStore *prefs = d->prefs();
        const std::optional<QString> user = prefs ? prefs->getString(cachedUserInfoKey) : std::nullopt;
        std::optional<QString> subscription;
        if (d->secrets().read)
            subscription = co_await d->secrets().read(cachedSubscriptionInfoKey);
        if (d->disposed || !user || !subscription)
            co_return;
        const json userInfo = json::parse(user->toStdString());
        const json subscriptionInfo = json::parse(subscription->toStdString());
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
    const QString user = QString::fromStdString(s.userInfo->dump());
    const QString subscription = QString::fromStdString(s.subscriptionInfo->dump());
    bool ok = d->prefs() && d->prefs()->setString(cachedUserInfoKey, user);
    if (ok && d->secrets().write)
        ok = co_await d->secrets().write(cachedSubscriptionInfoKey, subscription);
    log(ok ? QStringLiteral("[AUTH] 用户数据已缓存") : QStringLiteral("[AUTH] 缓存用户数据失败: 写入失败"));
}

QCoro::Task<> AuthNotifier::State::checkLoginStatus(Ptr d) {
    log(QStringLiteral("[AUTH] === 开始检查登录状态 ==="));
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
    d->change({.isLoading = false,
               .isLoggedIn = hasToken,
               .userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = status});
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
    if (d->disposed || (needSignedIn && !d->state().isLoggedIn))
        *stopped = true;
    co_return d->coreReady();
}

QCoro::Task<> AuthNotifier::State::importWhenCoreReady(Ptr d) {
    bool stopped = false;
    const bool ready = co_await waitForCore(d, &stopped, true);
    if (stopped || !d->signedIn())
        co_return;
    log(QStringLiteral("[AUTH] 核心") + (ready ? QStringLiteral("已就绪") : QStringLiteral("等待超时")) +
        QStringLiteral("，开始导入订阅配置..."));
    autoImportSubscription(d);
}

QCoro::Task<> AuthNotifier::State::importWhenProfilesEmpty(Ptr d) {
    bool stopped = false;
    co_await waitForCore(d, &stopped, true);
    if (stopped || !d->signedIn() || !d->profileIds().isEmpty())
        co_return;
    log(QStringLiteral("[AUTH] ⚠️ 核心就绪但 profiles 仍为空，强制导入..."));
    autoImportSubscription(d);
}

QCoro::Task<> AuthNotifier::State::retryWithBackoff(Ptr d, int retryCount) {
    if (!d->signedIn() || (d->state().userInfo && d->state().subscriptionInfo))
        co_return;
    if (retryCount >= maxRetries) {
        log(QStringLiteral("[AUTH] ⚠️ 重试") + QString::number(retryCount) +
            QStringLiteral("次仍失败，停止重试"));
        co_return;
    }
    const qint64 delayS = 3LL << retryCount;
    log(QStringLiteral("[AUTH] 🔄 第") + QString::number(retryCount + 1) + QStringLiteral("次重试，") +
        QString::number(delayS) + QStringLiteral("秒后执行..."));
    co_await d->clock().sleep(seconds(delayS));
    if (!d->signedIn())
        co_return;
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
        retryWithBackoff(d, retryCount + 1);
        co_return;
    }
    log(QStringLiteral("[AUTH] ✅ 重试成功，用户和订阅信息已加载"));
    if (status == SubscriptionStatus::active)
        autoImportSubscription(d);
}

QCoro::Task<bool> AuthNotifier::State::refreshUserData(Ptr d) {
    if (!d->signedIn())
        co_return false;
    if (d->offline()) {
        log(QStringLiteral("[AUTH] 网络离线，跳过刷新"));
        co_return false;
    }
    log(QStringLiteral("[AUTH] 开始刷新用户数据..."));
    const SubscriptionStatus oldStatus = d->state().subscriptionStatus;
    clearSubscriptionCaches(d);
    try {
        auto userTask = waitAtMost(d->auth().fetchUserInfo(true), d->clock(), recordLimit);
        std::optional<std::optional<json>> user = co_await std::move(userTask);
        if (d->disposed)
            co_return false;
        if (!user)
            log(QStringLiteral("[AUTH] 获取用户信息超时"));
        auto subscriptionTask = waitAtMost(fetchSubscription(d, true), d->clock(), recordLimit);
        std::optional<std::optional<json>> subscription = co_await std::move(subscriptionTask);
        if (d->disposed)
            co_return false;
        if (!subscription)
            log(QStringLiteral("[AUTH] 获取订阅信息超时"));
        const std::optional<json> newUser = user ? *user : std::nullopt;
        const std::optional<json> newSubscription = subscription ? *subscription : std::nullopt;
        // A record that did not come keeps the old one, and the old status
        // with it: record and status always describe the same plan.
        const bool keepOld = !newSubscription && d->state().subscriptionInfo;
        const SubscriptionStatus newStatus = keepOld ? oldStatus : d->statusOf(newSubscription);
        d->change({.userInfo = newUser,
                   .subscriptionInfo = newSubscription,
                   .subscriptionStatus = newStatus,
                   .replaceSubscriptionInfo = !keepOld});
        saveCachedData(d);
        log(QStringLiteral("[AUTH] 数据刷新完成 - 用户: ") + field(d->state().userInfo, "email") +
            QStringLiteral(", 套餐: ") + planName(d->state().subscriptionInfo));
        log(QStringLiteral("[AUTH] 订阅状态变化: ") + subscriptionStatusText(oldStatus) +
            QStringLiteral(" → ") + subscriptionStatusText(newStatus));
        if (oldStatus != SubscriptionStatus::active && newStatus == SubscriptionStatus::active) {
            log(QStringLiteral("[AUTH] 🎉 检测到订阅状态变为有效！"));
            log(QStringLiteral("[AUTH] 💡 自动导入订阅配置..."));
            delayed(d, milliseconds(3000), [](Ptr s) { onBecameActive(s); });
        }
        co_return newUser.has_value() || newSubscription.has_value();
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] 刷新数据失败: ") + failureText(e));
    }
    co_return false;
}

QCoro::Task<> AuthNotifier::State::onBecameActive(Ptr d) {
    if (!d->signedIn() || d->state().subscriptionStatus != SubscriptionStatus::active)
        co_return;
    log(QStringLiteral("[AUTH] 开始自动导入新购买的订阅..."));
    co_await autoImportSubscription(d);
}

void AuthNotifier::State::clearSubscriptionCaches(Ptr d) {
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    d->auth().clearSubscriptionCache();
}

QCoro::Task<std::optional<json>> AuthNotifier::State::fetchSubscription(Ptr d, bool forceRefresh) {
    const qint64 now = d->clock().nowMs();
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
    if (!info || d->disposed)
        co_return info;
    json completed = co_await completeResetPrice(d, std::move(*info));
    d->subscriptionCache = completed;
    d->subscriptionCacheAtMs = d->clock().nowMs();
    co_return completed;
}

QCoro::Task<json> AuthNotifier::State::completeResetPrice(Ptr d, json info) {
    try {
        const json plan = info.value("plan", json());
        if (!plan.is_null() && !plan.is_object())
            throw std::runtime_error("plan is not an object");
        json idValue = info.contains("plan_id") && !info["plan_id"].is_null()
                           ? info["plan_id"]
                           : (plan.is_object() ? plan.value("id", json(0)) : json(0));
        if (!idValue.is_number_integer())
            throw std::runtime_error("plan_id is not an integer");
        const qint64 planId = idValue.get<qint64>();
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
        const std::optional<json> plans = co_await d->o.fetchPlans();
        if (!plans || !plans->is_array() || plans->empty()) {
            log(QStringLiteral("[AUTH] ⚠️ 获取套餐列表失败或为空"));
            co_return info;
        }
        for (const json &entry : *plans) {
            if (!entry.is_object() || !entry.contains("id") || entry["id"] != json(planId))
                continue;
            json price = entry.value("reset_price", json());
            if (price.is_null() && entry.contains("prices") && entry["prices"].is_object())
                price = entry["prices"].value("reset_traffic", json());
            log(QStringLiteral("[AUTH] ✅ 从套餐列表找到 plan_id=") + QString::number(planId) +
                QStringLiteral(" 的 reset_price: ") + jsonText(price));
            json copy = info;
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
    const std::optional<json> user = co_await d->auth().fetchUserInfo(true);
    if (d->disposed)
        co_return;
    const std::optional<json> subscription = co_await fetchSubscription(d, true);
    if (d->disposed)
        co_return;
    if (!subscription && d->state().subscriptionInfo) {
        // The old record stays, and its status with it.
        d->change({.userInfo = user});
    } else {
        d->change({.userInfo = user,
                   .subscriptionInfo = subscription,
                   .subscriptionStatus = d->statusOf(subscription)});
    }
    log(QStringLiteral("[AUTH-PROVIDER] ✅ 用户数据已刷新"));
}

QCoro::Task<> AuthNotifier::State::onTokenInvalid(Ptr d) {
    log(QStringLiteral("[AUTH-PROVIDER] 🔴 收到 Token 失效强制登出事件"));
    log(QStringLiteral("[AUTH-PROVIDER] 🔴 执行 Token 失效登出..."));
    // The state and the guard go at once; the clean-up follows.
    ++d->signOuts;
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    d->importInProgress = false;
    d->set(AuthState::initial());
    log(QStringLiteral("[AUTH-PROVIDER] ✅ 状态已重置，UI 将自动跳转到登录页"));
    try {
        if (d->o.app.clearAccountCaches)
            co_await d->o.app.clearAccountCaches();
    } catch (const std::exception &) {
    }
    if (d->disposed)
        co_return;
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
    if (d->offline()) {
        d->change({.isLoading = false,
                   .errorMessage = QStringLiteral("无网络连接，请检查网络后重试"),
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
    clearSubscriptionCaches(d);
    // Both records at once, each within 10 s; one that does not come is absent.
    auto userTask = waitAtMost(d->auth().fetchUserInfo(false), d->clock(), recordLimit);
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
        importAfterLogin(d);
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 登录成功，但用户暂无有效订阅（") +
            subscriptionStatusName(status) + QStringLiteral("），跳过订阅导入"));
        d->change({.isImporting = false});
        d->bus().emitImportCompleted(false);
    }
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
    if (!login.success) {
        log(QStringLiteral("[AUTH] 自动登录失败: ") + login.message);
        d->change(
            {.isLoading = false, .errorMessage = QStringLiteral("注册成功，但自动登录失败，请手动登录")});
        co_return true;
    }
    log(QStringLiteral("[AUTH] 自动登录成功，获取用户信息..."));
    clearSubscriptionCaches(d);
    const std::optional<json> user = co_await d->auth().fetchUserInfo(false);
    if (d->disposed)
        co_return true;
    const std::optional<json> subscription = co_await fetchSubscription(d, false);
    if (d->disposed)
        co_return true;
    const SubscriptionStatus status = d->statusOf(subscription);
    d->change({.isLoading = false,
               .isLoggedIn = true,
               .userInfo = user,
               .subscriptionInfo = subscription,
               .subscriptionStatus = status,
               .errorMessage = QStringLiteral("注册成功")});
    co_await saveCachedData(d);
    if (d->disposed)
        co_return true;
    if (status == SubscriptionStatus::active) {
        log(QStringLiteral("[AUTH] 用户有有效订阅，延迟导入订阅配置..."));
        delayed(d, milliseconds(3000), [](Ptr s) {
            if (!s->signedIn())
                return;
            log(QStringLiteral("[AUTH] 注册后自动导入订阅配置..."));
            autoImportSubscription(s);
        });
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 用户暂无有效订阅（") + subscriptionStatusName(status) +
            QStringLiteral("），跳过订阅导入"));
        log(QStringLiteral("[AUTH] 💡 用户可以在购买套餐后手动导入订阅"));
    }
    co_return true;
}

// ---- imports ----

// After a profile was added: groups from the core, or up to three silent
// re-applies 2, 4 and 6 s apart. Empty groups never fail the import.
QCoro::Task<> AuthNotifier::State::checkGroups(Ptr d, bool afterLogin) {
    const int count = d->groupCount();
    if (count > 0) {
        log(afterLogin ? QStringLiteral("[AUTH] ✅ 订阅导入后节点验证通过（%1 个分组）").arg(count)
                       : QStringLiteral("[AUTH] ✅ 节点验证通过（%1 个分组）").arg(count));
        co_return;
    }
    if (afterLogin) {
        log(QStringLiteral("[AUTH] ⚠️ 订阅导入后节点列表为空，重试加载配置..."));
        d->change({.importMessage = QStringLiteral("正在重新加载节点...")});
    } else {
        log(QStringLiteral("[AUTH] ⚠️ 启动时订阅导入后节点为空，重试加载..."));
    }
    for (int k = 1; k <= 3; ++k) {
        co_await d->clock().sleep(seconds(2 * k));
        if (d->disposed)
            co_return;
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
    if (afterLogin)
        log(QStringLiteral(
            "[AUTH] ⚠️ 所有重试后节点仍为空，但 profile 已添加，标记部分成功"));
}

namespace {

QCoro::Task<std::optional<QString>> urlWithin(AuthService &auth, Clock &clock, milliseconds limit,
                                              bool *expired) {
    auto urlTask = waitAtMost(auth.getSubscribeUrl(), clock, limit);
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
QCoro::Task<bool> AuthNotifier::State::importProfile(Ptr d, QString url, int attempt, ImportStep step) {
    if (!d->o.app.addProfileFromUrl)
        throw ProfileError(QStringLiteral("订阅配置下载失败"));
    auto adding =
        waitAtMost(finished(d->o.app.addProfileFromUrl(url, importInterval, true)), d->clock(), step.limit);
    const std::optional<bool> added = co_await std::move(adding);
    if (d->disposed)
        co_return false;
    if (!added) {
        log(QStringLiteral("[AUTH] ⚠️ 导入订阅超时（尝试 %1）").arg(attempt));
        throw ProfileError(step.timeoutError);
    }
    if (!step.verifyProgress.isEmpty())
        d->change({.importMessage = step.verifyProgress});
    co_await d->clock().sleep(seconds(1));
    if (d->disposed)
        co_return false;
    if (d->profileIds().isEmpty()) {
        log(step.emptyLog);
        throw ProfileError(QStringLiteral("订阅配置导入后 profile 列表为空"));
    }
    co_await checkGroups(d, step.afterLogin);
    co_return !d->disposed;
}

QCoro::Task<> AuthNotifier::State::importAfterLogin(Ptr d) {
    if (d->importInProgress) {
        log(QStringLiteral("[AUTH] 正在导入中，跳过重复调用"));
        co_return;
    }
    d->importInProgress = true;
    const auto progress = [d](const QString &text) { d->change({.importMessage = text}); };
    bool succeeded = false;
    try {
        d->change(
            {.isImporting = true, .importMessage = QStringLiteral("正在初始化..."), .importFailed = false});
        progress(QStringLiteral("正在准备核心组件..."));
        bool stopped = false;
        const bool ready = co_await waitForCore(d, &stopped, false);
        if (d->disposed)
            co_return;
        if (!ready)
            log(QStringLiteral("[AUTH] ⚠️ 核心初始化等待超时(15s)，仍尝试继续导入..."));
        for (int n = 1; n <= 3 && !succeeded; ++n) {
            bool attemptFailed = false;
            progress(n == 1 ? QStringLiteral("正在获取订阅地址...")
                            : QStringLiteral("正在获取备用订阅地址（%1/3）...").arg(n));
            log(QStringLiteral("[AUTH] 正在获取订阅配置URL（尝试 %1/3）...").arg(n));
            try {
                if (n > 1) {
                    co_await d->auth().clearSubscribeUrlCache();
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
                                   .importMessage = QStringLiteral("获取订阅地址失败"),
                                   .importFailed = true});
                    continue;
                }
                progress(n == 1 ? QStringLiteral("正在同步节点数据...")
                                : QStringLiteral("正在重试同步节点（%1/3）...").arg(n));
                log(QStringLiteral("[AUTH] 开始导入订阅（尝试 %1）: ").arg(n) + urlOrigin(*url));
                ImportStep step{.limit = loginImportLimit,
                                .timeoutError = QStringLiteral("导入超时"),
                                .verifyProgress = QStringLiteral("正在验证节点数据..."),
                                .emptyLog = QStringLiteral(
                                    "[AUTH] ❌ 订阅导入后 profiles 仍为空（Profile 可能未成功下载）"),
                                .afterLogin = true};
                if (!co_await importProfile(d, *url, n, std::move(step)))
                    co_return;
                log(QStringLiteral("[AUTH] ✅ 订阅导入成功（尝试 %1）").arg(n));
                d->emitImported(true);
                d->change({.isImporting = false,
                           .importMessage = QStringLiteral("同步完成"),
                           .importFailed = false});
                succeeded = true;
            } catch (const std::exception &e) {
                log(QStringLiteral("[AUTH] ⚠️ 订阅导入失败（尝试 %1/3）: ").arg(n) +
                    failureText(e));
                attemptFailed = true;
            }
            if (attemptFailed && n < 3) {
                progress(QStringLiteral("同步失败，准备重试..."));
                co_await d->clock().sleep(seconds(2 * n));
                if (d->disposed)
                    co_return;
            }
        }
        if (!succeeded) {
            d->emitImported(false);
            d->change({.isImporting = false,
                       .importMessage = QStringLiteral("节点同步失败"),
                       .importFailed = true});
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ⚠️ 订阅导入失败: ") + failureText(e));
        d->emitImported(false);
        d->change(
            {.isImporting = false, .importMessage = QStringLiteral("节点同步失败"), .importFailed = true});
    }
    d->importInProgress = false;
}

QCoro::Task<> AuthNotifier::State::autoImportSubscription(Ptr d) {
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
        const bool ready = co_await waitForCore(d, &stopped, false);
        if (d->disposed)
            co_return;
        log(QStringLiteral("[AUTH] ✅ 核心") +
            (ready ? QStringLiteral("已就绪") : QStringLiteral("等待超时，仍尝试")) +
            QStringLiteral("，开始导入订阅配置"));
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
                previous = url;
                log(QStringLiteral("[AUTH] 使用URL: ") + urlOrigin(*url) +
                    QStringLiteral("（尝试 %1/3）").arg(n));
                ImportStep step{.limit = autoImportLimit,
                                .timeoutError = QStringLiteral("导入订阅超时"),
                                .emptyLog = QStringLiteral("[AUTH] ❌ 启动时订阅导入后 profiles 仍为空"),
                                .afterLogin = false};
                if (!co_await importProfile(d, *url, n, std::move(step)))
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
                break;
            } catch (const std::exception &e) {
                log(QStringLiteral("[AUTH] ⚠️ 导入订阅失败（尝试 %1/3）: ").arg(n) +
                    failureText(e));
                attemptFailed = true;
            }
            if (attemptFailed && n < 3) {
                log(QStringLiteral("[AUTH] 等待%1秒后重试...").arg(2 * n));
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

// ---- logout ----

QCoro::Task<> AuthNotifier::State::logout(Ptr d) {
    log(QStringLiteral("[AUTH] 🔓 开始退出登录..."));
    ++d->signOuts;
    co_await d->auth().logout();
    if (d->disposed)
        co_return;

    try {
        if (d->o.app.clearAccountCaches)
            co_await d->o.app.clearAccountCaches();
        if (d->disposed)
            co_return;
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
    bool removed = true;
    if (PreferencesStore *prefs = d->prefs())
        for (const char *key : keys)
            if (!(removed = prefs->remove(QString::fromLatin1(key))))
                break;
    if (d->secrets().remove)
        for (const QString &key : {cachedSubscriptionInfoKey, AuthService::cachedSubscribeUrlKey,
                                   QStringLiteral("subscribe_url")}) {
            const bool gone = co_await d->secrets().remove(key);
            if (d->disposed)
                co_return;
            removed = gone && removed;
        }
    log(removed ? QStringLiteral("[AUTH] ✅ SharedPreferences缓存已清除")
                : QStringLiteral("[AUTH] ❌ 清除SharedPreferences缓存失败: 写入失败"));

    try {
        if (d->o.app.clearAppConfigCache)
            co_await d->o.app.clearAppConfigCache();
        if (d->disposed)
            co_return;
        log(QStringLiteral("[AUTH] ✅ AppConfigService内存缓存已清除"));
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 清除AppConfigService缓存失败: ") + failureText(e));
    }

    const AuthAppHooks &app = d->o.app;
    if (app.proxyRunning && app.proxyRunning() && app.stopProxy) {
        log(QStringLiteral("[AUTH] 正在停止VPN连接..."));
        try {
            auto stopping = waitAtMost(finished(app.stopProxy()), d->clock(), stopProxyLimit);
            const std::optional<bool> stopped = co_await std::move(stopping);
            if (d->disposed)
                co_return;
            if (!stopped)
                log(QStringLiteral("[AUTH] ⚠️ 停止VPN超时，继续退出流程"));
            log(QStringLiteral("[AUTH] ✅ VPN连接已停止"));
        } catch (const std::exception &e) {
            log(QStringLiteral("[AUTH] ⚠️ 停止VPN失败: ") + failureText(e) +
                QStringLiteral("，继续退出流程"));
        }
    }
    try {
        const QStringList ids = d->profileIds();
        log(QStringLiteral("[AUTH] 当前有 %1 个配置文件需要清除").arg(ids.size()));
        if (app.clearProfiles)
            app.clearProfiles();
        if (app.clearCurrentProfileId)
            app.clearCurrentProfileId();
        log(QStringLiteral("[AUTH] ✅ 配置列表和当前配置ID已清空"));
        try {
            if (app.savePreferences)
                co_await app.savePreferences();
            if (d->disposed)
                co_return;
            log(QStringLiteral("[AUTH] ✅ 已立即持久化清空后的配置"));
        } catch (const std::exception &e) {
            log(QStringLiteral("[AUTH] ⚠️ 立即持久化失败: ") + failureText(e));
        }
        if (!ids.isEmpty())
            deleteProfileFiles(d, ids);
    } catch (const std::exception &e) {
        log(QStringLiteral("[AUTH] ❌ 清除节点配置失败: ") + failureText(e));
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
    d->subscriptionCache.reset();
    d->subscriptionCacheAtMs.reset();
    d->set(AuthState::initial());
    d->importInProgress = false;
    log(QStringLiteral("[AUTH] 🎉 退出登录完成"));
}

QCoro::Task<> AuthNotifier::State::deleteProfileFiles(Ptr d, QStringList ids) {
    for (const QString &id : ids) {
        if (d->disposed || !d->o.app.clearProfileFiles)
            break;
        try {
            auto clearing =
                waitAtMost(finished(d->o.app.clearProfileFiles(id)), d->clock(), profileCleanupLimit);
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
