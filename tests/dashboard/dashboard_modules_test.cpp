// The home page's modules without a screen: the subscription card and its
// reset offer, the speed texts, the location selector, the banner, and the
// current address with its flag.

#include "../account/account_fakes.h"

#include "state/debouncer.h"
#include "state/preferences_store.h"
#include "state/providers/network_detection.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/dashboard/current_address_state.h"
#include "ui/pages/dashboard/module_rules.h"
#include "ui/pages/dashboard/subscription_card_state.h"
#include "ui/widgets/delay_band.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::dashboard;

namespace {

// Kept as a double so that a fractional figure such as 79.9 can be multiplied before the product
// is cut to whole bytes.
constexpr double gib = 1024.0 * 1024 * 1024;
// 2026-12-16 00:00 UTC, the manual clock's "now" in these tests.
constexpr qint64 nowMs = 1797379200000;

// Builds a subscription record in the shape the card reads. The whole usage goes into "d" and "u"
// stays 0, so usedGb alone sets the percentage. Sizes are cast to whole bytes: 79.9 GB becomes
// 85791971737, a little under 80 % of 100 GB. The price and the plan id are json, so a case can
// pass a number, a text or null.
json subscription(double usedGb, double totalGb, json resetPrice, json planId = 1,
                  std::optional<qint64> expiredAt = std::nullopt) {
    json info = {{"plan_id", planId},
                 {"u", 0},
                 {"d", static_cast<qint64>(usedGb * gib)},
                 {"transfer_enable", static_cast<qint64>(totalGb * gib)},
                 {"plan", {{"name", "Pro"}}}};
    // A null price leaves the key out altogether, which is how the "no price" case differs from a
    // price of 0.
    if (!resetPrice.is_null())
        info["plan"]["reset_price"] = resetPrice;
    // The expiry is in seconds, while the clock value handed to the card is in milliseconds.
    // Without an expiry the key is missing, and the card then reads the package as permanent.
    if (expiredAt)
        info["expired_at"] = *expiredAt;
    return info;
}

// Loads the English texts when constructed. A test that compares shown texts declares one first,
// before it builds anything that looks a message up.
struct Messages {
    Messages() { AppMessages::load(*parseLocale(QStringLiteral("en"))); }
};

} // namespace

// Walks the reset offer through its conditions one at a time. Each refused case breaks a single
// condition and keeps the others met, so a failure names the rule that changed. Prices are in
// cents: 500 is shown as CN¥5.00 and the text "800" as CN¥8.00.
TEST(SubscriptionCard, TheResetOfferNeedsEightyPercentAPriceALivePlanAndAPlanId) {
    Messages m;
    // One day either side of now, in seconds: 1797379200 plus or minus 86400.
    const qint64 future = nowMs / 1000 + 86400, past = nowMs / 1000 - 86400;
    struct Case {
        const char *name;
        json info;
        // The footer also fixes the expected resetOffer flag, so the table has no separate column
        // for it.
        SubscriptionCard::Footer footer;
        // A null pointer means that the text is not compared for this case, only the footer kind.
        const char *footerText;
    };
    // The two cases around the threshold show that the percentage is not rounded before it is
    // compared: 79.9 would round to 80 and bring the offer, yet the card has to say renew. At 85.4
    // the shown figure is 85. An expired package goes to the expired footer even at 95 %, so
    // expiry is decided ahead of the offer.
    const Case cases[] = {
        {"exactly 80 %", subscription(80, 100, 500), SubscriptionCard::Footer::reset,
         "Traffic used 80%, tap to reset (CN¥5.00)"},
        {"79.9 %", subscription(79.9, 100, 500), SubscriptionCard::Footer::renew,
         "Renew or upgrade for more benefits"},
        {"85.4 % at 1500 cents", subscription(85.4, 100, 1500), SubscriptionCard::Footer::reset,
         "Traffic used 85%, tap to reset (CN¥15.00)"},
        {"price as text", subscription(90, 100, "800"), SubscriptionCard::Footer::reset,
         "Traffic used 90%, tap to reset (CN¥8.00)"},
        {"price 0", subscription(100, 100, 0), SubscriptionCard::Footer::renew, nullptr},
        {"no price", subscription(100, 100, nullptr), SubscriptionCard::Footer::renew, nullptr},
        {"unreadable price", subscription(100, 100, "abc"), SubscriptionCard::Footer::renew, nullptr},
        {"expired at 95 %", subscription(95, 100, 500, 1, past), SubscriptionCard::Footer::expired,
         "Your package has expired, tap to purchase"},
        {"alive at 95 %", subscription(95, 100, 500, 1, future), SubscriptionCard::Footer::reset, nullptr},
        {"plan id as text", subscription(90, 100, 500, "12"), SubscriptionCard::Footer::reset, nullptr},
        // A plan id that names no plan offers no reset (never an order for plan 0).
        {"unreadable plan id", subscription(90, 100, 500, "abc"), SubscriptionCard::Footer::renew, nullptr},
        {"plan id 0", subscription(90, 100, 500, 0), SubscriptionCard::Footer::renew, nullptr},
        {"negative plan id", subscription(90, 100, 500, -3), SubscriptionCard::Footer::renew, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SubscriptionCard card = readSubscriptionCard(c.info, nowMs);
        EXPECT_EQ(card.footer, c.footer);
        // The flag and the footer must agree in both directions: an offer without its footer is as
        // much a failure as a footer without the offer.
        EXPECT_EQ(card.resetOffer, c.footer == SubscriptionCard::Footer::reset);
        if (c.footerText) {
            EXPECT_EQ(card.footerText, QString::fromUtf8(c.footerText));
        }
    }
    // The plan id sent as text has to arrive as the number 12, because the reset order is made for
    // this value.
    EXPECT_EQ(readSubscriptionCard(subscription(90, 100, 500, "12"), nowMs).planId, 12);
}

// Checks the figures and texts on the card, from ordinary amounts down to records with unreadable
// or missing fields. The same card variable is read anew for each record, so nothing carries over
// from one to the next.
TEST(SubscriptionCard, AmountsExpiryAndFallbacks) {
    Messages m;
    // u + d of 1536 GB of 2048: TB figures.
    SubscriptionCard card = readSubscriptionCard(subscription(1536, 2048, 500), nowMs);
    // 1536 GB divided by 1024 is 1.5, shown with two decimals once the amount reaches the TB
    // range.
    EXPECT_EQ(card.usedText, QStringLiteral("1.50TB"));
    EXPECT_EQ(card.totalText, QStringLiteral("2.00TB"));
    EXPECT_EQ(card.planName, QStringLiteral("Pro"));
    // No allowance: 0.00GB and 0 %; no expiry: permanent and never expired.
    card = readSubscriptionCard(subscription(5, 0, 500), nowMs);
    EXPECT_EQ(card.totalText, QStringLiteral("0.00GB"));
    // With an allowance of 0 there is nothing to divide by, so the 5 GB used must still give 0 %
    // and not an endless or undefined percentage.
    EXPECT_EQ(card.usagePercent, 0);
    EXPECT_EQ(card.expiryText, QStringLiteral("Permanent"));
    EXPECT_FALSE(card.expired);
    // Counts that are no numbers are 0; a plan without a name is "VIP"; the
    // expiry is the local date.
    json info = {{"plan_id", 3},
                 {"u", "lots"},
                 {"d", json::array()},
                 {"transfer_enable", "1073741824"},
                 {"expired_at", "1797379200"}};
    // The clock is set one second before the expiry, 1797379199 against 1797379200, so the package
    // still counts as alive.
    card = readSubscriptionCard(info, nowMs - 1000);
    EXPECT_EQ(card.usedText, QStringLiteral("0.00GB"));
    // The allowance arrives as the text "1073741824" and is still counted, so a numeric text is
    // read while "lots" and an array fall back to 0.
    EXPECT_EQ(card.totalText, QStringLiteral("1.00GB"));
    EXPECT_EQ(card.planName, QStringLiteral("VIP"));
    // The expected date is worked out through the local time zone too. A fixed date would fail on
    // machines west of UTC, where this instant still belongs to the day before.
    EXPECT_EQ(card.expiryText,
              QDateTime::fromSecsSinceEpoch(1797379200).toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_FALSE(card.expired);
    // A fresh registration (no plan, expiry 0): no package, and nothing that
    // says it expired in 1970.
    for (const json &fresh : {json{{"plan_id", nullptr}, {"expired_at", 0}, {"u", 0}, {"d", 0}},
                              json{{"plan_id", nullptr}, {"plan", nullptr}, {"expired_at", nullptr}}}) {
        card = readSubscriptionCard(fresh, nowMs);
        EXPECT_EQ(card.planName, QStringLiteral("No Package")) << fresh.dump();
        EXPECT_FALSE(card.expiryText.contains(QStringLiteral("1970"))) << fresh.dump();
        // An expiry of 0 or null means permanent only for a record that has a plan; without one
        // the card must not promise a permanent package.
        EXPECT_NE(card.expiryText, QStringLiteral("Permanent")) << fresh.dump();
        EXPECT_EQ(card.footerText, QStringLiteral("Select a suitable plan")) << fresh.dump();
    }
    QStringList lines;
    // The log callback is optional and was left out so far. The price is logged in its raw form
    // together with its type, here a text.
    readSubscriptionCard(subscription(10, 100, "1500"), nowMs, [&](const QString &l) { lines << l; });
    // The size is asserted, not just expected, because the lines after it index into the list and
    // would run past its end if fewer had been logged.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("[DASHBOARD] reset_price原始值: 1500, 类型: String"));
    EXPECT_EQ(lines[2], QStringLiteral("[DASHBOARD] resetPrice: 1500, hasResetPrice: true"));
}

// Follows a reset from the tap to the payment page. Tapping the footer only asks through
// resetDialog; the order is created by confirmReset, which then emits openPayment with the order
// and a title. The rest of the test makes the order fail in two ways and then takes the offer
// away.
TEST(SubscriptionCardState, TheResetOrderIsCreatedForTheCardsPlanOnlyWhenOffered) {
    test::FakeAccount f;
    // The fake clock takes microseconds, hence the factor of 1000 on a millisecond value.
    f.clock.setNowUs(nowMs * 1000);
    // Set before the login, since logging in is what loads the record that the card shows.
    f.subscription = subscription(90, 100, 1500, "12");
    test::runTask(f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("x")));
    SubscriptionCardState card(*f.session, f.services, f.clock);
    card.setUp();
    ASSERT_EQ(card.kind(), QStringLiteral("plan"));
    ASSERT_EQ(card.footer(), QStringLiteral("reset"));

    QSignalSpy dialog(&card, &SubscriptionCardState::resetDialog);
    QSignalSpy store(&card, &SubscriptionCardState::openPlanStore);
    QSignalSpy payment(&card, &SubscriptionCardState::openPayment);
    SnackSpy snack(&card);
    card.tapFooter();
    ASSERT_EQ(dialog.size(), 1);
    // The dialog names the full allowance of 100 GB, not the 90 GB already used.
    EXPECT_EQ(dialog[0][0].toString(), QStringLiteral("• Traffic will reset to 100.00GB"));
    EXPECT_EQ(dialog[0][1].toString(), QStringLiteral("• Payment required: CN¥15.00"));
    card.confirmReset();
    // The order is created asynchronously, so openPayment may come after confirmReset has
    // returned. The size is asserted again below because waiting can also end without the signal.
    test::waitUntil([&] { return payment.size() == 1; });
    // The fake records the plan id it was asked for. The record held the text "12", so this shows
    // that the parsed id reaches the order.
    EXPECT_TRUE(f.calls.contains(QStringLiteral("reset order 12")));
    ASSERT_EQ(payment.size(), 1);
    EXPECT_EQ(payment[0][0].toMap().value(QStringLiteral("trade_no")).toString(), QStringLiteral("T1"));
    EXPECT_EQ(payment[0][1].toString(), QStringLiteral("Traffic Reset"));

    // The panel refuses, or accepts without an order.
    for (const auto &[answer, text] :
         {std::pair{PanelResult<OrderRecord>(PanelRefusal{QStringLiteral("余额不足")}),
                    QStringLiteral("余额不足")},
          std::pair{PanelResult<OrderRecord>(), QStringLiteral("Failed to create order")}}) {
        f.resetOrder = answer;
        // Emptied in each round, so that a size of 1 means the message of this attempt and not the
        // one before.
        snack.clear();
        card.confirmReset();
        test::waitUntil([&] { return snack.size() == 1; });
        ASSERT_EQ(snack.size(), 1);
        // A refusal shows the panel's own words, while an accepted answer that holds no order has
        // none to show and falls back to the general failure text.
        EXPECT_EQ(snack[0][0].value<Snack>().text, text);
    }

    // A plan id that does not parse: the footer renews, and nothing orders
    // a reset for plan 0.
    f.calls.clear();
    // Changing the fake does nothing by itself; the refresh below brings the new record into the
    // session, and the card follows.
    f.subscription = subscription(90, 100, 1500, "abc");
    test::runTask(f.session->refreshUserData());
    EXPECT_EQ(card.footer(), QStringLiteral("renew"));
    card.tapFooter();
    EXPECT_EQ(store.size(), 1);
    // Confirms directly, as a dialog left open across the refresh could. The offer must be checked
    // again here and not only when the footer is tapped.
    card.confirmReset();
    // Gives a wrongly created order time to reach the fake before its absence is checked.
    f.advance(100);
    EXPECT_FALSE(f.calls.join(',').contains(QStringLiteral("reset order")));
}

// Takes the card through its three kinds: "none" while signed out, "retry" when the login works
// but its subscription request fails, and "plan" once a retry succeeds. The card is set up before
// the login, so it has to follow the session's changes on its own.
TEST(SubscriptionCardState, SignedOutShowsNothingAndAMissingRecordTheRetryCard) {
    test::FakeAccount f;
    SubscriptionCardState card(*f.session, f.services, f.clock);
    card.setUp();
    EXPECT_EQ(card.kind(), QStringLiteral("none"));
    // Only the subscription request fails, so the user is signed in and has no record, which is a
    // different state from being signed out.
    f.subscriptionFails = true;
    test::runTask(f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("x")));
    EXPECT_EQ(card.kind(), QStringLiteral("retry"));
    f.subscriptionFails = false;
    card.retry();
    test::waitUntil([&] { return card.kind() == QStringLiteral("plan"); });
    EXPECT_EQ(card.kind(), QStringLiteral("plan"));
}

// Covers the unit steps of the speed text and the colour of a delay. Bytes have no decimals, KB
// one, MB and GB two. A unit begins exactly at its power of 1024: 1023 stays in bytes and 1024
// becomes 1.0KB/s. The value 2516582 is just under 2.4 MB and rounds to 2.40.
TEST(ModuleTexts, SpeedsAndDelayColours) {
    const std::pair<double, const char *> speeds[] = {
        {0, "0B/s"},       {512, "512B/s"},       {1023, "1023B/s"},     {1024, "1.0KB/s"},
        {1536, "1.5KB/s"}, {1048576, "1.00MB/s"}, {2516582, "2.40MB/s"}, {1073741824, "1.00GB/s"},
    };
    for (const auto &[value, text] : speeds)
        EXPECT_EQ(formatSpeed(value), QString::fromLatin1(text)) << value;
    // One sample from each band of delays. The exact limits between 499, 650 and 800 are not fixed
    // by these checks.
    EXPECT_EQ(delayColor(499), 0xFF4CAF50u);
    EXPECT_EQ(delayColor(650), 0xFFFF9800u);
    EXPECT_EQ(delayColor(800), 0xFFF44336u);
    // A failed test is red here as on every other card.
    EXPECT_EQ(delayColor(-1), 0xFFF44336u);
}

namespace {

// Builds a proxy group from member names. Each member gets the type Shadowsocks even when its name
// is that of another group, so nesting can only be recognised by finding the name among the groups
// given to the selector.
Group group(const QString &name, GroupType type, QStringList members, std::optional<QString> now = {},
            bool hidden = false) {
    Group g;
    g.name = name;
    g.type = type;
    g.hidden = hidden;
    g.now = std::move(now);
    for (const QString &m : members)
        g.all.append(Proxy{m, QStringLiteral("Shadowsocks"), std::nullopt});
    return g;
}

} // namespace

// Checks which group the location card picks, and from it the title, the node line, the badge and
// the group that a tap opens. The MATCH rule's target is left out here, so rule mode relies on the
// current group name.
TEST(LocationSelector, TargetGroupTitleBadgeAndNode) {
    Messages m;
    const Group global = group("GLOBAL", GroupType::Selector, {"Proxy", "Auto", "DIRECT"}, "Proxy");
    const Group proxy = group("Proxy", GroupType::Selector, {"hk-1", "jp-1"}, "hk-1");
    const Group autoGroup = group("Auto", GroupType::URLTest, {"hk-1", "jp-1"}, "jp-1");
    // A group without members cannot offer a node, so the selector has to pass over it.
    const Group empty = group("Empty", GroupType::Selector, {});
    // The inputs are filled by position: the groups, the chosen member for each group, the mode
    // and the current group name. An empty expected text means that the card shows nothing there.
    struct Case {
        const char *name;
        LocationInputs in;
        const char *title, *node, *badge, *open;
    };
    // A stored choice wins over the group's own current member unless it is empty: Auto with the
    // choice "" shows jp-1, its current member. With only GLOBAL present, the node line is
    // "Proxy", because no group of that name exists to follow further. In the last case GLOBAL
    // points at Proxy, which stands after Auto in the list, so the pointer decides and not the
    // order.
    const Case cases[] = {
        {"direct mode", {{global, proxy}, {}, Mode::direct, "Proxy"}, "Direct", "Direct", "", "GLOBAL"},
        {"no groups", {{}, {}, Mode::rule, std::nullopt}, "Auto Select", "No proxy", "", ""},
        {"rule mode, current group GLOBAL: the first candidate",
         {{global, proxy, autoGroup}, {}, Mode::rule, "GLOBAL"},
         "Proxy",
         "hk-1",
         "",
         "Proxy"},
        {"rule mode, no candidate: stays on GLOBAL",
         {{global}, {}, Mode::rule, "GLOBAL"},
         "GLOBAL",
         "Proxy",
         "",
         "GLOBAL"},
        {"URLTest with an empty choice: its current member",
         {{global, proxy, autoGroup}, {{"Auto", ""}}, Mode::rule, "Auto"},
         "Auto Select",
         "jp-1",
         "URLTest",
         "Auto"},
        {"a chosen node that is a group: that group's current member",
         {{global, proxy, autoGroup}, {{"Proxy", "Auto"}}, Mode::rule, "Proxy"},
         "Proxy",
         "jp-1",
         "",
         "Proxy"},
        {"global mode pointing at a group without members",
         {{global, empty, proxy}, {{"GLOBAL", "Empty"}}, Mode::global, std::nullopt},
         "Global",
         "hk-1",
         "",
         "Proxy"},
        {"global mode following GLOBAL's current member",
         {{global, autoGroup, proxy}, {}, Mode::global, {}},
         "Global",
         "hk-1",
         "",
         "Proxy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LocationView view = locationView(c.in);
        EXPECT_EQ(view.title, QString::fromLatin1(c.title));
        EXPECT_EQ(view.nodeLine, QString::fromLatin1(c.node));
        EXPECT_EQ(view.badge, QString::fromLatin1(c.badge));
        EXPECT_EQ(view.openGroupName, QString::fromLatin1(c.open));
    }
    // In direct mode the picker opens on the first group with members.
    EXPECT_EQ(locationView({{empty, proxy}, {}, Mode::direct, {}}).openGroupName, QStringLiteral("Proxy"));
}

// The card names what carries the traffic: in rule mode the group the MATCH
// rule sends to, whatever tab the proxies page last showed, and its choice
// followed through nested groups to the node.
TEST(LocationSelector, NamesTheGroupTheMatchRuleSendsToAndItsNode) {
    // The cases here fill the last input as well, the name that the MATCH rule sends to. It comes
    // after the current group, so two names side by side mean the tab last viewed and then the
    // rule's target.
    Messages m;
    const Group global = group("GLOBAL", GroupType::Selector, {"Demo", "Auto", "DIRECT"}, "Demo");
    const Group demo = group("Demo", GroupType::Selector, {"Auto", "socks", "http"}, "socks");
    const Group autoGroup = group("Auto", GroupType::URLTest, {"http", "socks"}, "http");
    // Outer leads to Middle, Middle to Auto, and Auto to http, so the walk has to pass through two
    // further groups before it reaches a node.
    const Group outer = group("Outer", GroupType::Selector, {"Middle", "socks"}, "Middle");
    const Group middle = group("Middle", GroupType::Selector, {"Auto", "socks"}, "Auto");
    // LoopA and LoopB point at each other. Following choices without remembering the groups
    // already visited would never end here.
    const Group loopA = group("LoopA", GroupType::Selector, {"LoopB"}, "LoopB");
    const Group loopB = group("LoopB", GroupType::Selector, {"LoopA"}, "LoopA");
    struct Case {
        const char *name;
        LocationInputs in;
        const char *title, *node, *badge;
    };
    // In the first case the viewed tab Auto would give the title "Auto Select" and the node http;
    // the expected Demo and socks can only come from the rule's target. DIRECT is no group in the
    // list, so there the viewed tab decides again. The loop comes back to where it began and shows
    // LoopA as its node.
    const Case cases[] = {
        {"the last tab viewed was Auto; the traffic goes through Demo",
         {{global, demo, autoGroup}, {{"Demo", "socks"}}, Mode::rule, "Auto", "Demo"},
         "Demo",
         "socks",
         ""},
        {"the MATCH rule's group chose the URLTest group: its node",
         {{global, demo, autoGroup}, {{"Demo", "Auto"}}, Mode::rule, "Demo", "Demo"},
         "Demo",
         "http",
         ""},
        {"two levels of groups to the node",
         {{global, outer, middle, autoGroup}, {}, Mode::rule, "Auto", "Outer"},
         "Outer",
         "http",
         ""},
        {"MATCH to DIRECT (no group): the last tab viewed, as before",
         {{global, demo, autoGroup}, {}, Mode::rule, "Auto", "DIRECT"},
         "Auto Select",
         "http",
         "URLTest"},
        {"a loop of groups ends",
         {{global, loopA, loopB}, {}, Mode::rule, std::nullopt, "LoopA"},
         "LoopA",
         "LoopA",
         ""},
        {"global mode: GLOBAL's choice, not the MATCH rule's",
         {{global, demo, autoGroup}, {{"GLOBAL", "Auto"}}, Mode::global, "Demo", "Demo"},
         "Global",
         "http",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LocationView view = locationView(c.in);
        EXPECT_EQ(view.title, QString::fromLatin1(c.title));
        EXPECT_EQ(view.nodeLine, QString::fromLatin1(c.node));
        EXPECT_EQ(view.badge, QString::fromLatin1(c.badge));
    }
}

// The banner depends on the login, the subscription status and the record together. Signed out it
// shows even with a null record, and signed in it needs both the status none and no plan id. An
// active status hides it although the record holds no plan, and an expired or used-up plan still
// counts as a plan.
TEST(SubscriptionBanner, ShowsOnlyToUsersWithoutAPlan) {
    const json withPlan = {{"plan_id", 3}};
    const json withoutPlan = json::object();
    EXPECT_TRUE(showSubscriptionBanner(false, SubscriptionStatus::none, json()));
    EXPECT_TRUE(showSubscriptionBanner(true, SubscriptionStatus::none, withoutPlan));
    EXPECT_FALSE(showSubscriptionBanner(true, SubscriptionStatus::active, withoutPlan));
    EXPECT_FALSE(showSubscriptionBanner(true, SubscriptionStatus::expired, withPlan));
    EXPECT_FALSE(showSubscriptionBanner(true, SubscriptionStatus::exhausted, withPlan));
    QStringList lines;
    showSubscriptionBanner(true, SubscriptionStatus::expired, withPlan,
                           [&](const QString &l) { lines << l; });
    // Compares the whole list, so the order and the number of the log lines are fixed: first the
    // inputs, then the decision.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("[DASHBOARD] 订阅横幅检查 - 登录状态: true, 订阅状态: "
                                                 "SubscriptionStatus.expired"),
                                  QStringLiteral("[DASHBOARD] 用户已有订阅，隐藏横幅")}));
}

// The country code becomes part of the image address, so anything but two letters from a to z has
// to be turned away. Letters are lowered first, US giving us.png, and a slash at the end of the
// service address is not doubled.
TEST(CurrentAddress, OnlyTwoLettersReachTheFlagAddress) {
    const QString service = QStringLiteral("https://flags.example/");
    EXPECT_EQ(flagImageUrl(service, QStringLiteral("US")),
              QStringLiteral("https://flags.example/w40/us.png"));
    EXPECT_EQ(flagImageUrl(service, QStringLiteral("cn")),
              QStringLiteral("https://flags.example/w40/cn.png"));
    // The empty code and the three-character ones fail on their length. The others have two
    // characters and fail on what they are: a digit, dots, a slash, a percent sign or an accented
    // letter.
    for (const char *code : {"", "USA", "c1", "..", "/x", "%2", "u s", "é1"})
        EXPECT_EQ(flagImageUrl(service, QString::fromUtf8(code)), std::nullopt) << code;
    // Two characters that are not a-z show the flag icon, not an image.
    NetworkDetectionState found{false, IpInfo{QStringLiteral("1.2.3.4"), QStringLiteral("./")}};
    AddressView view = addressView(found, true, std::nullopt, nowMs, service);
    EXPECT_EQ(view.flag, AddressView::Flag::icon);
    EXPECT_TRUE(view.flagUrl.isEmpty());
}

// The flag service address is read from the preferences, and anything that is not an https address
// with a host gives way to the default. A missing store and a store without the key both count as
// nothing set.
TEST(CurrentAddress, TheFlagServiceIsAStoredHttpsSetting) {
    QTemporaryDir dir;
    auto store =
        PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store;
    ASSERT_TRUE(store);
    const QString key = CurrentAddressState::flagServiceKey;
    EXPECT_EQ(CurrentAddressState::storedFlagServiceUrl(nullptr), CurrentAddressState::defaultFlagServiceUrl);
    EXPECT_EQ(CurrentAddressState::storedFlagServiceUrl(store.get()),
              CurrentAddressState::defaultFlagServiceUrl);
    // A null pointer in the second field stands for the default address. Spaces around a stored
    // address are cut off, while its path and final slash stay as they are.
    const struct {
        const char *stored;
        const char *used;
    } cases[] = {
        {"https://flags.example", "https://flags.example"},
        {" https://flags.example/base/ ", "https://flags.example/base/"},
        {"http://flags.example", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https://", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // Each round overwrites the same key, so a refused value must also not leave the address
        // of the round before in use.
        ASSERT_TRUE(store->setString(key, QString::fromUtf8(c.stored)));
        EXPECT_EQ(CurrentAddressState::storedFlagServiceUrl(store.get()),
                  c.used ? QString::fromUtf8(c.used) : CurrentAddressState::defaultFlagServiceUrl);
    }
}

// The badge compares the country found with the running state. A foreign address while running is
// active. CN while running means that the proxy does not take effect yet, but this is held back
// shortly after the start, when the lookup may still show the old address.
TEST(CurrentAddress, AddressToneAndTheBadge) {
    Messages m;
    const QString service = QStringLiteral("https://flags.example");
    const auto at = [](const char *code) {
        return NetworkDetectionState{false, IpInfo{QStringLiteral("5.6.7.8"), QString::fromLatin1(code)}};
    };
    using B = AddressView::Badge;
    struct Case {
        const char *name;
        NetworkDetectionState state;
        bool running;
        // Without a value the page does not know when the proxy was started, so there is no
        // waiting time to grant and the CN badge comes at once.
        std::optional<qint64> startedAgoMs;
        B badge;
    };
    // The waiting time lies somewhere between the 5 s and 20 s used here. The lower-case "cn" must
    // count the same as "CN".
    const Case cases[] = {
        {"abroad", at("JP"), true, 1000, B::active},
        {"CN, switched on 5 s ago", at("CN"), true, 5000, B::none},
        {"CN, 20 s after switching on", at("CN"), true, 20000, B::notActive},
        {"CN, started elsewhere", at("cn"), true, std::nullopt, B::notActive},
        {"proxy off", at("JP"), false, std::nullopt, B::none},
        {"no country", at(""), true, std::nullopt, B::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<qint64> start;
        if (c.startedAgoMs)
            start = nowMs - *c.startedAgoMs;
        const AddressView view = addressView(c.state, c.running, start, nowMs, service);
        EXPECT_EQ(view.badge, c.badge);
        EXPECT_EQ(view.text, QStringLiteral("5.6.7.8"));
    }
    // No code at all shows nothing, while a code that cannot be turned into an image address still
    // shows the icon.
    EXPECT_EQ(addressView(at(""), true, std::nullopt, nowMs, service).flag, AddressView::Flag::none);
    EXPECT_EQ(addressView(at("USA"), true, std::nullopt, nowMs, service).flag, AddressView::Flag::icon);

    // Without an address the first flag of the state decides the text: true while a lookup is
    // under way, false once there is none and the proxy is off.
    AddressView view = addressView({true, std::nullopt}, false, std::nullopt, nowMs, service);
    EXPECT_EQ(view.text, QStringLiteral("Detecting IP..."));
    EXPECT_EQ(view.tone, AddressView::Tone::detecting);
    view = addressView({false, std::nullopt}, false, std::nullopt, nowMs, service);
    EXPECT_EQ(view.text, QStringLiteral("Disconnected"));
    EXPECT_EQ(view.tone, AddressView::Tone::disconnected);
    EXPECT_EQ(view.badge, B::none);
}

// Drives the real detection on the manual clock with a lookup that finds no address. The empty and
// the failed outcome look the same on the page and differ only in whether another lookup follows.
TEST(CurrentAddress, ALookupThatFindsNothingSaysSoInsteadOfDetectingForEver) {
    Messages m;
    ManualClock clock;
    Debouncer debouncer(&clock);
    using Outcome = NetworkDetection::Lookup::Outcome;
    for (const Outcome outcome : {Outcome::empty, Outcome::failed}) {
        SCOPED_TRACE(outcome == Outcome::empty ? "every service failed" : "the lookup failed");
        // Counted per round. The clock and the debouncer are shared by both rounds, while the
        // detection and the address state are built afresh.
        int lookups = 0;
        NetworkDetection::Collaborators c;
        c.clock = &clock;
        c.debouncer = &debouncer;
        // The detection is told that the application is set up and the proxy is started, so that
        // neither condition is what keeps a lookup from running.
        c.isInit = [] { return true; };
        c.isStart = [] { return true; };
        c.lookup = [&lookups, outcome]() -> QCoro::Task<NetworkDetection::Lookup> {
            ++lookups;
            co_return NetworkDetection::Lookup{outcome, std::nullopt};
        };
        NetworkDetection detection(c);
        CurrentAddressState address(detection, clock);
        address.setUp();
        address.setIsRunning(true);
        // Running with no result yet reads as detecting even before a check has been started.
        EXPECT_EQ(address.text(), QStringLiteral("Detecting IP..."));

        detection.startCheck();
        // The result of the check shows up after this delay, so the text is read only once the
        // clock has passed it.
        clock.advance(NetworkDetection::resetDelay);
        EXPECT_EQ(address.text(), QStringLiteral("Address not found"));
        EXPECT_EQ(address.tone(), QStringLiteral("disconnected"));
        EXPECT_EQ(address.badge(), QStringLiteral("none"));
        // A failed lookup is tried again 3 s later; an empty answer is not.
        clock.advance(NetworkDetection::retryDelay + NetworkDetection::checkDebounce);
        // The retry goes through the debounced check, so both spans have to pass before a second
        // lookup can be counted: 2 after a failure, still 1 after an empty answer.
        EXPECT_EQ(lookups, outcome == Outcome::failed ? 2 : 1);
        // Switching off takes precedence over the missing result, so the text is no longer about a
        // lookup.
        address.setIsRunning(false);
        EXPECT_EQ(address.text(), QStringLiteral("Disconnected"));
        address.dispose();
    }
}
