/*
 * Fills the hooks of AccountBackend and AccountServices with lambdas over the fields of one
 * struct, so a test scripts answers by assigning fields and reads the effects back from others.
 * The backend's hooks change a single AuthState through setHolder(), which passes it on to the
 * registered listeners. The lambdas capture the struct's address, so it must stay where it was
 * built and outlive the pages that use it.
 */
#pragma once

// A panel and an application for the account pages that answer from memory,
// with the runtime clock replaced by a manual one.

#include "l10n/app_messages.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"

#include <QHash>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

// Readable texts in failure messages.
#ifndef KERRAVO_ACCOUNT_FAKES_NO_PRINTTO
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
#endif

namespace kerravo::test {

struct FakeAccount {
    ManualClock clock;

    // Answers are returned as copies: a coroutine's `co_return member;` moves
    // the member out.
    // The panel's answers, by operation; the front answer goes first, the last
    // one stays.
    std::deque<AuthResult> loginAnswers{AuthResult{true, QStringLiteral("登录成功"), std::nullopt}};
    std::deque<AuthResult> registerAnswers{AuthResult{true, QStringLiteral("注册成功"), std::nullopt}};
    std::deque<AuthResult> codeAnswers{AuthResult{true, QStringLiteral("验证码已发送"), std::nullopt}};
    std::deque<AuthResult> resetAnswers{AuthResult{true, QStringLiteral("密码重置成功"), std::nullopt}};
    json userInfo = {{"email", "demo@kerravo.test"}, {"balance", 5000}, {"commission_balance", 12000}};
    json subscription = {{"plan_id", 1},
                         {"transfer_enable", 1000},
                         {"u", 100},
                         {"d", 100},
                         {"plan", {{"name", "Standard"}, {"reset_price", 500}}}};
    // None: the traffic log is refused, with `trafficRefusal` (empty: no reason).
    std::optional<TrafficLog> trafficLog = TrafficLog();
    QString trafficRefusal;
    // Read by login and by the refresh of the user's data; the other operations answer as usual.
    bool offline = false;
    // A sign-in then leaves the subscription record empty, while a refresh leaves the earlier one
    // in place.
    bool subscriptionFails = false;
    // Counts the requests that the cache did not answer, refused ones included.
    int trafficFetches = 0;
    int logouts = 0;
    QStringList calls;

    // The application's side.
    QHash<QString, QString> strings;
    QHash<QString, bool> bools;
    QHash<QString, QString> secrets;
    std::optional<QString> cachedSlogan;
    bool cacheUnreadable = false;
    QString slogan = QStringLiteral("Fast and calm");
    AccountServices::BaseUrl baseUrl{QStringLiteral("https://panel.test"), std::nullopt, true};
    bool baseUrlFixed = false;
    json guestConfig = json::object();
    PanelType panelType = PanelType::xiaoV2board;
    // Built by the real reader from a minimal record; assign a refusal to make the order fail.
    PanelResult<OrderRecord> resetOrder = readOrderRecord(json{{"trade_no", "T1"}});
    std::optional<account::UpdateInfo> update;
    // Set: the update check fails with this reason (empty: none given).
    std::optional<QString> updateRefusal;
    bool openUrlWorks = true;
    QStringList opened;
    QStringList copied;
    int dashboardShown = 0;
    // Empty until a page sets the theme, which tells "never set" from "set to light"; the current
    // value is in `dark`.
    std::optional<bool> darkStored;
    bool dark = false;

    AuthState holder = AuthState::initial();
    // Keyed by a running number, so the listeners are called in the order they registered and each
    // can be removed on its own.
    std::map<int, std::function<void(const AuthState &)>> listeners;
    int nextListener = 0;
    // Filled by a successful fetch and emptied by the logout.
    std::optional<TrafficLog> trafficCache;
    AccountBackend backend;
    AccountServices services = quiet<AccountServices>();
    // Declared last and so destroyed first, while the listener table and the clock that the hooks
    // reach are still there.
    std::unique_ptr<AccountSession> session;

    // Hands out the front answer and drops it unless it is the last: {refused, accepted} gives
    // refused once, then accepted on every later call. The queue must not be empty.
    static AuthResult take(std::deque<AuthResult> &answers) {
        AuthResult r = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return r;
    }

    FakeAccount() {
        // Fixes the language, so that the expected texts do not depend on the machine's locale.
        AppMessages::load(*parseLocale(QStringLiteral("en")));
        // The sign-in holder, played from memory: it tells its state at
        // once and on every change, as AuthNotifier does.
        backend.listen = [this](std::function<void(const AuthState &)> listener) -> std::function<void()> {
            const int id = nextListener++;
            // Registered before its first call, so a state change made inside that call reaches it
            // too.
            listeners[id] = listener;
            listener(holder);
            return [this, id] { listeners.erase(id); };
        };
        backend.login = [this](QString email, QString) -> QCoro::Task<AuthResult> {
            calls << QStringLiteral("login ") + email;
            // Checked before the loading state and before take(), so an offline attempt uses up no
            // scripted answer and leaves the state untouched.
            if (offline)
                co_return AuthResult{false, QStringLiteral("无网络连接，请检查网络后重试"),
                                     json{{"tech_details", "NetworkStatus: offline"}}};
            setHolder([](AuthState &s) { s.isLoading = true; });
            AuthResult r = take(loginAnswers);
            if (!r.success) {
                // The refusal has to end the loading state itself; on success signIn() does it.
                setHolder([](AuthState &s) { s.isLoading = false; });
                co_return r;
            }
            signIn();
            co_return r;
        };
        // Registers and then signs in, as two steps with their own answers. A failed sign-in still
        // returns success, since the account exists, and the text alone tells the difference.
        backend.registerAccount = [this](QString email, QString, QString code,
                                         QString invite) -> QCoro::Task<AuthResult> {
            calls << QStringLiteral("register %1 code=%2 invite=%3").arg(email, code, invite);
            AuthResult r = take(registerAnswers);
            // A refused registration stops here and leaves the login answers unused.
            if (!r.success)
                co_return r;
            calls << QStringLiteral("login ") + email;
            if (!take(loginAnswers).success)
                co_return AuthResult{true, QStringLiteral("注册成功，但自动登录失败，请手动登录"),
                                     std::nullopt};
            signIn();
            co_return AuthResult{true, QStringLiteral("注册成功"), std::nullopt};
        };
        backend.sendEmailVerify = [this](QString email) -> QCoro::Task<AuthResult> {
            calls << QStringLiteral("code ") + email;
            co_return take(codeAnswers);
        };
        backend.resetPassword = [this](QString email, QString, QString code) -> QCoro::Task<AuthResult> {
            calls << QStringLiteral("reset %1 code=%2").arg(email, code);
            co_return take(resetAnswers);
        };
        backend.refreshUserData = [this]() -> QCoro::Task<RefreshOutcome> {
            // The session is checked first: signed out and offline at once gives noSession.
            if (!holder.isLoggedIn)
                co_return RefreshOutcome::noSession;
            if (offline)
                co_return RefreshOutcome::offline;
            // A subscription record that does not come keeps the old one and its status.
            setHolder([this](AuthState &s) {
                s.userInfo = userInfo;
                if (!subscriptionFails) {
                    s.subscriptionInfo = subscription;
                    s.subscriptionStatus = subscriptionStatusOf(subscription, clock.nowMs());
                }
            });
            co_return RefreshOutcome::refreshed;
        };
        backend.fetchTrafficLog = [this](bool force) -> QCoro::Task<PanelResult<TrafficLog>> {
            // A forced fetch passes by the cache and replaces it when it succeeds.
            if (!force && trafficCache)
                co_return PanelResult<TrafficLog>(*trafficCache);
            ++trafficFetches;
            // A refusal does not touch the cache, so a log fetched earlier still answers the next
            // unforced call.
            if (!trafficLog)
                co_return PanelRefusal{trafficRefusal};
            trafficCache = trafficLog;
            co_return PanelResult<TrafficLog>(*trafficLog);
        };
        backend.logout = [this]() -> QCoro::Task<> {
            ++logouts;
            // Emptied before the listeners hear of the logout, so one that asks for the log at
            // that moment does not get the former user's.
            trafficCache.reset();
            setHolder([](AuthState &s) { s = AuthState::initial(); });
            co_return;
        };

        services.getBaseUrl = [this]() -> QCoro::Task<AccountServices::BaseUrl> {
            co_return AccountServices::BaseUrl(baseUrl);
        };
        services.baseUrlFixed = [this] { return baseUrlFixed; };
        services.refreshAppConfig = [this](QString url) -> QCoro::Task<> {
            calls << QStringLiteral("config ") + url;
            co_return;
        };
        services.slogan = [this]() -> QCoro::Task<QString> { co_return QString(slogan); };
        services.cachedSlogan = [this]() -> std::optional<QString> {
            // Plays a store that fails on reading, which is a different case from a cache with
            // nothing in it.
            if (cacheUnreadable)
                throw std::runtime_error("store unreadable");
            return cachedSlogan;
        };
        services.readString = [this](QString key) -> std::optional<QString> {
            if (!strings.contains(key))
                return std::nullopt;
            return strings.value(key);
        };
        services.readBool = [this](QString key) -> std::optional<bool> {
            // Keeps a stored false apart from a key that was not stored; value() alone would give
            // false for both.
            if (!bools.contains(key))
                return std::nullopt;
            return bools.value(key);
        };
        services.writeString = [this](QString key, QString value) { strings.insert(key, value); };
        services.writeBool = [this](QString key, bool value) { bools.insert(key, value); };
        // The key does not say which kind of value it holds, so both tables drop it.
        services.remove = [this](QString key) {
            strings.remove(key);
            bools.remove(key);
        };
        // Secrets have a table of their own, so a test can check that a password did not land
        // among the plain strings.
        services.readSecret = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            if (!secrets.contains(key))
                co_return std::nullopt;
            co_return secrets.value(key);
        };
        services.writeSecret = [this](QString key, QString value) -> QCoro::Task<bool> {
            secrets.insert(key, value);
            co_return true;
        };
        services.removeSecret = [this](QString key) -> QCoro::Task<bool> {
            secrets.remove(key);
            co_return true;
        };
        services.fetchRegisterConfig = [this]() -> QCoro::Task<account::RegisterConfig> {
            // Goes through the real reader at the time of the call: a change to `guestConfig` or
            // `panelType` shows at the next load, not on a page already open.
            co_return account::readRegisterConfig(guestConfig, panelType);
        };
        services.panelType = [this] { return panelType; };
        services.createResetTrafficOrder = [this](qint64 planId) -> QCoro::Task<PanelResult<OrderRecord>> {
            calls << QStringLiteral("reset order %1").arg(planId);
            co_return resetOrder;
        };
        services.checkForUpdate = [this]() -> QCoro::Task<PanelResult<std::optional<account::UpdateInfo>>> {
            // A refusal takes precedence over a scripted update.
            if (updateRefusal)
                co_return PanelRefusal{*updateRefusal};
            co_return PanelResult<std::optional<account::UpdateInfo>>(update);
        };
        services.openUrl = [this](QString url) {
            // Recorded even when `openUrlWorks` is false, so the list holds the attempts, not the
            // successes.
            opened << url;
            return openUrlWorks;
        };
        services.copyText = [this](QString text) { copied << text; };
        services.showDashboard = [this] { ++dashboardShown; };
        services.setDarkTheme = [this](bool value) {
            darkStored = value;
            dark = value;
        };
        services.isDarkTheme = [this] { return dark; };

        // Built last, when the backend has its hooks.
        session = std::make_unique<AccountSession>(backend);
    }

    void setHolder(const std::function<void(AuthState &)> &edit) {
        edit(holder);
        // Listeners may subscribe or unsubscribe while they are called, which would upset a loop
        // over the live table. The copy also means that one removed during the round is still
        // called in it.
        const auto current = listeners;
        for (const auto &[id, listener] : current)
            listener(holder);
    }

    // The holder's sign-in with the records of the moment.
    void signIn() {
        setHolder([this](AuthState &s) {
            s.isLoading = false;
            s.isLoggedIn = true;
            s.userInfo = userInfo;
            s.subscriptionInfo = subscriptionFails ? std::nullopt : std::optional<json>(subscription);
            // The status follows from the record just set and the manual clock, so a test can move
            // it by advancing the time.
            s.subscriptionStatus = subscriptionStatusOf(s.subscriptionInfo, clock.nowMs());
        });
    }

    // Moves the clock on in small steps, so timers armed on the way fire too.
    void advance(int ms) {
        // Whole steps of ten: advance(25) moves the clock by 30. Use the clock itself where a
        // single millisecond counts.
        for (int done = 0; done < ms; done += 10)
            clock.advance(Clock::Duration(10));
    }
};

} // namespace kerravo::test
