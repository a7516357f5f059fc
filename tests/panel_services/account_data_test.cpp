// Plans, subscription info, user record and traffic log against KerravoPanel
// in every dialect, with their cache ages on the manual clock.

#include "panel_fixture.h"

#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/traffic_stats_cache_service.h"
#include "services/panel/user_info_service.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Wires the services as the client needs them: `subscription` holds a pointer to `plans`, and
// `user` holds one to `cache`. Members are initialised in declaration order, so each of those must
// stay declared after what it points to. The `user` lambda captures `this`, so a copied or moved
// object would still read the flag of the old one. The session must outlive this struct.
struct AccountServices {
    PanelSession &s;
    PlanService plans;
    SubscriptionService subscription;
    TrafficStatsCacheService cache;
    UserInfoService user;
    // Read through the lambda at the moment `user` asks, so a test can flip it after construction
    // to play a logged-out user.
    bool loggedIn = true;

    explicit AccountServices(PanelSession &session)
        : s(session), plans({session.auth.get(), session.prefs.get(), [] {}, &session.clock}),
          subscription({session.auth.get(), &plans, &session.clock}),
          cache(session.prefs.get(), &session.clock),
          user({session.auth.get(), &cache, [this] { return loggedIn; }, &session.clock}) {}
};

// Returns a pointer into the caller's `plans`, good as long as that json lives unchanged, or
// nullptr when no entry matches. An entry without an id counts as 0. Each entry must be an object,
// since `value()` throws on other types.
const json *planById(const json &plans, int id) {
    for (const json &p : plans)
        if (p.value("id", 0) == id)
            return &p;
    return nullptr;
}

// What the service answered is what it kept: the plans read from its copy.
QList<PlanInfo> readPlansOf(const std::optional<json> &kept) {
    // No copy becomes an empty list, so comparing it with a non-empty answer fails as a plain
    // mismatch instead of reading an empty optional.
    return kept ? readPlans(*kept) : QList<PlanInfo>();
}

// Gives this suite its own name, so that it can be instantiated with its own list of dialects
// below.
class AccountData : public DialectTest {};

} // namespace

TEST_P(AccountData, PlansAreCachedPersistedAndFallBack) {
    json state = demoState();
    state["float_prices"] = true; // 1499.9999999 and the like
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), state));
    AccountServices a(s);

    const auto plans = runTask(a.plans.fetchPlans());
    // There are two layers to check: `plans` says whether the task delivered anything, `*plans`
    // whether the service answered with a result or a refusal. Reading through both is sound once
    // this line has passed.
    ASSERT_TRUE(plans && *plans);
    const PlanInfo *standard = (*plans)->plan(1);
    ASSERT_TRUE(standard);
    // Float prices come out as whole cents, rounded, in the answer and in
    // the copy kept for the next start.
    EXPECT_EQ(standard->monthPrice, 1500);
    EXPECT_EQ(standard->resetPrice, 500);
    const std::optional<json> persisted = a.plans.loadPersistedPlans();
    ASSERT_TRUE(persisted);
    const json *stored = planById(*persisted, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["month_price"], json(1500));
    EXPECT_EQ((*stored)["reset_price"], json(500));
    // This dialect also nests its prices under `prices`, so the rounding to cents has to reach
    // that second place as well: 1499.9999999 becomes 1500 in both.
    if (dialect() == QLatin1String("xboard"))
        EXPECT_EQ((*stored)["prices"]["monthly"], json(1500));
    EXPECT_EQ(readPlansOf(persisted), (*plans)->plans);
    EXPECT_EQ(readPlansOf(a.plans.cachedPlans()), (*plans)->plans);

    // Within 120 s the memory copy answers, even with the panel gone.
    s.panel.stop();
    // One second short of the limit. With the panel already stopped, a right answer can't have
    // come from a new request.
    s.clock.advance(119s);
    const auto cached = runTask(a.plans.fetchPlans());
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->plans, (*plans)->plans);

    // Past it, with the panel down, the persisted copy answers aged 90 s.
    s.clock.advance(2s);
    // 119 s + 2 s = 121 s, so the memory copy has run out, and the call falls back to the
    // preferences rather than refusing.
    const auto fallback = runTask(a.plans.fetchPlans(true));
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_EQ((*fallback)->plans, (*plans)->plans);
    EXPECT_EQ(a.plans.cachedAtMs(), s.clock.nowMs() - 90'000);

    // A fresh start reads the persisted copy at once.
    PlanService restarted({s.auth.get(), s.prefs.get(), [] {}, &s.clock});
    const auto atOnce = runTask(restarted.fetchPlans());
    ASSERT_TRUE(atOnce && *atOnce);
    EXPECT_EQ((*atOnce)->plans, (*plans)->plans);
    // The stored copy is handed out first while a refresh runs behind it. Waiting for its end
    // keeps the refresh from still being under way when `restarted` and the session are destroyed.
    EXPECT_TRUE(restarted.refreshing());
    EXPECT_TRUE(waitUntil([&] { return !restarted.refreshing(); }));
}

TEST_P(AccountData, PlanAnswersThatAreFailures) {
    struct Case {
        json body;
        int status;
        // The refusal's text: the panel's reason, when it gave one.
        QString reason;
    };
    // HTTP 200 alone doesn't make an answer good. A `fail` status refuses even when a plan list
    // comes with it, and so does `data` that is null or a single object instead of a list. The
    // reason stays empty unless the body has a `message`.
    const std::vector<Case> cases = {
        {{{"status", "fail"}, {"data", json::array({{{"id", 1}}})}}, 200, {}},
        {{{"status", "fail"}, {"message", "套餐暂停销售"}, {"data", json::array()}},
         200,
         QStringLiteral("套餐暂停销售")},
        {{{"data", nullptr}}, 200, {}},
        {{{"data", {{"id", 1}}}}, 200, {}},
        {{{"message", "Server Error"}}, 500, QStringLiteral("Server Error")},
    };
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(dialect(), stateWithOverrides(json::array(
                                           {override("GET", "/api/v1/user/plan/fetch", c.status, c.body)}))));
        // Were this empty list taken for a kept copy, the fallback would answer with no plans and
        // hide the refusal this loop looks for.
        s.prefs->setString(PlanService::persistedKey, QStringLiteral("[]")); // counts as none
        AccountServices a(s);
        const auto plans = runTask(a.plans.fetchPlans());
        ASSERT_TRUE(plans);
        EXPECT_FALSE(*plans) << c.body.dump();
        EXPECT_EQ(plans->error(), c.reason) << c.body.dump();
        // A refusal must leave nothing behind, or the next call within the cache's lifetime would
        // be served from a failed answer.
        EXPECT_FALSE(a.plans.cachedPlans());
    }
    // Out of reach with no kept copy: a refusal without a reason.
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    // Stopped after the start has succeeded, so what fails here is the plan request and not the
    // setup of the session.
    s.panel.stop();
    AccountServices a(s);
    const auto plans = runTask(a.plans.fetchPlans());
    ASSERT_TRUE(plans);
    EXPECT_FALSE(*plans);
    // Qt compares a null and an empty QString as equal, so this accepts either form of "no
    // reason".
    EXPECT_EQ(plans->error(), QString());
}

TEST_P(AccountData, SubscriptionInfoAndItsResetPrice) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    AccountServices a(s);
    const auto info = runTask(a.subscription.fetchCompletedSubscription());
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((**info)["plan_id"], json(1));
    // 500 is the same reset price that the plan list gives for plan 1 in the test above.
    EXPECT_EQ((**info)["plan"]["reset_price"], json(500));
    EXPECT_FALSE(jsonText((**info)["subscribe_url"]).isEmpty());

    // Both copies answer for 30 s; a forced call within them still gets the
    // session's copy, and after clearing both it asks the panel again.
    s.panel.stop();
    // Still inside the 30 s. The panel is stopped first, so the forced call below can succeed from
    // a kept copy alone.
    s.clock.advance(29s);
    EXPECT_EQ(valueOf(runTask(a.subscription.fetchCompletedSubscription(true))), **info);
    a.subscription.clearSubscriptionCaches();
    // With both copies cleared the request goes to the stopped panel. `valueOf` turns the refusal
    // into nullopt.
    EXPECT_EQ(valueOf(runTask(a.subscription.fetchCompletedSubscription())), std::nullopt);
}

TEST(ResetPrice, CompletedFromThePlanList) {
    // No panel: the plan list comes from the persisted copy.
    PanelSession s;
    // This session is never started, so its preferences are opened by hand. That has to come
    // before the services are built, because they take the raw pointer from `s.prefs.get()`.
    s.prefs = std::move(
        PreferencesStore::open(s.dir.filePath(QStringLiteral("p.json")), QStringLiteral("k.")).store);
    ASSERT_TRUE(s.prefs);
    AuthService::Options o;
    o.address = PanelAddressSource::fixed(QStringLiteral("http://127.0.0.1:9"));
    o.panelConfig = &s.config;
    o.clock = &s.clock;
    AuthService auth(std::move(o));
    // Three shapes in one list: a price nested under `prices.reset_traffic`, a flat float, and an
    // entry that isn't an object. 1989.9999999 has to come out as 1990, and the stray string must
    // not spoil its neighbours.
    s.prefs->setString(PlanService::persistedKey,
                       QStringLiteral(R"([{"id": 3, "prices": {"reset_traffic": 1500}},
                                          {"id": 4, "reset_price": 1989.9999999}, "junk"])"));
    PlanService plans({&auth, s.prefs.get(), [] {}, &s.clock});
    SubscriptionService subscription({&auth, &plans, &s.clock});

    struct Case {
        json info;
        json expected;
    };
    // A missing price is filled in from the plan with the same id, and a missing or null `plan` is
    // created for it, as {"id": 4, "reset_price": 1990}. A text id "3", the unknown id 9 and id 0
    // leave the record as it was. A price already there stays: 700, although the list says 1500
    // for plan 3.
    const std::vector<Case> cases = {
        {{{"plan_id", 3}, {"plan", {{"id", 3}}}},
         {{"plan_id", 3}, {"plan", {{"id", 3}, {"reset_price", 1500}}}}},
        {{{"plan_id", 3}}, {{"plan_id", 3}, {"plan", {{"id", 3}, {"reset_price", 1500}}}}},
        {{{"plan_id", 4}, {"plan", nullptr}}, {{"plan_id", 4}, {"plan", {{"id", 4}, {"reset_price", 1990}}}}},
        {{{"plan_id", "3"}}, {{"plan_id", "3"}}},
        {{{"plan_id", 9}}, {{"plan_id", 9}}},
        {{{"plan_id", 0}}, {{"plan_id", 0}}},
        {{{"plan", {{"id", 3}, {"reset_price", 700}}}}, {{"plan", {{"id", 3}, {"reset_price", 700}}}}},
    };
    for (const Case &c : cases) {
        const json caller = c.info;
        const auto completed = runTask(subscription.completeResetPrice(caller));
        ASSERT_TRUE(completed);
        EXPECT_EQ(*completed, c.expected) << c.info.dump();
        // The completed record is a separate value, so a caller may go on using the one it passed
        // in.
        EXPECT_EQ(caller, c.info);
    }
    // Reading the stored plans sets off a refresh, which has to end before the services it uses
    // leave scope.
    EXPECT_TRUE(waitUntil([&] { return !plans.refreshing(); }));
}

TEST_P(AccountData, UserRecordCacheAges) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    AccountServices a(s);
    const auto record = runTask(a.user.fetchUserInfo());
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((**record)["email"], json("demo@kerravo.test"));
    EXPECT_EQ((**record)["balance"], json(5000));

    s.panel.stop();
    // Just inside the record's lifetime: at 29 minutes it still answers, and at 31, reached below,
    // it no longer does.
    s.clock.advance(29min);
    EXPECT_EQ(valueOf(runTask(a.user.fetchUserInfo())), **record);
    // After a restart the stored copy keeps its time.
    TrafficStatsCacheService restarted(s.prefs.get(), &s.clock);
    EXPECT_EQ(restarted.getCachedUserInfo(), **record);
    s.clock.advance(2min);
    // The age counts from the original fetch (29 + 2 = 31 minutes), not from when `restarted` was
    // built. Reading an expired record also removes its key from the preferences, as the next
    // check shows.
    EXPECT_EQ(restarted.getCachedUserInfo(), std::nullopt);
    EXPECT_FALSE(s.prefs->containsKey(TrafficStatsCacheService::userInfoKey));
    EXPECT_EQ(valueOf(runTask(a.user.fetchUserInfo())), std::nullopt);
}

TEST_P(AccountData, TrafficLogAndItsDayLifetime) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    AccountServices a(s);
    const auto log = runTask(a.user.fetchTrafficLogForUser(false));
    ASSERT_TRUE(log && *log);
    ASSERT_EQ((*log)->size(), 3);
    EXPECT_EQ((*log)->at(0).recordAt, 1765670400);

    s.panel.stop();
    s.clock.advance(23h);
    TrafficStatsCacheService restarted(s.prefs.get(), &s.clock);
    const std::optional<json> kept = restarted.getCachedTrafficLog();
    ASSERT_TRUE(kept);
    // The cache keeps the log as json, so it is read into records again before the two can be
    // compared.
    EXPECT_EQ(readTrafficLog(*kept), **log);
    // 23 h + 61 min is one minute past the day.
    s.clock.advance(61min);
    EXPECT_EQ(restarted.getCachedTrafficLog(), std::nullopt);

    a.loggedIn = false;
    EXPECT_EQ(valueOf(runTask(a.user.fetchTrafficLogForUser(true))), std::nullopt);
}

TEST_P(AccountData, UserAndTrafficAnswerShapes) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(),
                        stateWithOverrides(json::array(
                            {override("GET", "/api/v1/user/info", 200, {{"data", nullptr}, {"email", "x"}}),
                             override("GET", "/api/v1/user/stat/getTrafficLog", 200,
                                      {{"data", json::array({{{"u", 1}}, 5, {{"d", 2}}})}})}))));
    AccountServices a(s);
    // When `data` is null the whole body is taken as the record, so the fields beside it, here the
    // email, aren't lost.
    EXPECT_EQ(valueOf(runTask(a.user.fetchUserInfo(true))), json({{"data", nullptr}, {"email", "x"}}));
    // Entries that aren't objects, like the 5, are skipped, and absent fields read as 0: {"u": 1}
    // becomes {0, 1, 0}.
    EXPECT_EQ(valueOf(runTask(a.user.fetchTrafficLog(true))), (TrafficLog{{0, 1, 0}, {0, 0, 2}}));
    // The cache holds the panel's own entries without the skipped one and without the zeros filled
    // in on reading.
    EXPECT_EQ(a.cache.getCachedTrafficLog(), json::array({{{"u", 1}}, {{"d", 2}}}));

    // The overrides are handed over at the start, so the failing answers need a session of their
    // own.
    PanelSession failing;
    ASSERT_TRUE(failing.start(
        dialect(), stateWithOverrides(
                       json::array({override("GET", "/api/v1/user/stat/getTrafficLog", 200,
                                             {{"status", "fail"}, {"data", json::array()}}),
                                    override("GET", "/api/v1/user/info", 403, {{"message", "blocked"}})}))));
    AccountServices b(failing);
    EXPECT_EQ(valueOf(runTask(b.user.fetchTrafficLog(true))), std::nullopt);
    // A refusal carries the panel's reason.
    const auto refused = runTask(b.user.fetchUserInfo(true));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(refused->error(), QStringLiteral("blocked"));
    // The refused log came with an empty list. Storing that would show a day without traffic where
    // there was in fact no answer.
    EXPECT_FALSE(failing.prefs->containsKey(TrafficStatsCacheService::trafficKey));
}

// Runs each `TEST_P` of this suite once per dialect. The plain `TEST`s pick their own setup and
// run once.
INSTANTIATE_TEST_SUITE_P(Dialects, AccountData, ::testing::Values("xboard", "v2board", "xiao"));

TEST(UserInfoLifetime, AnAnswerAfterTheServiceWentWritesNoCache) {
    PanelSession s;
    ASSERT_TRUE(s.start("xboard", demoState()));
    // Held by pointer so that the services can be destroyed while the session, its panel and its
    // preferences live on.
    auto a = std::make_unique<AccountServices>(s);
    // Both requests are on their way when the services (and their cache) go.
    auto log = a->user.fetchTrafficLog(true);
    auto user = a->user.fetchUserInfo(true);
    // The two tasks outlive the objects that started them. When they resume they must not touch
    // the service or its cache, which are gone by then.
    a.reset();
    EXPECT_EQ(valueOf(runTask(std::move(log))), std::nullopt);
    EXPECT_EQ(valueOf(runTask(std::move(user))), std::nullopt);
    // The preferences are still open, so a late write would be visible here.
    EXPECT_FALSE(s.prefs->containsKey(TrafficStatsCacheService::trafficKey));
    EXPECT_FALSE(s.prefs->containsKey(TrafficStatsCacheService::userInfoKey));
}
