/*
 * Drives the login page from set-up to the move home. Set-up subscribes to the session and starts
 * two independent coroutines, one filling the form from storage, the other walking the start-up
 * steps until the form may be used or an error waits for a retry. submitTask() is refused until
 * that walk has ended well; it reports its own failures, while a success is followed through
 * onSessionChanged(), which schedules the way home. Code after a wait tests the alive token before
 * using members, except where it works from local copies.
 */
#include "ui/pages/account/login_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/account/account_rules.h"

namespace kerravo {

namespace {

// Stored logins are found again by these exact texts, so changing one loses what was saved under
// it.
const QString savedEmailKey = QStringLiteral("saved_email");
const QString savedPasswordKey = QStringLiteral("saved_password");
const QString rememberMeKey = QStringLiteral("remember_me");

} // namespace

static QCoro::Task<> storeCredentials(AccountServices &services, bool remember, QString email,
                                      QString password);

LoginPageState::LoginPageState(QObject *parent)
    : LoginPageState(AccountPageServices::current().sessionRef(), AccountPageServices::current(),
                     AccountPageServices::current().clockRef(), parent) {}

LoginPageState::LoginPageState(AccountSession &session, AccountServices &services, Clock &clock,
                               QObject *parent)
    : PageState(parent), session_(session), services_(services), clock_(clock) {}

LoginPageState::~LoginPageState() {
    dispose();
    QObject::disconnect(sessionConnection_);
}

void LoginPageState::onSetUp() {
    sessionConnection_ = connect(
        &session_, &AccountSession::stateChanged, this,
        [this](const SignInState &previous, const SignInState &next) { onSessionChanged(previous, next); });
    // Neither loader is awaited: each runs until it suspends, and the two then proceed side by
    // side.
    loadSavedCredentials();
    statusMessage_ = appMessages().loginConnectingServer();
    loadAppSlogan();
    publishChanges();
}

void LoginPageState::onDispose() {
    QObject::disconnect(sessionConnection_);
}

void LoginPageState::setEmail(const QString &text) {
    // The same text written back must not wipe the error, so only a real change goes on.
    if (email_ == text)
        return;
    email_ = text;
    // A field's message goes once the user edits that field: it spoke of
    // the text the submit saw. Messages come back only at a submit.
    emailError_.clear();
    publishChanges();
}

void LoginPageState::setPassword(const QString &text) {
    if (password_ == text)
        return;
    password_ = text;
    passwordError_.clear();
    publishChanges();
}

QString LoginPageState::buttonState() const {
    const SignInState &s = session_.state();
    // Loading outranks syncing when both are set; buttonText() tests in the same order so that
    // text and state agree.
    if (s.isLoading)
        return QStringLiteral("loading");
    if (s.isSyncing)
        return QStringLiteral("syncing");
    return QStringLiteral("ready");
}

QString LoginPageState::buttonText() const {
    const SignInState &s = session_.state();
    if (s.isLoading)
        return appMessages().loginLoggingIn();
    if (s.isSyncing)
        return s.syncMessage.value_or(appMessages().loginSyncing());
    return appMessages().loginButtonText();
}

void LoginPageState::setInitProgress(const QString &status, double progress, bool hasError,
                                     std::optional<QString> errorDetail, bool canRetry) {
    if (closed())
        return;
    // Each call replaces all five values, so a plain step, using the defaults, also clears an
    // earlier error.
    statusMessage_ = status;
    progress_ = progress;
    hasError_ = hasError;
    errorDetail_ = std::move(errorDetail);
    canRetry_ = canRetry;
    publishChanges();
}

void LoginPageState::applySlogan(const QString &slogan) {
    // A rejected slogan leaves the one already shown: if the cache gave one and the panel then
    // answers the default, the cached one stays.
    if (slogan.isEmpty() || slogan == defaultSlogan || closed())
        return;
    slogan_ = slogan;
    publishChanges();
}

QCoro::Task<> LoginPageState::loadAppSlogan() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    log(QStringLiteral("[LOGIN] 开始加载应用标语..."));

    // Steps 1 to 4 read only the local cache.
    setInitProgress(m.loginInitializing(), 0);
    co_await clock_.sleep(Clock::Duration(200));
    if (!stillAlive(alive))
        co_return;
    setInitProgress(m.loginReadingCache(), 0.10);
    std::optional<QString> cached;
    try {
        cached = services_.cachedSlogan();
    } catch (const std::exception &e) {
        log(QStringLiteral("[LOGIN] 加载应用标语失败: %1").arg(QString::fromUtf8(e.what())));
        // A failed read ends the sequence at 0.15 and leaves hasError_ and canRetry_ set, which
        // retryInit() requires.
        setInitProgress(m.loginInitFailed(), 0.15, true, m.loginStorageReadFailed(), true);
        co_return;
    }
    setInitProgress(m.loginCacheReadComplete(), 0.15);
    if (cached && !cached->isEmpty() && *cached != defaultSlogan) {
        applySlogan(*cached);
        log(QStringLiteral("[LOGIN] ✓ 使用缓存的标语: %1").arg(*cached));
    }
    setInitProgress(m.loginCheckingNetwork(), 0.20);
    co_await clock_.sleep(Clock::Duration(100));
    if (!stillAlive(alive))
        co_return;

    // Steps 5 to 13 reach the panel. A given address has no list to fetch
    // and no route to test, so those steps are not claimed.
    const bool fixed = services_.baseUrlFixed();
    // With a fixed address the bar goes from 0.20 straight to 0.60; the steps at 0.25, 0.35 and
    // 0.45 are left out.
    if (!fixed) {
        setInitProgress(m.loginConnectingOSS(), 0.25);
        setInitProgress(m.loginGettingServerList(), 0.35);
    }
    co_await clock_.sleep(Clock::Duration(100));
    if (!stillAlive(alive))
        co_return;
    if (!fixed)
        setInitProgress(m.loginTestingLatency(), 0.45);
    const AccountServices::BaseUrl base = co_await services_.getBaseUrl();
    if (!stillAlive(alive))
        co_return;
    // An empty address ends the sequence at 0.45 in either case. A reported error supplies its own
    // title and detail, and its blocked flag adds only a log line; without one the general words
    // are used.
    if (base.url.isEmpty()) {
        if (base.error) {
            log(QStringLiteral("[LOGIN] 从API获取配置失败: %1").arg(base.error->detail));
            const account::StartupError error = account::startupErrorFor(*base.error);
            if (error.blocked)
                log(QStringLiteral("[LOGIN] 🚫 检测到GFW干扰: %1, %2")
                        .arg(enumJsonText(base.error->kind), base.error->detail));
            setInitProgress(error.title, 0.45, true, error.detail, true);
        } else {
            log(QStringLiteral("[LOGIN] 无法获取BaseUrl，停留在错误状态等待重试"));
            setInitProgress(m.loginCannotConnectServer(), 0.45, true, m.loginGetServerAddressFailed(), true);
        }
        co_return;
    }
    log(QStringLiteral("[LOGIN] BaseUrl获取成功: %1").arg(base.url));
    // The route is claimed only when a test picked it.
    setInitProgress(base.tested ? m.loginFoundOptimalRoute() : m.loginConnectingServer(), 0.60);
    co_await clock_.sleep(Clock::Duration(300));
    if (!stillAlive(alive))
        co_return;
    setInitProgress(m.loginConnectingAPI(), 0.65);
    setInitProgress(m.loginGettingAppConfig(), 0.75);
    co_await services_.refreshAppConfig(base.url);
    if (!stillAlive(alive))
        co_return;
    setInitProgress(m.loginParsingConfig(), 0.85);
    const QString answered = co_await services_.slogan();
    if (!stillAlive(alive))
        co_return;
    log(QStringLiteral("[LOGIN] API返回标语: %1").arg(answered));
    setInitProgress(m.loginConfigComplete(), 0.95);
    if (!answered.isEmpty() && answered != defaultSlogan) {
        applySlogan(answered);
        log(QStringLiteral("[LOGIN] ✓ 应用标语已更新: %1").arg(answered));
    } else {
        log(QStringLiteral("[LOGIN] API返回默认标语，不显示"));
    }
    setInitProgress(m.loginInitComplete(), 1.0);
    co_await clock_.sleep(Clock::Duration(500));
    if (!stillAlive(alive) || closed())
        co_return;
    // The only place the flag falls. An error leaves it true, so submits stay refused through the
    // error and the retry alike.
    isInitializing_ = false;
    publishChanges();
}

void LoginPageState::retryInit() {
    if (!hasError_ || !canRetry_)
        return;
    log(QStringLiteral("[LOGIN] 用户点击重试，重新初始化..."));
    // Cleared before the restart, so a second tap finds no error and cannot start a parallel run.
    hasError_ = false;
    canRetry_ = false;
    errorDetail_.reset();
    progress_ = 0;
    statusMessage_ = appMessages().loginReconnecting();
    publishChanges();
    loadAppSlogan();
}

void LoginPageState::openSupportFromError() {
    log(QStringLiteral("[LOGIN] 用户从初始化错误页面打开客服"));
    emit openSupport();
}

QCoro::Task<> LoginPageState::loadSavedCredentials() {
    const AliveToken alive = aliveToken();
    const std::optional<QString> email = services_.readString(savedEmailKey);
    const std::optional<bool> remember = services_.readBool(rememberMeKey);
    const std::optional<QString> password = co_await services_.readSecret(savedPasswordKey);
    if (!stillAlive(alive))
        co_return;
    if (email && !email->isEmpty())
        email_ = *email;
    if (password && !password->isEmpty())
        password_ = *password;
    // A first start remembers the login unless the user unticks the box.
    rememberMe_ = remember.value_or(true);
    publishChanges();
}

// Kept apart from the page: a successful login replaces the page at once,
// and the choice must still be stored after it closed.
static QCoro::Task<> storeCredentials(AccountServices &services, bool remember, QString email,
                                      QString password) {
    // The strings are taken by value so that the coroutine owns them across its wait; the services
    // are only referenced and have to outlive it.
    if (remember) {
        services.writeString(savedEmailKey, email);
        services.writeBool(rememberMeKey, true);
        co_await services.writeSecret(savedPasswordKey, password);
    } else {
        services.remove(savedEmailKey);
        // The false is stored, not removed: loadSavedCredentials() reads an absent flag as true,
        // and the box would come back ticked.
        services.writeBool(rememberMeKey, false);
        co_await services.removeSecret(savedPasswordKey);
    }
}

QCoro::Task<> LoginPageState::saveRememberMe() {
    co_await storeCredentials(services_, rememberMe_, email_.trimmed(), password_);
}

void LoginPageState::toggleRememberMe(bool value) {
    rememberMe_ = value;
    publishChanges();
    // Unticking erases the stored login at once; ticking stores nothing until a login succeeds.
    if (!value)
        saveRememberMe();
}

void LoginPageState::toggleObscurePassword() {
    obscurePassword_ = !obscurePassword_;
    publishChanges();
}

void LoginPageState::submit() {
    submitTask();
}

QCoro::Task<> LoginPageState::submitTask() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    if (session_.state().isLoading)
        co_return;
    // An error leaves isInitializing_ true, so this test must exclude it, or the waiting notice
    // would hide the error text below.
    if (isInitializing_ && !hasError_) {
        postSnack(Snack::of(QStringLiteral("warning"), m.loginWaitingInit(), 2000));
        co_return;
    }
    if (hasError_) {
        postSnack(
            Snack::of(QStringLiteral("error"), errorDetail_.value_or(m.loginAPIConnectionFailed()), 3000));
        co_return;
    }
    // Both fields are checked before leaving, so two mistakes show at once. An empty string stands
    // for no problem.
    emailError_ = account::validateLoginEmail(email_).value_or(QString());
    passwordError_ = account::validateLoginPassword(password_).value_or(QString());
    publishChanges();
    if (!emailError_.isEmpty() || !passwordError_.isEmpty())
        co_return;

    // What the success path needs is taken here, because the page may be destroyed while the login
    // runs. The reference binds to the services object itself, so using it later does not go
    // through the page.
    AccountServices &services = services_;
    const bool remember = rememberMe_;
    const QString email = email_.trimmed();
    const QString password = password_;
    const OperationResult result = co_await session_.login(email, password);
    // This branch runs without the alive test and so must not touch a member.
    if (result.success) {
        co_await storeCredentials(services, remember, email, password);
        co_return;
    }
    if (!stillAlive(alive))
        co_return;
    // The page's own login, and only it, is reported here.
    shownError_ = result;
    // contains() has to come before the lookup: a const json object must not be indexed with a
    // missing key. A null detail leaves the snack untappable.
    const bool copyable = result.details.is_object() && result.details.contains("tech_details") &&
                          !result.details["tech_details"].is_null();
    Snack failure = Snack::of(QStringLiteral("error"), result.message, 4000);
    failure.tappable = copyable;
    postSnack(failure);
}

void LoginPageState::onSnackTapped() {
    copyErrorDetails();
}

void LoginPageState::copyErrorDetails() {
    if (!shownError_ || !shownError_->details.is_object() || !shownError_->details.contains("tech_details"))
        return;
    const json &tech = shownError_->details["tech_details"];
    // A string is copied bare, other values as JSON text: "timeout" gives timeout, an object with
    // code 502 gives {"code":502}.
    const QString techText = tech.is_string() ? QString::fromStdString(tech.get<std::string>())
                                              : QString::fromStdString(tech.dump());
    const AppMessages &m = appMessages();
    const QString text = m.loginErrorReport(shownError_->message, techText);
    services_.copyText(text);
    postSnack(Snack::of(QStringLiteral("brand"), m.loginErrorCopied(), 2000));
}

// Acts on the change between two states, not on the new state alone. A login without a sync goes
// home after 500 ms. With a sync, the first call only shows the dashboard; the later call, where
// isSyncing falls, goes home after 300 ms, or after 800 ms when the sync failed, which leaves more
// time for the warning.
void LoginPageState::onSessionChanged(const SignInState &previous, const SignInState &next) {
    publishChanges(); // the button follows the session
    if (closed())
        return;
    if (next.isLoggedIn && !previous.isLoggedIn) {
        services_.showDashboard();
        if (!next.isSyncing)
            goHomeAfter(500);
        // Without this return, a sync ending in the same change would match the next branch too
        // and schedule a second goHome().
        return;
    }
    if (next.isLoggedIn && previous.isSyncing && !next.isSyncing) {
        log(QStringLiteral("[LOGIN] 订阅导入完成，准备跳转到首页"));
        if (next.syncFailed)
            postSnack(Snack::of(QStringLiteral("warning"), appMessages().loginNodeSyncFailed(), 2000));
        goHomeAfter(next.syncFailed ? 800 : 300);
    }
}

void LoginPageState::goHomeAfter(qint64 ms) {
    goHomeLater(ms);
}

QCoro::Task<> LoginPageState::goHomeLater(qint64 ms) {
    const AliveToken alive = aliveToken();
    co_await clock_.sleep(Clock::Duration(ms));
    // The page may have closed during the pause; the signal is then dropped.
    if (!stillAlive(alive) || closed())
        co_return;
    emit goHome();
}

void LoginPageState::log(const QString &line) const {
    logThrough(services_.log, line);
}

} // namespace kerravo
