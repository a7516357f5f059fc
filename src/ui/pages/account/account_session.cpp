/*
 * Keeps the account pages' copy of the sign-in state and runs their operations through a
 * replaceable backend. Holder changes arrive in follow(), operation results come back through
 * finish(), and both are written by change(), which emits stateChanged when something really
 * differs. The loading flag joins the holder's own flag with a count of the e-mail code and
 * password reset operations in progress. Operations that write state after a wait first check a
 * lifetime token, since the session may be destroyed meanwhile. holderAccountBackend supplies the
 * real backend over the sign-in holder and the services.
 */
#include "ui/pages/account/account_session.h"

#include "l10n/app_messages.h"
#include "ui/pages/account/account_rules.h"

#include "runtime/broadcast_stream.h"
#include "services/auth/auth_notifier.h"
#include "services/panel/user_info_service.h"

namespace kerravo {

namespace {

QCoro::Task<AuthResult> notReady() {
    co_return AuthResult{false, appMessages().serviceNotReady(), std::nullopt};
}

} // namespace

AccountSession::AccountSession(AccountBackend backend, QObject *parent)
    : QObject(parent), backend_(std::move(backend)) {
    // A backend without a panel (nothing installed) answers every operation
    // with a failure instead of reaching out.
    if (!backend_.login)
        backend_.login = [](QString, QString) { return notReady(); };
    if (!backend_.registerAccount)
        backend_.registerAccount = [](QString, QString, QString, QString) { return notReady(); };
    if (!backend_.sendEmailVerify)
        backend_.sendEmailVerify = [](QString) { return notReady(); };
    if (!backend_.resetPassword)
        backend_.resetPassword = [](QString, QString, QString) { return notReady(); };
    // Comes last because the holder reports its state at once: follow() runs inside this call and
    // fills state_ before the constructor returns.
    if (backend_.listen)
        stopFollowing_ = backend_.listen([this](const AuthState &s) { follow(s); });
}

AccountSession::~AccountSession() {
    // The listener captured this, so it is cancelled before the members go away.
    if (stopFollowing_)
        stopFollowing_();
    // Invalidates the tokens held by operations still waiting, which then return their result
    // without writing to the session.
    lifetime_.end();
}

void AccountSession::follow(const AuthState &holder) {
    // Kept apart from state_.isLoading so that setLoading() can combine it again when only the
    // pages' own count changes.
    holderLoading_ = holder.isLoading;
    change([&](SignInState &s) {
        s.isLoading = holderLoading_ || ownRunning_ > 0;
        s.isLoggedIn = holder.isLoggedIn;
        // An absent record becomes a null json, which is how SignInState marks none. lastResult is
        // left alone, as it belongs to the pages' operations and not to the holder.
        s.userInfo = holder.userInfo.value_or(json());
        s.subscriptionInfo = holder.subscriptionInfo.value_or(json());
        s.subscriptionStatus = holder.subscriptionStatus;
        s.isSyncing = holder.isImporting;
        s.syncMessage = holder.importMessage;
        s.syncFailed = holder.importFailed;
    });
}

void AccountSession::setLoading() {
    change([&](SignInState &s) { s.isLoading = holderLoading_ || ownRunning_ > 0; });
}

void AccountSession::change(const std::function<void(SignInState &)> &edit) {
    // The full copy serves both the comparison and the signal's first argument. Results carry
    // their own sequence number, so two identical refusals, say numbers 3 and 4, still differ and
    // are both signalled.
    const SignInState previous = state_;
    edit(state_);
    if (state_ == previous)
        return;
    emit stateChanged(previous, state_);
}

OperationResult AccountSession::finish(AccountOperation op, quint64 seq, const AuthResult &result) {
    OperationResult out;
    out.seq = seq;
    out.operation = op;
    out.success = result.success;
    out.message = account::shownPanelMessage(result.message, result.success);
    // Only tech_details is passed on to the page; with other data, or none, details stays null.
    if (result.data && result.data->is_object() && result.data->contains("tech_details"))
        out.details = json{{"tech_details", (*result.data)["tech_details"]}};
    return out;
}

QCoro::Task<OperationResult> AccountSession::login(QString email, QString password) {
    const LifetimeToken alive = lifetime_.token();
    // Numbered before the wait, so numbers follow the order of starting, not of finishing. If
    // operation 2 ends before operation 1, lastResult shows 2 first and then 1.
    const quint64 seq = nextSeq_++;
    const AuthResult result = co_await backend_.login(std::move(email), std::move(password));
    OperationResult out = finish(AccountOperation::login, seq, result);
    if (!alive)
        co_return out;
    // Login and registration are not counted in ownRunning_; while they run, isLoading shows what
    // the holder reports through follow().
    change([&](SignInState &s) { s.lastResult = out; });
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::registerAccount(QString email, QString password,
                                                             QString emailCode, QString inviteCode) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    const AuthResult result = co_await backend_.registerAccount(std::move(email), std::move(password),
                                                                std::move(emailCode), std::move(inviteCode));
    OperationResult out = finish(AccountOperation::registerAccount, seq, result);
    if (!alive)
        co_return out;
    // Reached only while the session lives; a destroyed one still hands the result to the caller
    // but stores nothing.
    change([&](SignInState &s) { s.lastResult = out; });
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::sendEmailCode(QString email) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    // A count and not a flag, because a code request and a reset may overlap: with two running,
    // the first to finish lowers it to 1 and isLoading stays true.
    ++ownRunning_;
    setLoading();
    const AuthResult result = co_await backend_.sendEmailVerify(std::move(email));
    OperationResult out = finish(AccountOperation::sendEmailCode, seq, result);
    if (!alive)
        co_return out;
    --ownRunning_;
    // The loading flag and the result change in one edit, so a listener gets a single signal that
    // carries both.
    change([&](SignInState &s) {
        s.isLoading = holderLoading_ || ownRunning_ > 0;
        s.lastResult = out;
    });
    co_return out;
}

QCoro::Task<OperationResult> AccountSession::resetPassword(QString email, QString emailCode,
                                                           QString password) {
    const LifetimeToken alive = lifetime_.token();
    const quint64 seq = nextSeq_++;
    ++ownRunning_;
    setLoading();
    // The backend takes the password before the code, the reverse of this method's parameters. All
    // three are QString, so the compiler would not notice a swap.
    const AuthResult result =
        co_await backend_.resetPassword(std::move(email), std::move(password), std::move(emailCode));
    OperationResult out = finish(AccountOperation::resetPassword, seq, result);
    if (!alive)
        co_return out;
    --ownRunning_;
    change([&](SignInState &s) {
        s.isLoading = holderLoading_ || ownRunning_ > 0;
        s.lastResult = out;
    });
    co_return out;
}

QCoro::Task<RefreshOutcome> AccountSession::refreshUserData() {
    // Judged by the session's copy of the state, before the backend is asked at all.
    if (!state_.isLoggedIn)
        co_return RefreshOutcome::noSession;
    if (!backend_.refreshUserData)
        co_return RefreshOutcome::failed;
    // No member is used after this wait, so no lifetime token is taken.
    const RefreshOutcome outcome = co_await backend_.refreshUserData();
    co_return outcome;
}

QCoro::Task<PanelResult<TrafficLog>> AccountSession::fetchTrafficLog(bool forceRefresh) {
    // Both a missing session and a missing backend function give a refusal without a message.
    if (!state_.isLoggedIn || !backend_.fetchTrafficLog)
        co_return PanelRefusal{};
    PanelResult<TrafficLog> records = co_await backend_.fetchTrafficLog(forceRefresh);
    co_return records;
}

QCoro::Task<> AccountSession::logout() {
    // state_ is not cleared here; the signed-out state arrives through follow() when the holder
    // reports it.
    if (backend_.logout)
        co_await backend_.logout();
}

AccountBackend holderAccountBackend(AuthNotifier &notifier, AuthService &auth, UserInfoService &userInfo) {
    // The backend's functions keep these plain pointers, so the holder and both services must
    // outlive the backend and any operation still running.
    AuthNotifier *holder = &notifier;
    AuthService *a = &auth;
    UserInfoService *user = &userInfo;
    AccountBackend b;
    b.listen = [holder](std::function<void(const AuthState &)> listener) -> std::function<void()> {
        // Shared ownership keeps the subscription alive as long as any copy of the returned
        // function exists, and each copy cancels the same one.
        auto held = std::make_shared<Subscription>(holder->listen(std::move(listener), true));
        return [held] { held->cancel(); };
    };
    // The holder leaves its refusal (and the registration's outcome) in its
    // state; the operation's own result carries it to the page that asked.
    b.login = [holder](QString email, QString password) -> QCoro::Task<AuthResult> {
        // The inner lambda captures nothing and takes everything as parameters, which are copied
        // into the coroutine's frame. Captures would live in the lambda object instead and could
        // be gone when the coroutine resumes.
        return [](auto holder, QString email, QString password) -> QCoro::Task<AuthResult> {
            const bool ok = co_await holder->login(std::move(email), std::move(password));
            // Read after the wait, when the holder has left its refusal. A successful login
            // carries an empty message whatever the state holds.
            const AuthState &s = holder->state();
            if (ok)
                co_return AuthResult{true, QString(), std::nullopt};
            co_return AuthResult{false, s.errorMessage.value_or(QString()), s.errorDetails};
        }(holder, std::move(email), std::move(password));
    };
    b.registerAccount = [holder](QString email, QString password, QString code,
                                 QString invite) -> QCoro::Task<AuthResult> {
        return [](auto holder, QString email, QString password, QString code,
                  QString invite) -> QCoro::Task<AuthResult> {
            const bool ok = co_await holder->registerAccount(std::move(email), std::move(password),
                                                             std::move(code), std::move(invite));
            const AuthState &s = holder->state();
            // The holder's errorMessage is passed on for success as well as failure, since it also
            // holds the registration's outcome.
            co_return AuthResult{ok, s.errorMessage.value_or(QString()), std::nullopt};
        }(holder, std::move(email), std::move(password), std::move(code), std::move(invite));
    };
    b.sendEmailVerify = [a](QString email) { return a->sendEmailVerify(std::move(email)); };
    b.resetPassword = [a](QString email, QString password, QString code) {
        return a->resetPassword(std::move(email), std::move(password), std::move(code));
    };
    b.refreshUserData = [holder]() -> QCoro::Task<RefreshOutcome> {
        return [](auto holder) -> QCoro::Task<RefreshOutcome> {
            // The holder is asked directly, and the session is tested before the connection, so a
            // signed-out user who is also offline gets noSession.
            if (!holder->isLoggedIn())
                co_return RefreshOutcome::noSession;
            if (holder->isOffline())
                co_return RefreshOutcome::offline;
            const bool ran = co_await holder->refreshUserData();
            co_return ran ? RefreshOutcome::refreshed : RefreshOutcome::failed;
        }(holder);
    };
    b.fetchTrafficLog = [user](bool force) { return user->fetchTrafficLog(force); };
    b.logout = [holder] { return holder->logout(); };
    return b;
}

} // namespace kerravo
