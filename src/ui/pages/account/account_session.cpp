#include "ui/pages/account/account_session.h"

#include "core/completion.h"
#include "ui/pages/account/account_rules.h"

#include <QDebug>

namespace kerravo {

namespace {

AccountSession *testSession = nullptr;

void logLine(const QString &line) {
    qInfo().noquote() << line;
}

// Runs `fetch` to its end in the background and waits for it at most `limitMs`.
QCoro::Task<std::optional<std::optional<json>>>
waitLimited(Clock &clock, qint64 limitMs, std::function<QCoro::Task<std::optional<json>>()> fetch) {
    auto done = std::make_shared<Completion<std::optional<json>>>();
    [](std::shared_ptr<Completion<std::optional<json>>> done,
       std::function<QCoro::Task<std::optional<json>>()> fetch) -> QCoro::Task<> {
        std::optional<json> value = co_await fetch();
        done->finish(std::move(value));
    }(done, std::move(fetch));
    co_return co_await done->wait(clock, Clock::Duration(limitMs));
}

} // namespace

AccountSession::AccountSession(AccountBackend backend, QObject *parent)
    : QObject(parent), backend_(std::move(backend)) {
    // A backend without a panel (nothing installed) answers every operation
    // with a failure instead of reaching out.
    const auto nothing = [](auto...) -> QCoro::Task<AuthResult> {
        co_return AuthResult{false, QStringLiteral("服务未就绪"), std::nullopt};
    };
    if (!backend_.login)
        backend_.login = nothing;
    if (!backend_.registerAccount)
        backend_.registerAccount = nothing;
    if (!backend_.sendEmailVerify)
        backend_.sendEmailVerify = nothing;
    if (!backend_.resetPassword)
        backend_.resetPassword = nothing;
}

AccountSession::~AccountSession() {
    lifetime_.end();
    if (testSession == this)
        testSession = nullptr;
}

void AccountSession::setApplicationForTest(AccountSession *session) {
    testSession = session;
}

AccountSession *AccountSession::testInstance() {
    return testSession;
}

void AccountSession::endSessionLocally() {
    trafficCache_.reset();
    const quint64 keepSeq = state_.lastResult.seq;
    change([&](SignInState &s) {
        s = SignInState{};
        s.lastResult.seq = keepSeq;
    });
}

void AccountSession::change(const std::function<void(SignInState &)> &edit) {
    const SignInState previous = state_;
    edit(state_);
    if (state_ == previous)
        return;
    if (previous.isLoggedIn != state_.isLoggedIn && backend_.onLoggedInChanged)
        backend_.onLoggedInChanged(state_.isLoggedIn);
    emit stateChanged(previous, state_);
}

OperationResult AccountSession::finish(AccountOperation op, quint64 seq, const AuthResult &result) {
    OperationResult out;
    out.seq = seq;
    out.operation = op;
    out.success = result.success;
    out.message = result.message;
    if (result.data && result.data->is_object() && result.data->contains("tech_details"))
        out.details = json{{"tech_details", (*result.data)["tech_details"]}};
    return out;
}

QCoro::Task<std::optional<json>>
AccountSession::limited(std::function<QCoro::Task<std::optional<json>>()> fetch, QString timeoutLog) {
    if (!fetch)
        co_return std::nullopt;
    const std::optional<std::optional<json>> answer =
        co_await waitLimited(clock(), fetchLimitMs, std::move(fetch));
    if (!answer) {
        logLine(timeoutLog);
        co_return std::nullopt;
    }
    co_return *answer;
}

QCoro::Task<OperationResult> AccountSession::login(QString email, QString password) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    if (backend_.isOffline && backend_.isOffline()) {
        OperationResult offline;
        offline.seq = seq;
        offline.operation = AccountOperation::login;
        offline.message = QStringLiteral("无网络连接，请检查网络后重试");
        offline.details = json{{"tech_details", "NetworkStatus: offline"}};
        change([&](SignInState &s) {
            s.isLoading = false;
            s.lastResult = offline;
        });
        co_return offline;
    }
    change([](SignInState &s) { s.isLoading = true; });
    const AuthResult result = co_await backend_.login(email, password);
    if (!alive)
        co_return finish(AccountOperation::login, seq, result);
    OperationResult out = finish(AccountOperation::login, seq, result);
    if (!result.success) {
        change([&](SignInState &s) {
            s.isLoading = false;
            s.lastResult = out;
        });
        co_return out;
    }
    const std::optional<json> user =
        co_await limited(backend_.fetchUserInfo, QStringLiteral("[AUTH] ⚠️ 获取用户信息超时"));
    if (!alive)
        co_return out;
    const std::optional<json> subscription = co_await limited(
        backend_.fetchSubscription, QStringLiteral("[AUTH] ⚠️ 获取订阅信息超时"));
    if (!alive)
        co_return out;
    const SubscriptionStatus status =
        subscription ? account::subscriptionStatusOf(*subscription, clock().nowMs() / 1000)
                     : SubscriptionStatus::none;
    change([&](SignInState &s) {
        s.isLoggedIn = true;
        s.isLoading = false;
        s.userInfo = user.value_or(json());
        s.subscriptionInfo = subscription.value_or(json());
        s.subscriptionStatus = status;
        s.lastResult = out;
    });
    qInfo().noquote() << QStringLiteral("[AUTH] 登录成功，订阅状态: %1").arg(enumJsonText(status));
    if (backend_.onSignedIn)
        backend_.onSignedIn(status);
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::registerAccount(QString email, QString password,
                                                             QString emailCode, QString inviteCode) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    change([](SignInState &s) { s.isLoading = true; });
    const AuthResult result = co_await backend_.registerAccount(email, password, emailCode, inviteCode);
    OperationResult out = finish(AccountOperation::registerAccount, seq, result);
    if (!alive)
        co_return out;
    if (!result.success) {
        change([&](SignInState &s) {
            s.isLoading = false;
            s.lastResult = out;
        });
        co_return out;
    }
    logLine(QStringLiteral("[AUTH] 注册成功，开始自动登录..."));
    const AuthResult signIn = co_await backend_.login(email, password);
    if (!alive)
        co_return out;
    if (!signIn.success) {
        logLine(QStringLiteral("[AUTH] 自动登录失败: %1").arg(signIn.message));
        out.message = QStringLiteral("注册成功，但自动登录失败，请手动登录");
        change([&](SignInState &s) {
            s.isLoading = false;
            s.lastResult = out;
        });
        co_return out;
    }
    logLine(QStringLiteral("[AUTH] 自动登录成功，获取用户信息..."));
    const std::optional<json> user =
        co_await limited(backend_.fetchUserInfo, QStringLiteral("[AUTH] ⚠️ 获取用户信息超时"));
    if (!alive)
        co_return out;
    const std::optional<json> subscription = co_await limited(
        backend_.fetchSubscription, QStringLiteral("[AUTH] ⚠️ 获取订阅信息超时"));
    if (!alive)
        co_return out;
    const SubscriptionStatus status =
        subscription ? account::subscriptionStatusOf(*subscription, clock().nowMs() / 1000)
                     : SubscriptionStatus::none;
    out.message = QStringLiteral("注册成功");
    change([&](SignInState &s) {
        s.isLoggedIn = true;
        s.isLoading = false;
        s.userInfo = user.value_or(json());
        s.subscriptionInfo = subscription.value_or(json());
        s.subscriptionStatus = status;
        s.lastResult = out;
    });
    if (backend_.onSignedIn)
        backend_.onSignedIn(status);
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::sendEmailCode(QString email) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    change([](SignInState &s) { s.isLoading = true; });
    const AuthResult result = co_await backend_.sendEmailVerify(email);
    OperationResult out = finish(AccountOperation::sendEmailCode, seq, result);
    if (!alive)
        co_return out;
    change([&](SignInState &s) {
        s.isLoading = false;
        s.lastResult = out;
    });
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::resetPassword(QString email, QString emailCode,
                                                           QString password) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    change([](SignInState &s) { s.isLoading = true; });
    const AuthResult result = co_await backend_.resetPassword(email, password, emailCode);
    OperationResult out = finish(AccountOperation::resetPassword, seq, result);
    if (!alive)
        co_return out;
    change([&](SignInState &s) {
        s.isLoading = false;
        s.lastResult = out;
    });
    co_return out;
}

QCoro::Task<AccountSession::RefreshOutcome> AccountSession::refreshUserData() {
    const LifetimeToken alive = lifetime_.token();
    if (!state_.isLoggedIn)
        co_return RefreshOutcome::noSession;
    if (backend_.isOffline && backend_.isOffline()) {
        logLine(QStringLiteral("[AUTH] 网络离线，跳过刷新"));
        co_return RefreshOutcome::offline;
    }
    logLine(QStringLiteral("[AUTH] 开始刷新用户数据..."));
    const std::optional<json> user =
        co_await limited(backend_.fetchUserInfo, QStringLiteral("[AUTH] ⚠️ 获取用户信息超时"));
    if (!alive)
        co_return RefreshOutcome::failed;
    const std::optional<json> subscription = co_await limited(
        backend_.fetchSubscription, QStringLiteral("[AUTH] ⚠️ 获取订阅信息超时"));
    if (!alive || !state_.isLoggedIn)
        co_return RefreshOutcome::failed;
    if (!user && !subscription) {
        logLine(QStringLiteral("[AUTH] 刷新数据失败: 没有得到用户或订阅信息"));
        co_return RefreshOutcome::failed;
    }
    const SubscriptionStatus old = state_.subscriptionStatus;
    change([&](SignInState &s) {
        if (user)
            s.userInfo = *user;
        // A subscription that could not be had keeps the old record and its status.
        if (subscription) {
            s.subscriptionInfo = *subscription;
            s.subscriptionStatus = account::subscriptionStatusOf(*subscription, clock().nowMs() / 1000);
        }
    });
    logLine(QStringLiteral("[AUTH] 订阅状态变化: %1 → %2")
                .arg(enumJsonText(old), enumJsonText(state_.subscriptionStatus)));
    co_return RefreshOutcome::refreshed;
}

QCoro::Task<std::optional<json>> AccountSession::fetchTrafficLog(bool forceRefresh) {
    const LifetimeToken alive = lifetime_.token();
    if (!state_.isLoggedIn || !backend_.fetchTrafficLog)
        co_return std::nullopt;
    const qint64 now = clock().nowMs();
    if (!forceRefresh && trafficCache_ && now - trafficCachedAtMs_ < trafficCacheMs)
        co_return std::optional<json>(trafficCache_);
    std::optional<json> records = co_await backend_.fetchTrafficLog();
    if (!alive)
        co_return records;
    if (records) {
        trafficCache_ = records;
        trafficCachedAtMs_ = clock().nowMs();
        logLine(QStringLiteral("[AUTH] 流量统计数据获取结果: %1 条记录").arg(records->size()));
    }
    co_return records;
}

QCoro::Task<> AccountSession::logout() {
    const LifetimeToken alive = lifetime_.token();
    logLine(QStringLiteral("[AUTH] 🔓 开始退出登录..."));
    if (backend_.logout)
        co_await backend_.logout();
    if (!alive)
        co_return;
    endSessionLocally();
    logLine(QStringLiteral("[AUTH] 🎉 退出登录完成"));
}

} // namespace kerravo
