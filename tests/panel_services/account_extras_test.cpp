// Invitations and commission, the update check, and the panel's client
// configuration with the website address, against KerravoPanel.

#include "panel_fixture.h"

#include "services/panel/app_config_service.h"
#include "services/panel/invite_service.h"
#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/update_service.h"
#include "services/panel/url_service.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// A suite of its own, so that the dialects for these tests are listed separately at the end.
class Extras : public DialectTest {};

} // namespace

TEST(InviteRecords, ReadFromLooseJson) {
    // Each field converts from what the panel happens to send: the number 123 becomes text, the
    // text "7" a number, and status 1 true. Status 2, checked next, is not true.
    EXPECT_EQ(InviteCode::fromJson({{"code", 123}, {"pv", "7"}, {"status", 1}}),
              (InviteCode{QStringLiteral("123"), 7, true}));
    EXPECT_FALSE(InviteCode::fromJson({{"status", 2}}).status);
    // Fractions are cut off here, 12.9 to 12, unlike plan prices, which are rounded.
    EXPECT_EQ(CommissionRecord::fromJson({{"get_amount", 12.9}, {"trade_no", 5}}).getAmount, 12);
    // The counters are read by position, and a list with four of them leaves the fifth at 0. A
    // null gives all zeros.
    EXPECT_EQ(InviteStats::fromJson(json::array({100, 2500, 300, 20})), (InviteStats{100, 2500, 300, 20, 0}));
    EXPECT_EQ(InviteStats::fromJson(nullptr), InviteStats{});
}

// A list of invitation codes or commission records far past a page is read
// to its cap.
TEST_P(Extras, OversizedInvitationListsAreReadToTheirCap) {
    json codes = json::array();
    json records = json::array();
    // The codes are empty objects on purpose. They still count as codes, so the size checked below
    // depends on the cap and not on their content.
    for (int i = 0; i < 3000; ++i) {
        codes.push_back(json::object());
        records.push_back({{"trade_no", std::to_string(i)}, {"get_amount", 1}});
    }
    PanelSession s;
    ASSERT_TRUE(s.start(
        dialect(),
        stateWithOverrides(json::array(
            {override("GET", "/api/v1/user/invite/fetch", 200,
                      {{"data", {{"codes", codes}, {"stat", json::array({0, 0, 0, 0, 0})}}}}),
             override("GET", "/api/v1/user/invite/details", 200, {{"data", records}, {"total", 3000}})}))));
    InviteService invites({s.auth.get()});
    const PanelResult<InviteOverview> answer = runTask(invites.fetchInviteCodes()).value();
    ASSERT_TRUE(answer) << answer.error().toStdString();
    // The excess is dropped without an error: the overview is a success that holds exactly
    // `panelListCap` codes.
    EXPECT_EQ(answer->codes.size(), qsizetype(panelListCap));
    const PanelResult<CommissionPage> details = runTask(invites.fetchCommissionDetails(1, 10)).value();
    ASSERT_TRUE(details);
    // The panel ignores the page size here and sends all 3000 records, so the service itself has
    // to cut the page to the 10 asked for. `total` stays the panel's own count, because paging is
    // worked out from it and not from the records received.
    EXPECT_EQ(details->records.size(), 10);
    EXPECT_EQ(details->total, 3000);
}

TEST_P(Extras, InvitationsAndCommission) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    InviteService invites({s.auth.get()});

    const PanelResult<InviteOverview> answer = runTask(invites.fetchInviteCodes()).value();
    ASSERT_TRUE(answer) << answer.error().toStdString();
    ASSERT_EQ(answer->codes.size(), 1);
    EXPECT_EQ(answer->codes[0].code, QStringLiteral("demo2026"));
    EXPECT_EQ(answer->stats.availableCommission, 12000);

    EXPECT_TRUE(runTask(invites.generateInviteCode()).value().ok());
    // The panel keeps the code made just before, so the count goes from 1 to 2. These calls depend
    // on their order.
    EXPECT_EQ(runTask(invites.fetchInviteCodes()).value()->codes.size(), 2);

    // Every dialect's panel answers the records without the envelope.
    const PanelResult<CommissionPage> details = runTask(invites.fetchCommissionDetails()).value();
    ASSERT_TRUE(details) << "commission records";
    ASSERT_EQ(details->records.size(), 1);
    EXPECT_EQ(details->records[0].getAmount, 1500);

    // Of the 12000 available, 1000 is moved first. Even if that is deducted, 11000 remains, which
    // covers the 10000 withdrawn below. Keep the sum in mind when changing either amount.
    const PanelResult<QString> moved = runTask(invites.transferCommission(1000)).value();
    EXPECT_TRUE(moved) << moved.error().toStdString();
    const PanelResult<QString> tooMuch = runTask(invites.transferCommission(99'999'999)).value();
    ASSERT_FALSE(tooMuch);
    // The panel's own wording reaches the caller unchanged, ready to be shown.
    EXPECT_EQ(tooMuch.error(), QStringLiteral("推广佣金余额不足"));
    const PanelResult<QString> withdrawn =
        runTask(invites.withdrawCommission(QStringLiteral("acct"), 10'000, QStringLiteral("支付宝"))).value();
    EXPECT_TRUE(withdrawn) << withdrawn.error().toStdString();

    const CommissionConfig config = valueOf(runTask(invites.fetchUserCommConfig())).value();
    EXPECT_EQ(config.withdrawMethods, (QStringList{QStringLiteral("支付宝"), QStringLiteral("USDT")}));
}

TEST(InviteRecords, OverviewsAndPagesReadStrictly) {
    // A null in `stat` reads as 0 and keeps its place, so [1, null, 3] gives 1, 0, 3 and then
    // zeros for the two that are absent. A code without a status is not active.
    EXPECT_EQ(
        InviteOverview::read(json::parse(R"({"codes": [{"code": "a", "pv": 2}], "stat": [1, null, 3]})"))
            .value(),
        (InviteOverview{{InviteCode{QStringLiteral("a"), 2, false}}, InviteStats{1, 0, 3, 0, 0}}));
    // No data at all is an empty overview, not an error.
    EXPECT_EQ(InviteOverview::read(nullptr).value(), InviteOverview{});
    // Wrong types are refused with a text: a string among the counters, an object where the code
    // list belongs, a bare string as a code. This is stricter than `InviteCode::fromJson`, which
    // takes "7" for a number.
    for (const char *bad : {R"({"stat": ["3"]})", R"({"codes": {}})", R"({"codes": ["abc"]})"})
        EXPECT_FALSE(InviteOverview::read(json::parse(bad)).error().isEmpty()) << bad;
    const std::optional<CommissionPage> page =
        CommissionPage::read(json::parse(R"({"data": [{"trade_no": "t", "get_amount": 5}, 3], "total": 9})"));
    ASSERT_TRUE(page);
    // The stray 3 is left out of the records, yet `total` remains 9 as sent.
    EXPECT_EQ(page->records.size(), 1);
    EXPECT_EQ(page->total, 9);
    // A total without a record list is no page at all, which keeps it apart from a page that is
    // empty.
    EXPECT_FALSE(CommissionPage::read(json::parse(R"({"total": 3})")));
}

TEST(Invites, StagedAnswers) {
    PanelSession s;
    ASSERT_TRUE(
        s.start(QStringLiteral("v2board"),
                stateWithOverrides(json::array(
                    {override("GET", "/api/v1/user/invite/fetch", 200,
                              {{"status", "fail"}, {"data", {{"codes", json::array()}}}}),
                     override("GET", "/api/v1/user/invite/save", 200, {{"data", "abc"}}),
                     override("POST", "/api/v1/user/ticket/withdraw", 200, {{"data", true}}),
                     override("POST", "/api/v1/user/transfer", 200, {{"data", false}, {"message", "no"}}),
                     override("GET", "/api/v1/user/comm/config", 200, {{"data", nullptr}})}))));
    InviteService invites({s.auth.get()});
    // A `fail` status with readable data and no message still gives an overview here, whereas the
    // plan list refuses such an answer.
    EXPECT_EQ(runTask(invites.fetchInviteCodes()).value().value(), InviteOverview{});
    // HTTP 200 isn't enough: a `data` of "abc" doesn't count as a code having been made.
    EXPECT_FALSE(runTask(invites.generateInviteCode()).value().ok());
    // The panel's bare `true` has no text to show, so the service supplies its own.
    EXPECT_EQ(
        runTask(invites.withdrawCommission(QStringLiteral("a"), 1, QStringLiteral("m"))).value().value(),
        QStringLiteral("Withdrawal request submitted"));
    // `false` in `data` is a refusal even at HTTP 200, and its message becomes the error.
    EXPECT_EQ(runTask(invites.transferCommission(1)).value().error(), QStringLiteral("no"));
    // An answer without the settings is a refusal (the withdrawal page then
    // offers its own methods).
    EXPECT_FALSE(runTask(invites.fetchUserCommConfig()).value());
}

TEST(Versions, ComparedByNumbers) {
    struct Case {
        const char *current, *latest;
        VersionComparison expected;
    };
    for (const Case &c :
         {Case{"1.0.2", "1.0.10", VersionComparison::newer}, Case{"1.0.2", "v1.0.2", VersionComparison::same},
          Case{"1.0.2", "1.0", VersionComparison::older}, Case{"1.0.2", "1.0.2.9", VersionComparison::same},
          Case{"1.0.2", "1.0.3-beta", VersionComparison::older},
          Case{"0.1.0", "0.2.0", VersionComparison::newer}})
        EXPECT_EQ(
            UpdateService::compareVersions(QString::fromLatin1(c.current), QString::fromLatin1(c.latest)),
            c.expected)
            << c.current << " " << c.latest;
    // Lines that start with a dash become notes, without the dash and the spaces after it.
    // Trailing spaces stay, as in "two  ", and "three", having no dash, is dropped.
    EXPECT_EQ(parseReleaseNotes(QStringLiteral("- one\n-   two  \nthree")), (QStringList{"one", "two  "}));
    EXPECT_EQ(parseReleaseNotes(UpdateService::releaseNotesText()), QStringList());
    EXPECT_EQ(parseReleaseNotes(std::nullopt), QStringList());
}

TEST(Versions, OnlyAnHttpsLinkIsOpened) {
    // Builds the release record with nothing but the link, so the outcome depends on the address
    // alone.
    const auto open = [](const char *url) {
        return UpdateService::downloadUrlToOpen({{"download_url", url}});
    };
    EXPECT_EQ(open("https://dl.example/Kerravo.exe"), QUrl(QStringLiteral("https://dl.example/Kerravo.exe")));
    EXPECT_EQ(open("http://dl.example/Kerravo.exe"), std::nullopt);
    EXPECT_EQ(open("file:///tmp/x.exe"), std::nullopt);
    EXPECT_EQ(open("javascript:alert(1)"), std::nullopt);
    // The right scheme without a host is refused too, as is a link that isn't text, below.
    EXPECT_EQ(open("https://"), std::nullopt);
    EXPECT_EQ(UpdateService::downloadUrlToOpen({{"download_url", 5}}), std::nullopt);
}

TEST_P(Extras, UpdateCheckWithTheSubscriptionToken) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    PlanService plans({s.auth.get(), s.prefs.get(), [] {}, &s.clock});
    SubscriptionService subscription({s.auth.get(), &plans, &s.clock});
    const auto info = valueOf(runTask(subscription.fetchSubscription()));
    ASSERT_TRUE(info);
    const QString token = jsonText((*info)["token"]);
    ASSERT_FALSE(token.isEmpty());

    // Starts before the update service is built, so it covers every request that could carry the
    // token.
    LogCapture logs;
    UpdateService updates({s.env(), &subscription, QStringLiteral("0.0.9"), QStringLiteral("9")});
    // `valueOf` leaves an optional inside an optional: outside, whether the check worked; inside,
    // whether there is an update. `value_or` folds them into one, so a failed check and a missing
    // offer both stop the test here.
    const auto update = valueOf(runTask(updates.checkForUpdate())).value_or(std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, QStringLiteral("0.1.0"));
    EXPECT_EQ(update->releaseNotes, UpdateService::releaseNotesText());
    const auto release = runTask(updates.checkForRelease()).value();
    ASSERT_TRUE(release);
    // The release keeps the tag with its v, while `version` above comes without it.
    EXPECT_EQ((*release)["tag_name"], json("v0.1.0"));
    // The panel's one desktop download, unchanged, whatever the system.
    EXPECT_EQ(update->downloadUrl, QStringLiteral("https://127.0.0.1/download/Kerravo-0.1.0.exe"));
    EXPECT_FALSE(logs.contains(token)); // neither in a logged address nor elsewhere
    EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] 当前平台: ") + UpdateService::platformName()));
#ifdef Q_OS_LINUX
    EXPECT_EQ(UpdateService::platformName(), QStringLiteral("linux"));
#endif

    // Without a token the panel refuses the request.
    UpdateService anonymous({s.env(), nullptr, QStringLiteral("0.0.9"), QString()});
    // The panel offers no release then: no update, not a failed check.
    const auto refused = runTask(anonymous.checkForUpdate()).value();
    // The check itself succeeds and holds no update. The 403 leaves its trace in the log alone.
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[UPDATE] API不可用（状态码: 403）")));
}

TEST(Updates, StagedAnswers) {
    // What the check answers: none offered (no release to show), or a
    // failure with the panel's reason when it gave one.
    struct Case {
        const char *label;
        int status;
        json body;
        const char *line;
        std::optional<QString> refusal; // none: no release offered
    };
    // A 404 means there is nothing to offer, while a 500 is a failure with the panel's message.
    // The last case fails without a reason, hence an empty QString: that differs from nullopt,
    // which stands for a check that worked.
    const std::vector<Case> cases = {
        {"failed envelope", 200, {{"status", "fail"}, {"message", "x"}}, "[UPDATE] API返回错误: x", "x"},
        {"no data", 200, {{"message", "x"}}, "[UPDATE] API响应中没有data字段", std::nullopt},
        {"no url",
         200,
         {{"data", {{"windows_version", "9.0.0"}}}},
         "windows_download_url为null",
         std::nullopt},
        {"404", 404, {{"message", "Not Found"}}, "[UPDATE] API不可用（状态码: 404）", std::nullopt},
        {"500", 500, {{"message", "boom"}}, "[UPDATE] 检测更新失败: ", "boom"},
        {"a list for data", 200, {{"data", json::array()}}, "is not a subtype", QString()},
    };
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(QStringLiteral("v2board"),
                            stateWithOverrides(json::array(
                                {override("GET", "/api/v1/client/app/getVersion", c.status, c.body)}))));
        // 1.0.0 is below the 9.0.0 staged in the "no url" case, so there the missing link is what
        // prevents the offer, not the comparison.
        UpdateService updates({s.env(), nullptr, QStringLiteral("1.0.0"), QString()});
        LogCapture logs;
        const auto checked = runTask(updates.checkForUpdate()).value();
        // Turns the outcome into the form of `refusal`: nullopt for a check that worked, otherwise
        // the error text, which may be empty.
        EXPECT_EQ(checked ? std::nullopt : std::optional<QString>(checked.error()), c.refusal) << c.label;
        if (checked)
            EXPECT_EQ(*checked, std::nullopt) << c.label;
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.line))) << c.label;
    }
}

TEST(AppConfig, FetchedStoredAndValidForADay) {
    json state = demoState();
    PanelSession s;
    ASSERT_TRUE(s.start(QStringLiteral("xboard"), state, false));
    AppConfigService config(s.env());
    // Before the first fetch the built-in texts answer, so the getters can be used at once, though
    // the cache does not count as valid.
    EXPECT_EQ(config.getSlogan(), AppConfigService::defaultSlogan);
    EXPECT_EQ(config.getAppName(), QStringLiteral("Kerravo"));
    EXPECT_FALSE(runTask(config.isCacheValid()).value());

    LogCapture logs;
    // Nothing valid is stored yet, so this asks the panel, and the texts change from the built-in
    // ones to the panel's.
    runTask(config.refreshIfStale(s.panel.baseUrl()));
    EXPECT_EQ(config.getAppName(), QStringLiteral("Kerravo Demo"));
    EXPECT_EQ(config.getSlogan(), QStringLiteral("A local demo panel for trying the client"));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[APP_CONFIG] ⚠️ API未返回app_url，访问官网将使用OSS域名列表")));

    // A stored website address that answers (a 404 still answers) keeps the
    // copy valid until it is 24 hours old.
    s.prefs->setString(AppConfigService::urlKey, s.panel.baseUrl() + QStringLiteral("/nowhere"));
    s.clock.advance(23h);
    EXPECT_TRUE(runTask(config.isCacheValid()).value());
    // 23 h + 1 h makes exactly 24 h, and that is already too old: the limit itself is excluded.
    s.clock.advance(1h);
    EXPECT_FALSE(runTask(config.isCacheValid()).value());
    // Makes the stored copy fresh again without a request. `config` picks up the new time from the
    // preferences, so no new instance is needed.
    s.prefs->setInt(AppConfigService::lastUpdateKey, s.clock.nowMs());
    // Another panel address in use asks for nothing new while the copy is fresh.
    {
        PanelSession moved;
        ASSERT_TRUE(moved.start(QStringLiteral("xboard"), state, false));
        // Requests made while starting the session are counted first, so that `mid(before)` below
        // looks at later ones alone.
        const qsizetype before = moved.panel.requests().size();
        LogCapture refreshLogs;
        runTask(config.refreshIfStale(moved.panel.baseUrl()));
        EXPECT_TRUE(refreshLogs.contains(QStringLiteral("[APP_CONFIG] 缓存有效，跳过刷新")));
        for (const QString &request : moved.panel.requests().mid(before))
            EXPECT_FALSE(request.contains(QStringLiteral("/guest/comm/config"))) << request.toStdString();
    }
    // The copy is still fresh by its age, so the dead address alone makes it invalid. Both
    // conditions have to hold.
    s.prefs->setString(AppConfigService::urlKey, QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_FALSE(runTask(config.isCacheValid()).value());
    EXPECT_FALSE(runTask(config.validateUrl(QStringLiteral("no-scheme"))).value());

    // A fresh instance reads the stored texts.
    AppConfigService restarted(s.env());
    EXPECT_EQ(restarted.getAppName(), QStringLiteral("Kerravo Demo"));
    // Clearing has to reach the preferences, or the next instance would read the old name again.
    restarted.clearCache();
    EXPECT_FALSE(s.prefs->containsKey(AppConfigService::nameKey));
}

TEST(AppConfig, WebsiteAddress) {
    PanelSession site; // the website: any address that answers
    ASSERT_TRUE(site.start(QStringLiteral("v2board"), demoState(), false));

    json state = demoState();
    // Must be set before `named` starts, since the panel is given its state at that point.
    state["app_url"] = toStd(site.panel.baseUrl());
    PanelSession named;
    ASSERT_TRUE(named.start(QStringLiteral("v2board"), state, false));
    AppConfigService config(named.env());
    const auto website = runTask(UrlService::getWebsiteUrl(config, &named.clock)).value();
    ASSERT_TRUE(website) << website.error().toStdString();
    EXPECT_EQ(*website, site.panel.baseUrl());
    // The address found is stored as well, under the key that the validity check reads.
    EXPECT_EQ(named.prefs->getString(AppConfigService::urlKey), site.panel.baseUrl());

    state["app_url"] = "http://127.0.0.1:9/";
    PanelSession deadSite;
    ASSERT_TRUE(deadSite.start(QStringLiteral("v2board"), state, false));
    AppConfigService dead(deadSite.env());
    // An address that is configured but doesn't answer gets its own text, apart from the one for
    // no address at all.
    EXPECT_EQ(runTask(UrlService::getWebsiteUrl(dead, &deadSite.clock)).value().error(),
              UrlService::unreachableText);

    // Nothing configured and no panel address: the "not configured" text.
    PanelServiceEnv env = site.env();
    // Replaces just the address lookup in a copy of the environment, so `site` is unaffected. The
    // lambda is a coroutine: a capture would live in the lambda object and could be gone when the
    // coroutine resumes, so it captures nothing.
    env.address.getBaseUrl = []() -> QCoro::Task<PanelAddressSource::Answer> {
        co_return PanelAddressSource::Answer{QString(), QStringLiteral("无法获取API地址")};
    };
    AppConfigService empty(env);
    EXPECT_EQ(runTask(UrlService::getWebsiteUrl(empty, &site.clock)).value().error(),
              UrlService::notConfiguredText);
}

// Runs each `TEST_P` of this suite once per dialect, while the plain `TEST`s above name the
// dialect they need, if they start a panel.
INSTANTIATE_TEST_SUITE_P(Dialects, Extras, ::testing::Values("xboard", "v2board", "xiao"));
