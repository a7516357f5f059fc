// The sign-in state holder against the real panel: records, refresh, the
// imports, gift cards and both logouts.

#include "auth_fixture.h"
#include "l10n/app_messages.h"
#include "l10n/locale_id.h"
#include "l10n/message_registry.h"

#include "services/auth/auth_notifier.h"
#include "state/profiles/profile_error.h"
#include "support/manual_clock.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Every log line of the process while it lives.
struct LogCapture {
    // The message handler is a plain function pointer and can't capture, so it finds the live
    // capture through this static. That allows one capture at a time: a second would take over the
    // lines, and its destructor would leave the first with none.
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    LogCapture() {
        lines = &captured;
        // Lines are kept here and not passed on to the previous handler, so nothing logged reaches
        // the usual output while a capture lives.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (lines)
                lines->append(text);
        });
    }
    ~LogCapture() {
        // The handler goes back before the pointer is cleared, so this lambda is no longer
        // installed once there is nowhere to write.
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
    // A substring match within single lines: a needle split over two log lines is not found.
    bool any(const QString &needle) const {
        return std::any_of(captured.begin(), captured.end(),
                           [&](const QString &l) { return l.contains(needle); });
    }
};

// The application around the holder, recorded: profiles, groups, the core.
struct FakeApp {
    // Hook calls in the order they came, each as a short text. The logout test compares this list
    // as a whole, so a new text in a hook changes what it sees.
    QStringList events;
    QStringList profiles;
    // Filled before the failure switches are looked at, so its size counts import attempts, the
    // failed ones included.
    QStringList importedUrls;
    int groups = 0;
    bool coreReady = true;
    bool running = false;
    bool failDownload = false;
    // The panel serves this user no document (its plan is unavailable).
    bool planUnavailable = false;
    QStringList notices;
    // Groups appear only with this re-apply (0: with the import).
    int groupsOnApply = 0;
    // Calls of applyProfile so far. With groupsOnApply at 2, the import leaves groups at 0, the
    // first apply changes nothing, and the second sets them to 2.
    int applies = 0;
    // Set: stopping the proxy takes 500 ms on this clock, as a core's stop does.
    Clock *stopClock = nullptr;

    // The hooks hold `this`, so the FakeApp must neither move nor go away while a notifier has
    // them. Session declares its app ahead of the notifier for that reason.
    AuthAppHooks hooks() {
        AuthAppHooks h;
        h.coreReady = [this] { return coreReady; };
        h.profileIds = [this] { return profiles; };
        h.groupCount = [this] { return groups; };
        h.addProfileFromUrl = [this](QString url, std::chrono::seconds interval,
                                     bool silent) -> QCoro::Task<> {
            // The flag is written as a number: an interval of 300 s imported silently reads
            // "import 300 1".
            events << QStringLiteral("import %1 %2").arg(interval.count()).arg(silent);
            importedUrls << url;
            // Both failures come before profiles and groups are touched, so a failed import leaves
            // them as they were.
            if (failDownload)
                throw ProfileError(QStringLiteral("订阅配置下载失败"));
            if (planUnavailable)
                throw PlanUnavailableError(QStringLiteral("套餐不可用"));
            // A repeated import updates the one profile and adds no second "p1".
            if (!profiles.contains(QStringLiteral("p1")))
                profiles << QStringLiteral("p1");
            if (groupsOnApply == 0)
                groups = 3;
            co_return;
        };
        h.notifyUser = [this](const QString &text) { notices << text; };
        h.applyProfile = [this]() -> QCoro::Task<> {
            events << QStringLiteral("apply");
            // Equality, not "at least": the groups appear with exactly this call. At groupsOnApply
            // 0 the counter, already 1 on the first call, never matches.
            if (++applies == groupsOnApply)
                groups = 2;
            co_return;
        };
        h.clearAccountCaches = [this]() -> QCoro::Task<> {
            events << QStringLiteral("account caches");
            co_return;
        };
        h.clearAppConfigCache = [this]() -> QCoro::Task<> {
            events << QStringLiteral("app config");
            co_return;
        };
        h.proxyRunning = [this] { return running; };
        h.stopProxy = [this]() -> QCoro::Task<> {
            events << QStringLiteral("stop");
            // The event is noted before the wait and `running` falls only after it. With a clock
            // set, the coroutine stays suspended until the test moves that clock on 500 ms. It
            // then reads `this` from the lambda object, so the stored hook must still exist.
            if (stopClock)
                co_await stopClock->sleep(500ms);
            running = false;
        };
        h.clearProfiles = [this] {
            events << QStringLiteral("profiles cleared");
            profiles.clear();
        };
        h.clearCurrentProfileId = [this] { events << QStringLiteral("current cleared"); };
        h.savePreferences = [this]() -> QCoro::Task<> {
            events << QStringLiteral("save");
            co_return;
        };
        h.clearProfileFiles = [this](QString id) -> QCoro::Task<> {
            events << QStringLiteral("delete ") + id;
            co_return;
        };
        h.clearGroups = [this] {
            events << QStringLiteral("groups cleared");
            groups = 0;
        };
        return h;
    }
};

// The holder over a fixture's service, on a manual clock that the waits
// below move on while real requests go to the panel.
struct Session {
    // Members are destroyed from the last to the first: the subscriptions go before the lists they
    // write to, and the notifier goes before the app and the clock it was given pointers into.
    ManualClock clock;
    FakeApp app;
    std::unique_ptr<AuthNotifier> notifier;
    // The values of the bus's import event, one per finished import: true for a success, false for
    // one given up. Tests wait for it to fill as the sign that an import is over.
    std::vector<bool> imported;
    // Changes only, not every notification: states of true, true, false are kept as {true, false}.
    // A brief wrong sign-in would therefore still show.
    std::vector<bool> shownLoggedIn;
    QStringList importMessages;
    Subscription s1, s2;

    // Both listeners capture `this`, so a Session stays where it was built. The bus belongs to the
    // fixture: two Sessions over one fixture that live together both hear its events.
    Session(Fixture &f, bool offline = false) {
        AuthNotifierOptions o{.isOffline = [offline] { return offline; }};
        o.auth = f.auth.get();
        o.bus = &f.bus;
        o.clock = &clock;
        o.app = app.hooks();
        // Start-up is left to the test, which first sets the app's switches and then calls
        // initialize() or just the step it is about.
        o.initializeOnCreation = false;
        notifier = std::make_unique<AuthNotifier>(std::move(o));
        s1 = f.bus.onSubscriptionImported().listen([this](bool v) { imported.push_back(v); });
        s2 = notifier->listen([this](const AuthState &s) {
            if (shownLoggedIn.empty() || shownLoggedIn.back() != s.isLoggedIn)
                shownLoggedIn.push_back(s.isLoggedIn);
            // Neighbouring repeats collapse, since a state is sent again for changes that leave
            // its message alone.
            if (s.importMessage && (importMessages.isEmpty() || importMessages.back() != *s.importMessage))
                importMessages << *s.importMessage;
        });
    }
    const AuthState &state() const { return notifier->state(); }

    // Events processed until `pred` holds; the clock moves on 100 ms for
    // every 20 ms of real time, so a request in flight has seconds of real
    // time before a time limit of the holder passes.
    template <typename Pred> bool until(Pred pred, Clock::Duration step = 100ms, int limitMs = 30000) {
        // The limit is real time, apart from the manual clock, so a condition that never comes
        // true ends the wait after 30 s by default.
        QDeadlineTimer deadline(limitMs);
        // The condition is tested first: one that already holds returns at once, with no event
        // processed and the clock untouched.
        while (!pred()) {
            if (deadline.hasExpired())
                return false;
            QEventLoop loop;
            // The nested loop runs for 20 ms so that sockets and timers of real requests get their
            // turn between two looks at the condition.
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
            // At the default step the manual clock runs about five times as fast as real time: a
            // 10 s limit passes after 100 rounds, some 2 s. A step of 2 s gets there in five
            // rounds.
            clock.advance(step);
        }
        return true;
    }
};

// Runs once per panel dialect. The helper is a member because it needs the `panel` and `dialect`
// that the tests here take from their base.
class SessionDialect : public AuthDialect {
protected:
    void startUpWithARefusedToken();
};

// A user and an active subscription in the caches, as a window closed while
// signed in leaves them; returns the subscription.
json cacheSignedInRecords(Fixture &f) {
    const json user{{"email", "a@b.c"}};
    // With a plan id, a null expiry and no traffic figures this record counts as active, so tests
    // can tell a status that was taken back from one that never was active.
    const json subscription{
        {"plan_id", 1}, {"expired_at", nullptr}, {"subscribe_url", "https://x/s?token=1"}};
    // The user goes to two places, the fixture's own cached user and the preferences the notifier
    // reads.
    f.cachedUser = user;
    f.prefs->setString(AuthNotifier::cachedUserInfoKey, QString::fromStdString(user.dump()));
    // The subscription goes to the secret store and not to the preferences, because its URL
    // carries a token.
    runTask(f.secrets.writeSecret(AuthNotifier::cachedSubscriptionInfoKey,
                                  QString::fromStdString(subscription.dump())));
    return subscription;
}

} // namespace

// The rules apply in order: plan first, then expiry, then traffic. A record without a plan is none
// even when expired, and an expired one stays expired even when its traffic is used up too.
TEST(AuthState, SubscriptionStatusOf) {
    const qint64 now =
        QDateTime::fromString(QStringLiteral("2026-06-01T00:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    // The function takes the present in milliseconds while records give expiry in seconds, so the
    // cases around the instant are built from this value.
    const qint64 nowS = now / 1000;
    // The traffic cases turn on u + d against transfer_enable: 5 + 5 reaches 10 and is exhausted,
    // 4 + 5 is 9 and active. A u of 1.9 counts as 1, below 2; rounding it up would have met the
    // limit. A limit of 0 means none, whatever was used.
    struct Case {
        const char *what;
        json info;
        SubscriptionStatus expected;
    } cases[] = {
        {"no plan id", json{{"expired_at", 1}}, SubscriptionStatus::none},
        {"plan id 0 and expired", json{{"plan_id", 0}, {"expired_at", 1}}, SubscriptionStatus::none},
        {"plan id text \"0\" goes on", json{{"plan_id", "0"}}, SubscriptionStatus::active},
        {"expiry null", json{{"plan_id", 1}, {"expired_at", nullptr}}, SubscriptionStatus::active},
        {"a minute ahead", json{{"plan_id", 1}, {"expired_at", nowS + 60}}, SubscriptionStatus::active},
        {"at the instant", json{{"plan_id", 1}, {"expired_at", nowS}}, SubscriptionStatus::active},
        {"a second past", json{{"plan_id", 1}, {"expired_at", nowS - 1}}, SubscriptionStatus::expired},
        {"float seconds are no date", json{{"plan_id", 1}, {"expired_at", 1.5}}, SubscriptionStatus::active},
        {"date text of 2020", json{{"plan_id", 1}, {"expired_at", "2020-01-01T00:00:00"}},
         SubscriptionStatus::expired},
        {"text that is no date", json{{"plan_id", 1}, {"expired_at", "soon"}}, SubscriptionStatus::active},
        {"seconds beyond the date range", json{{"plan_id", 1}, {"expired_at", 9'000'000'000'000'000LL}},
         SubscriptionStatus::active},
        {"no limit", json{{"plan_id", 1}, {"u", 10}, {"d", 10}, {"transfer_enable", 0}},
         SubscriptionStatus::active},
        {"used up exactly", json{{"plan_id", 1}, {"u", 5}, {"d", 5}, {"transfer_enable", 10}},
         SubscriptionStatus::exhausted},
        {"one byte left", json{{"plan_id", 1}, {"u", 4}, {"d", 5}, {"transfer_enable", 10}},
         SubscriptionStatus::active},
        {"fractions truncated", json{{"plan_id", 1}, {"u", 1.9}, {"d", 0}, {"transfer_enable", 2}},
         SubscriptionStatus::active},
        {"expired wins over used up",
         json{{"plan_id", 1}, {"expired_at", 1}, {"u", 10}, {"d", 0}, {"transfer_enable", 10}},
         SubscriptionStatus::expired},
    };
    // The name of the case is printed with a failure, since the values alone don't tell which row
    // it was.
    for (const Case &c : cases)
        EXPECT_EQ(subscriptionStatusOf(c.info, now), c.expected) << c.what;
    // No record at all is treated like a record without a plan.
    EXPECT_EQ(subscriptionStatusOf(std::nullopt, now), SubscriptionStatus::none);
    EXPECT_EQ(subscriptionStatusText(SubscriptionStatus::active),
              QStringLiteral("SubscriptionStatus.active"));
}

TEST(AuthState, CopyWithKeepsWhatIsNotGiven) {
    const AuthState s = AuthState::initial().copyWith(
        {.subscriptionInfo = json{{"plan_id", 1}}, .errorMessage = QStringLiteral("old"), .errorTime = 5});
    // clearError wins over a message given in the same call, and it removes the message only: the
    // time 5 stays.
    const AuthState cleared = s.copyWith({.errorMessage = QStringLiteral("new"), .clearError = true});
    EXPECT_FALSE(cleared.errorMessage);
    EXPECT_EQ(cleared.errorTime, 5);
    EXPECT_EQ(cleared.subscriptionInfo, s.subscriptionInfo);
    // An absent subscriptionInfo normally means "keep it", so erasing the record takes this flag,
    // which lets the absent value through.
    EXPECT_FALSE(s.copyWith({.replaceSubscriptionInfo = true}).subscriptionInfo);
}

TEST(AuthService, SubscribeUrlIsPointedAtTheReachableAddress) {
    // Has both a query and a fragment, so that losing either in the rewrite would show.
    const QString sub = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=abc#x");
    struct Case {
        QString url, base, expected;
    } cases[] = {
        {sub, QStringLiteral("http://127.0.0.1:8080"),
         QStringLiteral("http://127.0.0.1:8080/api/v1/client/subscribe?token=abc#x")},
        {sub, QStringLiteral("https://panel.example"), sub},
        {sub, QStringLiteral("https://panel.example:443/"), sub},
        {QStringLiteral("https://panel.example:8443/s?token=1"), QStringLiteral("https://mirror.example"),
         QStringLiteral("https://mirror.example/s?token=1")},
        {QStringLiteral("http://u@panel.example/s"), QStringLiteral("https://1.2.3.4:9000"),
         QStringLiteral("https://u@1.2.3.4:9000/s")},
        {sub, QString(), sub},
        {QString(), QStringLiteral("https://x.example"), QString()},
        {QStringLiteral("not a url"), QStringLiteral("https://x.example"), QStringLiteral("not a url")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AuthService::rewriteSubscribeHost(c.url, c.base), c.expected) << c.url.toStdString();
}

// Follows one sign-in to its end: the answer, the records in the state, the import with its
// messages, then where the secrets were stored and what later readers of the cache get.
TEST_P(SessionDialect, LoginFetchesRecordsAndImportsTheSubscription) {
    LogCapture logs;
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    const auto accepted = runTask(s.notifier->login(demoEmail, demoPassword));
    // runTask wraps a task's answer in an optional: first comes whether there is an answer, then
    // what it says.
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(*accepted);
    EXPECT_TRUE(s.state().isLoggedIn);
    ASSERT_TRUE(s.state().userInfo);
    EXPECT_EQ((*s.state().userInfo)["email"], demoEmail.toStdString());
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::active);
    // Both conditions are needed. isImporting alone is also false before an import has begun, and
    // the event alone doesn't say that the state has settled.
    ASSERT_TRUE(s.until([&] { return !s.state().isImporting && !s.imported.empty(); }));
    EXPECT_EQ(s.imported, std::vector<bool>{true});
    EXPECT_FALSE(s.state().importFailed);
    // The texts are the English ones, so this relies on English being loaded. Tests that switch
    // the language put it back for this reason.
    EXPECT_EQ(s.importMessages,
              (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Preparing core components..."),
                           QStringLiteral("Getting the subscription address..."),
                           QStringLiteral("Syncing node data..."), QStringLiteral("Checking node data..."),
                           QStringLiteral("Sync complete")}));
    // The panel's subscribe URL, on the address the client reaches it by.
    ASSERT_EQ(s.app.importedUrls.size(), 1);
    const QString url = s.app.importedUrls.first();
    // XBoard's address is its web route, V2Board's the API's.
    const QString form = dialect == QLatin1String("xboard")
                             ? QStringLiteral("/s/")
                             : QStringLiteral("/api/v1/client/subscribe?token=");
    EXPECT_TRUE(url.startsWith(panel.baseUrl() + form)) << url.toStdString();
    // 300 s between updates, and silent.
    EXPECT_EQ(s.app.events.first(), QStringLiteral("import 300 1"));

    // Secrets stay out of the preferences file and the log.
    const QString token = f.secrets.secrets().value(AuthService::tokenKey);
    // The subscription's token: XBoard's last path segment, V2Board's query.
    const QString subToken =
        dialect == QLatin1String("xboard") ? QUrl(url).path().section(u'/', -1) : QUrl(url).query();
    // An empty string is contained in every text, so an empty token would turn the searches below
    // into failures that say nothing about a leak.
    ASSERT_FALSE(subToken.isEmpty());
    EXPECT_TRUE(f.secrets.secrets().contains(AuthNotifier::cachedSubscriptionInfoKey));
    EXPECT_TRUE(f.secrets.secrets().contains(AuthService::cachedSubscribeUrlKey));
    // The raw bytes of the file are searched, not single keys, so a secret is found under whatever
    // key it was written.
    const QByteArray prefs = f.prefsFile();
    // Shows that the file was really written; the searches for secrets would pass on an empty one.
    EXPECT_TRUE(prefs.contains("cached_user_info"));
    for (const QString &secret : {token, subToken, demoPassword}) {
        EXPECT_FALSE(prefs.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(logs.any(secret)) << secret.toStdString();
    }
    // The line names attempt 1: the import succeeded without a retry.
    EXPECT_TRUE(logs.any(QStringLiteral("[AUTH] ✅ 订阅导入成功（尝试 1）")));

    // Every reader of the cached subscription gets the whole record, not
    // only the first.
    ASSERT_TRUE(s.state().subscriptionInfo);
    // Reading several times shows that a read neither uses up nor shortens the cached record.
    for (int read = 0; read < 3; ++read) {
        const auto cached = runTask(s.notifier->fetchSubscription(false));
        ASSERT_TRUE(cached && *cached) << read;
        EXPECT_EQ(**cached, *s.state().subscriptionInfo) << read;
    }
}

TEST_P(SessionDialect, RefusedLoginsEachCarryTheirOwnTimeAndOfflineSendsNothing) {
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    // A refusal is an answer of false, not an absent one: the task finished and the panel said no.
    EXPECT_EQ(runTask(s.notifier->login(demoEmail, QStringLiteral("wrong"))), std::optional<bool>(false));
    const qint64 first = s.state().errorTime;
    EXPECT_TRUE(s.state().errorMessage && !s.state().errorMessage->isEmpty());
    // The manual clock stands still unless moved, and the comparison below is strict.
    s.clock.advance(5ms);
    runTask(s.notifier->login(demoEmail, QStringLiteral("wrong")));
    // The newer time tells a second refusal from the first even when both have the same text.
    EXPECT_GT(s.state().errorTime, first);
    EXPECT_FALSE(s.state().isLoggedIn);
    EXPECT_FALSE(s.state().isLoading);

    // No panel is expected at this address. A login that went to the network all the same would
    // not end with the offline message checked below.
    Fixture g(dialect, QStringLiteral("http://127.0.0.1:1"));
    Session offline(g, true);
    // The refusal reads in the window's language: the Chinese text in Chinese.
    MessageRegistry::instance().load(*parseLocale(QStringLiteral("zh_CN")));
    EXPECT_EQ(runTask(offline.notifier->login(demoEmail, demoPassword)), std::optional<bool>(false));
    EXPECT_EQ(offline.state().errorMessage, QStringLiteral("无网络连接，请检查网络后重试"));
    // The registry is one for the whole process: loading English serves the second half here and
    // also leaves it in place for the tests that follow.
    MessageRegistry::instance().load(*parseLocale(QStringLiteral("en")));
    EXPECT_EQ(runTask(offline.notifier->login(demoEmail, demoPassword)), std::optional<bool>(false));
    EXPECT_EQ(offline.state().errorMessage,
              QStringLiteral("No network connection, please check the network and retry"));
    EXPECT_EQ(offline.state().errorDetails, (json{{"tech_details", "NetworkStatus: offline"}}));
}

TEST_P(SessionDialect, StartUpRestoresTheSessionAndImportsOnceTheCoreIsReady) {
    Fixture f(dialect, panel.baseUrl());
    // Signing in through the service and not the notifier leaves a stored token and a holder that
    // knows nothing yet, which is the position after a restart.
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    Session s(f);
    // Holds the import back, so that the state checks below see the restored session before
    // anything has been imported.
    s.app.coreReady = false;
    runTask(s.notifier->initialize());
    EXPECT_TRUE(s.state().isLoggedIn);
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::active);
    // The import waits for the core, and a second request meanwhile is dropped.
    s.clock.advance(1s);
    s.app.coreReady = true;
    ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
    EXPECT_EQ(s.imported, std::vector<bool>{true});
    EXPECT_EQ(s.app.importedUrls.size(), 1);
    // The event and the end of the run are separate things; a guard left set would drop every
    // later import.
    EXPECT_FALSE(s.notifier->importInProgress());
    // Nothing is imported twice by the safety net: a profile exists now.
    s.clock.advance(10s);
    // Gives whatever the 10 s woke a chance to run, so the count below would show a second import.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.app.importedUrls.size(), 1);
}

TEST_P(SessionDialect, AnUnavailablePlanIsSaidOnceAndTheProfileKept) {
    Fixture f(dialect, panel.baseUrl());
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    Session s(f);
    // A profile from before, so there is something the failed import could have damaged.
    s.app.profiles = {QStringLiteral("p0")};
    s.app.planUnavailable = true;
    runTask(s.notifier->initialize());
    ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
    // One attempt: another would get the same answer.
    EXPECT_EQ(s.app.importedUrls.size(), 1);
    // The user is told once and by the app's notice; the same text also stays in the state as the
    // import message.
    EXPECT_EQ(s.app.notices, QStringList{QStringLiteral("套餐不可用")});
    EXPECT_EQ(s.state().importMessage, QStringLiteral("套餐不可用"));
    EXPECT_EQ(s.app.profiles, QStringList{QStringLiteral("p0")});
    // Giving up is announced too: whoever waits for the event gets false and doesn't wait for
    // ever.
    EXPECT_EQ(s.imported, std::vector<bool>{false});
}

TEST_P(SessionDialect, StartUpAsksForTheSubscriptionWhenTheUserRecordFails) {
    json state = demoState();
    // One override for the panel: this path answers 500 while the login and the subscription keep
    // working. The nested braces make an array with a single object in it.
    state["overrides"] = json::array({{{"method", "GET"}, {"path", "/api/v1/user/info"}, {"status", 500}}});
    // A panel of its own, so the override stays away from the shared one.
    PanelProcess failing;
    ASSERT_TRUE(failing.start(dialect, QByteArray::fromStdString(state.dump())));
    Fixture f(dialect, failing.baseUrl());
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    Session s(f);
    // The profile list is not empty, so no import for want of a profile mixes into the start-up.
    s.app.profiles = {QStringLiteral("p0")};
    runTask(s.notifier->checkLoginStatus());
    EXPECT_TRUE(s.state().isLoggedIn);
    // The failed user record neither signs the user out nor stops the second request: the
    // subscription still arrives whole.
    EXPECT_FALSE(s.state().userInfo);
    ASSERT_TRUE(s.state().subscriptionInfo);
    EXPECT_TRUE(s.state().subscriptionInfo->contains("subscribe_url"));
}

TEST_P(SessionDialect, CachedRecordsShowFirstAndWithoutATokenNobodyIsSignedIn) {
    Fixture f(dialect, panel.baseUrl());
    f.prefs->setString(AuthNotifier::cachedUserInfoKey, QStringLiteral("{\"email\":\"a@b.c\"}"));
    Session half(f);
    runTask(half.notifier->loadCachedData());
    // Signed in from the cache takes both records; one alone may be left from a write that never
    // got to the other.
    EXPECT_FALSE(half.state().isLoggedIn) << "only one of the two records";

    runTask(
        f.secrets.writeSecret(AuthNotifier::cachedSubscriptionInfoKey, QStringLiteral("{\"plan_id\":1}")));
    Session s(f);
    runTask(s.notifier->initialize());
    // The cached records show the user as signed in first, then the check finds no token and takes
    // it back. Two entries mean no further flicker.
    EXPECT_EQ(s.shownLoggedIn, (std::vector<bool>{true, false}));
    // Only the sign-in and the status are withdrawn here; the user record from the cache stays in
    // the state.
    EXPECT_TRUE(s.state().userInfo);
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::none);
}

// The panel address answers nothing: each request hangs until its limit.
struct SilentServer {
    QTcpServer server;
    // Holding the sockets keeps the connections open: closing them would give the client an error
    // at once and not a hang. The list comes after the server so that it is destroyed first.
    // Pending sockets are children of the server, which would otherwise delete them before their
    // owners here do.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    SilentServer() {
        // Port 0 lets the system pick a free one; url() reads it back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection())
                held.emplace_back(socket);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

TEST(AuthSession, ARefreshThatTimesOutKeepsTheOldRecordAndTheStatusBecomesNone) {
    SilentServer silent;
    Fixture f(QStringLiteral("xboard"), silent.url());
    // This record reads as active, which makes the later none a change brought about by the
    // refresh.
    const json old{{"plan_id", 1}, {"expired_at", nullptr}, {"subscribe_url", "https://x/s?token=1"}};
    f.prefs->setString(AuthNotifier::cachedUserInfoKey, QStringLiteral("{\"email\":\"a@b.c\"}"));
    runTask(
        f.secrets.writeSecret(AuthNotifier::cachedSubscriptionInfoKey, QString::fromStdString(old.dump())));
    Session s(f);
    runTask(s.notifier->loadCachedData());
    ASSERT_EQ(s.state().subscriptionStatus, SubscriptionStatus::active);

    auto refresh = s.notifier->refreshUserData();
    bool done = false;
    bool gotRecords = true;
    // The values go in as parameters because those are copied into the coroutine, while captures
    // would end with this temporary lambda, long before the task does. The flag is set last, so
    // once it is true the result is there to read.
    auto watch = [](QCoro::Task<bool> t, bool *flag, bool *got) -> QCoro::Task<> {
        *got = co_await t;
        *flag = true;
    }(std::move(refresh), &done, &gotRecords);
    // Nothing answers: both records run into their 10 s limits.
    ASSERT_TRUE(s.until([&] { return done; }, 2s));
    // The variable began as true, so false can only be the refresh's own answer.
    EXPECT_FALSE(gotRecords);
    EXPECT_EQ(s.state().subscriptionInfo, old);
    // The old record alone would still give active; none says that the panel did not confirm it.
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::none);
    // Silence from the panel is no refusal of the token, so the user stays signed in.
    EXPECT_TRUE(s.state().isLoggedIn);
    EXPECT_TRUE(s.app.importedUrls.isEmpty());
}

TEST_P(SessionDialect, ASilentReloginWhoseSubscriptionDoesNotComeKeepsTheRecordWithStatusNone) {
    json state = demoState();
    state["overrides"] =
        json::array({{{"method", "GET"}, {"path", "/api/v1/user/getSubscribe"}, {"status", 500}}});
    PanelProcess failing;
    ASSERT_TRUE(failing.start(dialect, QByteArray::fromStdString(state.dump())));
    Fixture f(dialect, failing.baseUrl());
    const json old = cacheSignedInRecords(f);
    // The login comes after the made-up records and gives the service a token that the panel
    // knows, so only the subscription request fails.
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    Session s(f);
    runTask(s.notifier->loadCachedData());
    ASSERT_EQ(s.state().subscriptionStatus, SubscriptionStatus::active);

    // The capture starts only now, so the wait below can't be met by a line logged earlier.
    LogCapture logs;
    // Stands for a silent re-login: the holder hears it on the bus and reads the records again.
    f.bus.emitTokenRefreshed();
    // The log line marks the end of the refresh. Waiting for a state value could stop halfway,
    // with one record handled and the other still on its way.
    ASSERT_TRUE(s.until([&] { return logs.any(QStringLiteral("[AUTH-PROVIDER] ✅ 用户数据已刷新")); }));
    EXPECT_TRUE(s.state().isLoggedIn);
    EXPECT_EQ(s.state().subscriptionInfo, old);
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::none);
    ASSERT_TRUE(s.state().userInfo);
    EXPECT_EQ(s.state().userInfo->value("email", ""), demoEmail.toStdString()) << "the fresh user record";
}

TEST_P(SessionDialect, ImportRetriesReapplyAndGiveUp) {
    Fixture f(dialect, panel.baseUrl());
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    {
        // No groups until the second re-apply: still a success.
        Session s(f);
        // The import and the first re-apply both leave no groups; the second re-apply brings them,
        // and the checks below expect exactly two.
        s.app.groupsOnApply = 2;
        runTask(s.notifier->checkLoginStatus());
        ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
        EXPECT_EQ(s.imported, std::vector<bool>{true});
        EXPECT_EQ(s.app.applies, 2);
    }
    {
        // Every download fails: three attempts, then the event says so.
        Session s(f);
        // A new Session with an empty profile list: the one above has ended, so its holder no
        // longer listens on the shared bus.
        s.app.failDownload = true;
        // Both tasks are kept in variables while the clock moves. The first is under way when the
        // second is asked for.
        auto run = s.notifier->autoImportSubscription();
        auto again = s.notifier->autoImportSubscription(); // dropped: one import at a time
        ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
        EXPECT_EQ(s.imported, std::vector<bool>{false});
        // Three URLs for two calls: had the second call run as well, there would be more.
        EXPECT_EQ(s.app.importedUrls.size(), 3);
        EXPECT_FALSE(s.notifier->importInProgress());
    }
}

TEST_P(SessionDialect, TokenInvalidReturnsToTheInitialStateAtOnce) {
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    ASSERT_TRUE(*runTask(s.notifier->login(demoEmail, demoPassword)));
    // The import is let finish first, so that what follows is the work of the forced logout alone
    // and p1 exists to be kept.
    ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
    // The panel stops knowing the token; nothing is saved to log in again.
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    // The answer itself is ignored. What counts is that the panel refuses the stale token, which
    // reaches the holder as a forced logout.
    runTask(f.auth->send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(s.until([&] { return !s.state().isLoggedIn; }));
    EXPECT_FALSE(s.state().userInfo);
    EXPECT_FALSE(s.notifier->importInProgress());
    // The state is reset before the stores are emptied, so the removal gets a wait of its own.
    ASSERT_TRUE(s.until([&] { return !f.secrets.secrets().contains(AuthService::cachedSubscribeUrlKey); }));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthNotifier::cachedSubscriptionInfoKey));
    EXPECT_FALSE(f.prefs->containsKey(AuthNotifier::cachedUserInfoKey));
    // The forced logout keeps the profiles.
    EXPECT_EQ(s.app.profiles, QStringList{QStringLiteral("p1")});
}

TEST_P(SessionDialect, StartUpWhoseTokenThePanelRefusesStaysSignedOut) {
    Fixture f(dialect, panel.baseUrl());
    // A token the panel no longer knows (it forgot its sessions), nothing
    // saved to log in again: the check's own requests sign the user out, and
    // what the check found afterwards must not sign them in again.
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    Session s(f);
    runTask(s.notifier->checkLoginStatus());
    // Waits until the refusal has been reported and no attempt to log in again is running; before
    // that the outcome is still open.
    ASSERT_TRUE(s.until([&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
    // The condition never holds, so this is a plain wait of 300 ms, about 15 rounds or 1.5 s on
    // the manual clock, and its false result is meant to be ignored.
    s.until([] { return false; }, 100ms, 300); // whatever the check left running settles
    EXPECT_FALSE(s.state().isLoggedIn);
    EXPECT_FALSE(s.state().userInfo);
    // value_or(true) makes a task that gave no answer count as "still has a token", so it fails
    // the check and can't pass unnoticed.
    EXPECT_FALSE(runTask(f.auth->hasToken()).value_or(true));
    // The end state alone would hide a short wrong sign-in, so every state shown on the way is
    // checked as well.
    for (const bool shown : s.shownLoggedIn)
        EXPECT_FALSE(shown);
}

TEST_P(SessionDialect, StartUpFromCachedRecordsWhoseTokenThePanelRefusesSignsOut) {
    // The panel forgot its sessions while the window was closed; the user
    // record comes from the cache, so the first request the panel refuses is
    // the subscription's. The panel words the refusal in the window's
    // language.
    for (const char *language : {"zh_CN", "en"}) {
        // Adds the language to any failure in the helper, which otherwise looks the same for both
        // rounds.
        SCOPED_TRACE(language);
        MessageRegistry::instance().load(*parseLocale(QString::fromLatin1(language)));
        startUpWithARefusedToken();
    }
    MessageRegistry::instance().load(*parseLocale(QStringLiteral("en")));
}

// Builds a new fixture for each call, so the second language starts from the same stores as the
// first and not from what a sign-out left.
void SessionDialect::startUpWithARefusedToken() {
    Fixture f(dialect, panel.baseUrl());
    cacheSignedInRecords(f);
    runTask(f.auth->saveToken(QStringLiteral("stale-token")));
    Session s(f);
    s.app.profiles = {QStringLiteral("p0")}; // no import of an empty profile list on the way
    runTask(s.notifier->initialize());
    // The counter proves that the refusal was noticed as one. Being signed out for some other
    // reason would not end this wait.
    ASSERT_TRUE(s.until([&] { return f.tokenInvalid > 0 && !f.auth->reloginInProgress(); }));
    s.until([] { return false; }, 100ms, 300);
    EXPECT_FALSE(s.state().isLoggedIn);
    EXPECT_FALSE(runTask(f.auth->hasToken()).value_or(true));
}

TEST(AuthSession, AStartUpWhoseSubscriptionDoesNotComeKeepsTheCachedOneWithStatusNone) {
    // Nothing listens at the panel's address: what the cache showed stays,
    // but no plan counts as active until the panel says so.
    QTcpServer closed;
    // Listening for a moment yields a port that was free; once it is closed again, connecting
    // there is refused quickly and needs no time limit to pass.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    Fixture f(QStringLiteral("xboard"), url);
    const json subscription = cacheSignedInRecords(f);
    // With a token the start-up counts as that of a signed-in user. The panel can't refuse it, as
    // nobody answers.
    runTask(f.auth->saveToken(QStringLiteral("some-token")));
    Session s(f);
    s.app.profiles = {QStringLiteral("p0")};
    runTask(s.notifier->initialize());
    // An unreachable panel leaves the user signed in, unlike one that refuses the token.
    EXPECT_TRUE(s.state().isLoggedIn);
    EXPECT_EQ(s.state().subscriptionInfo, subscription);
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::none);
}

TEST(AuthSession, AMissingResetPriceIsTakenFromThePlanRecords) {
    // The plan list as the plan service answers it: records read from the
    // panel's objects, prices in whole cents.
    Fixture f(QStringLiteral("xboard"), QStringLiteral("http://127.0.0.1:9"));
    // The price comes in two shapes, nested under prices or flat as reset_price, and one entry is
    // no object at all; it must not spoil the rest of the list.
    const PlanList list = readPlanList(json::parse(R"([{"id": 3, "prices": {"reset_traffic": 1500}},
                                                         {"id": 4, "reset_price": 1990},
                                                         {"id": 5}, "junk"])"));
    int asked = 0;
    AuthNotifierOptions o{.isOffline = [] { return false; }};
    o.auth = f.auth.get();
    // The lambda refers to the list and the counter by reference; both are declared before the
    // notifier and so outlive it.
    o.fetchPlans = [&list, &asked]() -> QCoro::Task<PanelResult<PlanList>> {
        ++asked;
        co_return list;
    };
    o.initializeOnCreation = false;
    AuthNotifier notifier(std::move(o));

    // Plan 3 has 1500 under prices, which lands in plan.reset_price beside the name that was
    // there. Plan 4 comes without a plan object, so one is made with its id and 1990. The last
    // record already has 700 and is given back as it is.
    const struct {
        json info;
        json completed;
    } cases[] = {
        {{{"plan_id", 3}, {"plan", {{"id", 3}, {"name", "S"}}}},
         {{"plan_id", 3}, {"plan", {{"id", 3}, {"name", "S"}, {"reset_price", 1500}}}}},
        {{{"plan_id", 4}}, {{"plan_id", 4}, {"plan", {{"id", 4}, {"reset_price", 1990}}}}},
        // A plan without a reset price says so; an unknown one leaves the record.
        {{{"plan_id", 5}}, {{"plan_id", 5}, {"plan", {{"id", 5}, {"reset_price", nullptr}}}}},
        {{{"plan_id", 9}}, {{"plan_id", 9}}},
        {{{"plan_id", 3}, {"plan", {{"reset_price", 700}}}},
         {{"plan_id", 3}, {"plan", {{"reset_price", 700}}}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runTask(notifier.completeResetPrice(c.info)), c.completed) << c.info.dump();
    // Five records, four questions: the one that brings its own price needs no plan list, and each
    // of the others asks anew.
    EXPECT_EQ(asked, 4);
}

TEST_P(SessionDialect, LogoutClearsEverythingInOrder) {
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    // Remembered credentials are set up beforehand, to show at the end that a logout leaves them
    // alone.
    f.prefs->setBool(AuthService::rememberMeKey, true);
    f.prefs->setString(AuthService::savedEmailKey, demoEmail);
    ASSERT_TRUE(*runTask(s.notifier->login(demoEmail, demoPassword)));
    ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
    // A second profile, so the order in which the files are deleted can be seen.
    s.app.profiles << QStringLiteral("p2");
    s.app.running = true;
    // The stop now takes 500 ms on the Session's clock, so the logout really is suspended in the
    // middle and must resume.
    s.app.stopClock = &s.clock;
    // Drops what the login and the import noted; the comparison below starts with the logout's
    // first step.
    s.app.events.clear();

    // The sign-out waits for the proxy to stop and goes on after it (it
    // crashed there once).
    QCoro::Task<> signingOut = s.notifier->logout();
    // The task is polled with until() because the clock has to move for the stop to end; waiting
    // for the task alone would leave it standing.
    ASSERT_TRUE(s.until([&] { return signingOut.isReady(); }));
    // The files may still be going when the logout itself is done, so the last deletion is waited
    // for separately.
    ASSERT_TRUE(s.until([&] { return s.app.events.contains(QStringLiteral("delete p2")); }));
    // The configuration is saved without profiles before any file goes; the
    // files go one profile after the other, beside the rest of the logout.
    QStringList steps = s.app.events;
    // Clearing the groups runs beside the file deletions and has no fixed place among them. It is
    // taken out of the exact list, and only its position after the save is checked.
    steps.removeAll(QStringLiteral("groups cleared"));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("account caches"), QStringLiteral("app config"),
                                  QStringLiteral("stop"), QStringLiteral("profiles cleared"),
                                  QStringLiteral("current cleared"), QStringLiteral("save"),
                                  QStringLiteral("delete p1"), QStringLiteral("delete p2")}));
    EXPECT_GT(s.app.events.indexOf(QStringLiteral("groups cleared")),
              s.app.events.indexOf(QStringLiteral("save")));
    EXPECT_FALSE(s.state().isLoggedIn);
    EXPECT_FALSE(s.state().userInfo);
    EXPECT_FALSE(s.state().subscriptionInfo);
    for (const QString &key :
         {AuthService::tokenKey, AuthNotifier::cachedSubscriptionInfoKey, AuthService::cachedSubscribeUrlKey})
        EXPECT_FALSE(f.secrets.secrets().contains(key)) << key.toStdString();
    // Names of keys are searched in the raw file, so even an entry with an empty value would be
    // noticed.
    const QByteArray prefs = f.prefsFile();
    for (const char *key : {"auth_token", "user_email", "cached_user_info", "cached_subscription_info",
                            "cached_subscribe_url", "subscribe_url"})
        EXPECT_FALSE(prefs.contains(key)) << key;
    // The remembered credentials stay.
    EXPECT_EQ(f.prefs->getString(AuthService::savedEmailKey), demoEmail);
    // The first false is from a state shown before the login was accepted; one true and one false
    // follow, with no return to signed in during the logout.
    EXPECT_EQ(s.shownLoggedIn, (std::vector<bool>{false, true, false}));
}

// The personal center refreshes the records as it opens; a sign-out from it
// while they are on their way, or a page opened during the sign-out, leaves
// none of the account on disk.
TEST_P(SessionDialect, ARefreshUnderWayAtTheSignOutWritesNothingBack) {
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    ASSERT_TRUE(*runTask(s.notifier->login(demoEmail, demoPassword)));
    ASSERT_TRUE(s.until([&] { return !s.imported.empty(); }));
    // The record is on disk before the sign-out, so its absence afterwards means something.
    ASSERT_TRUE(f.prefsFile().contains("cached_user_info"));

    bool refreshed = false;
    bool gotRecords = true;
    // Started before the logout and not awaited, so its requests are on their way when the
    // sign-out begins.
    auto watch = [](QCoro::Task<bool> t, bool *flag, bool *got) -> QCoro::Task<> {
        *got = co_await t;
        *flag = true;
    }(s.notifier->refreshUserData(), &refreshed, &gotRecords);
    QCoro::Task<> signingOut = s.notifier->logout();
    // A page opened while the sign-out runs asks for a refresh too.
    bool lateRefreshed = false;
    bool lateGotRecords = true;
    // Started after the logout has begun: the holder has to turn down this refresh too, not only
    // the one it found running.
    auto lateWatch = [](QCoro::Task<bool> t, bool *flag, bool *got) -> QCoro::Task<> {
        *got = co_await t;
        *flag = true;
    }(s.notifier->refreshUserData(), &lateRefreshed, &lateGotRecords);
    // All three must have ended before the stores are looked at, otherwise a late write could come
    // after the check.
    ASSERT_TRUE(s.until([&] { return signingOut.isReady() && refreshed && lateRefreshed; }));
    EXPECT_FALSE(gotRecords);
    EXPECT_FALSE(lateGotRecords);
    EXPECT_FALSE(s.state().isLoggedIn);
    EXPECT_FALSE(s.state().userInfo);
    // A refresh that wrote its answer after the sign-out would put the user back here and the
    // subscription into the secret store.
    EXPECT_FALSE(f.prefsFile().contains("cached_user_info"));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthNotifier::cachedSubscriptionInfoKey));
}

TEST_P(SessionDialect, GiftCardsInTheDialectOfThePanel) {
    LogCapture logs;
    Fixture f(dialect, panel.baseUrl());
    // The stored dialect of the fixture is the panel's; a xiao guess is checked.
    ASSERT_TRUE(runTask(f.auth->loginWithFallback(demoEmail, demoPassword))->success);
    const auto redeemed = runTask(f.auth->redeemGiftCard(QStringLiteral("DEMO-GIFT-10")));
    ASSERT_TRUE(redeemed && *redeemed);
    EXPECT_TRUE((*redeemed)->redeemed) << (*redeemed)->reason.toStdString();
    // The same code a second time: the panel does answer, so there is a result, but it says not
    // redeemed and gives a reason.
    const auto again = runTask(f.auth->redeemGiftCard(QStringLiteral("DEMO-GIFT-10")));
    ASSERT_TRUE(again && *again);
    EXPECT_FALSE((*again)->redeemed);
    EXPECT_FALSE((*again)->reason.isEmpty());
    // The capture has run since before the first request, so it covers both attempts. A code is
    // worth money and stays out of the log.
    EXPECT_FALSE(logs.any(QStringLiteral("DEMO-GIFT-10")));

    // An unreachable panel gives nothing to judge.
    Fixture down(dialect, QStringLiteral("http://127.0.0.1:1"));
    // A token is stored so that the lack of one can't be why no result comes back.
    runTask(down.auth->saveToken(QStringLiteral("t")));
    const auto none = runTask(down.auth->redeemGiftCard(QStringLiteral("X")));
    ASSERT_TRUE(none);
    // The task finished, but its answer is empty, which keeps "could not ask" apart from a card
    // that the panel turned down.
    EXPECT_FALSE(*none);
}

TEST_P(SessionDialect, RegistrationSignsInAndImportsOnlyAnActivePlan) {
    Fixture f(dialect, panel.baseUrl());
    Session s(f);
    const QString email = QStringLiteral("newcomer@example.com");
    ASSERT_TRUE(runTask(f.auth->sendEmailVerify(email)));
    // The code is read from the panel itself, as the user would read it from the mail.
    const std::optional<QString> code = panel.emailCode(email);
    ASSERT_TRUE(code);
    ASSERT_EQ(runTask(s.notifier->registerAccount(email, QStringLiteral("pass-12345"), *code)),
              std::optional<bool>(true));
    EXPECT_TRUE(s.state().isLoggedIn);
    // The success text travels in errorMessage, so a filled errorMessage does not by itself mean a
    // failure.
    EXPECT_EQ(s.state().errorMessage, appMessages().registerSucceeded());
    ASSERT_TRUE(s.state().userInfo);
    EXPECT_EQ((*s.state().userInfo)["email"], email.toStdString());
    // A new account has no plan: nothing is imported, also past the 3 s pause.
    EXPECT_EQ(s.state().subscriptionStatus, SubscriptionStatus::none);
    // 5 s is beyond the 3 s pause, so an import merely put off would have started by now.
    s.clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.app.importedUrls.isEmpty());

    // The same address again: the panel's refusal is the operation's answer.
    Session again(f);
    ASSERT_TRUE(runTask(f.auth->sendEmailVerify(email)));
    const std::optional<QString> second = panel.emailCode(email);
    ASSERT_TRUE(second);
    // The verification code is new and valid, so what the panel refuses is the address already in
    // use.
    EXPECT_EQ(runTask(again.notifier->registerAccount(email, QStringLiteral("pass-12345"), *second)),
              std::optional<bool>(false));
    EXPECT_FALSE(again.state().isLoggedIn);
    EXPECT_TRUE(again.state().errorMessage && !again.state().errorMessage->isEmpty());
}

// Each test of the suite runs once for every name here. Where a test branches on the dialect it
// asks for "xboard" only, so "v2board" and "xiao" share the other branch; a new name would join
// them there.
INSTANTIATE_TEST_SUITE_P(Dialects, SessionDialect, ::testing::Values("xboard", "v2board", "xiao"));
