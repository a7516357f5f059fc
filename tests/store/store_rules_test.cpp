/*
 * Checks the store's rules for plans, prices, orders, payments, web addresses and QR payloads
 * without opening a page. Most cases are rows of a table: a short JSON text goes through a reader
 * such as readPlan, readOrderRecord or PaymentMethod::fromJson, and the record that comes out is
 * handed to the rule under test. Money stays in whole cents until a text is made of it. The loaded
 * language is state shared by the whole process, so a test that compares English wording has to
 * load English first, and one that switches languages has to put English back.
 */
#include "l10n/message_lookup.h"
#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/payment_rules.h"
#include "ui/pages/store/plan_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/widgets/qr_code_item.h"
#include "ui/widgets/qr_payload.h"
#include "ui/widgets/web_address.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::store;

namespace {

// Loads English before each test that uses this fixture. The MessageLookup made here is gone at
// once, yet the language stays loaded, so an earlier test could otherwise decide which wording a
// later one sees.
struct English : ::testing::Test {
    void SetUp() override { MessageLookup().load(QStringLiteral("en")); }
};

// Parsing throws on malformed text, so a typing slip in a table row fails the test instead of
// passing as an empty value.
json j(const char *text) {
    return json::parse(text);
}

// Reads one plan that is expected to be readable. A failed read is recorded with the reader's own
// error, and the caller then goes on with a default PlanInfo, because a fatal assertion cannot be
// used in a function that returns a value.
PlanInfo plan(const char *text) {
    PlanRead read = readPlan(j(text));
    EXPECT_TRUE(read.plan) << read.error.toStdString();
    return read.plan.value_or(PlanInfo{});
}

// Keeps the order of the options, so a single comparison covers both which periods are offered and
// how they are sorted.
QStringList periodsOf(const QList<PriceOption> &options) {
    QStringList out;
    for (const PriceOption &o : options)
        out << o.period;
    return out;
}

} // namespace

TEST(StoreMoney, PlanPriceAndTwoDecimals) {
    // The plain form drops trailing zeros and the other keeps two decimals: 1990 cents is 19.9 in
    // one and 19.90 in the other, and 2000 is 20 and 20.00. A negative amount keeps its sign in
    // both.
    const struct {
        qint64 cents;
        const char *plain;
        const char *two;
    } cases[] = {{2000, "20", "20.00"}, {1990, "19.9", "19.90"}, {1999, "19.99", "19.99"},
                 {5, "0.05", "0.05"},   {-300, "-3", "-3.00"},   {0, "0", "0.00"}};
    for (const auto &c : cases) {
        EXPECT_EQ(planPriceText(c.cents), QString::fromLatin1(c.plain)) << c.cents;
        EXPECT_EQ(moneyText(c.cents), QString::fromLatin1(c.two)) << c.cents;
    }
}

TEST(StoreMoney, TheSignSaysYuanInEveryLanguage) {
    // The text depends on the loaded language, so each one is loaded before yuan is called. Either
    // form of the sign is accepted, since languages may differ in which they use.
    for (const char *locale : {"en", "ru", "ja", "zh_CN"}) {
        MessageLookup().load(QString::fromLatin1(locale));
        const QString text = yuan(QStringLiteral("30"));
        EXPECT_FALSE(text.contains(QLatin1Char('$')) || text.contains(QStringLiteral("₽")) ||
                     text.contains(QLatin1String("JPY")))
            << locale << " " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("¥")) || text.contains(QStringLiteral("元"))) << locale;
    }
    // The last language of the loop would stay loaded for the tests that follow.
    MessageLookup().load(QStringLiteral("en"));
}

TEST(StorePlans, PricesOfEitherDialect) {
    // An empty optional means no price and is not the same as 0, which is a free period. A map
    // under prices is read by its own keys; when prices is a list, or its entry is null,
    // month_price is used. Number texts count as cents too, so "12.5" becomes 13. A word or a
    // boolean gives no price, but the plan itself is still read.
    const struct {
        const char *plan;
        std::optional<qint64> month, year, quarter;
    } cases[] = {
        // XBoard's float cents are rounded once, never cut.
        {R"({"id":1,"month_price":1989.9999999999998})", 1990, std::nullopt, std::nullopt},
        {R"({"id":1,"prices":{"monthly":1500,"yearly":15000}})", 1500, 15000, std::nullopt},
        {R"({"id":1,"prices":[1],"month_price":990})", 990, std::nullopt, std::nullopt},
        {R"({"id":1,"prices":{"monthly":null},"month_price":800})", 800, std::nullopt, std::nullopt},
        {R"({"id":1,"prices":{"monthly":"12.5"}})", 13, std::nullopt, std::nullopt},
        {R"({"id":1,"quarter_price":"abc","year_price":true})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const PlanInfo p = plan(c.plan);
        EXPECT_EQ(p.monthPrice, c.month) << c.plan;
        EXPECT_EQ(p.yearPrice, c.year) << c.plan;
        EXPECT_EQ(p.quarterPrice, c.quarter) << c.plan;
    }
}

TEST(StorePlans, TheResetPriceOfEitherDialect) {
    // Null and unreadable are treated differently here: a null reset_price lets the map answer
    // with 15, while "abc" ends the search with no price although the map holds 1500.
    const struct {
        const char *plan;
        std::optional<qint64> reset;
    } cases[] = {
        {R"({"id":1,"reset_price":499.9999})", 500},
        {R"({"id":1,"prices":{"reset_traffic":1500}})", 1500},
        // The plan's own key first; a null one leaves it to the map.
        {R"({"id":1,"reset_price":700,"prices":{"reset_traffic":1500}})", 700},
        {R"({"id":1,"reset_price":null,"prices":{"reset_traffic":"15"}})", 15},
        {R"({"id":1,"reset_price":"abc","prices":{"reset_traffic":1500}})", std::nullopt},
        {R"({"id":1,"prices":[1500]})", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plan(c.plan).resetPrice, c.reset) << c.plan;
}

TEST(StorePlans, FieldsAndFeatures) {
    // The content is a JSON text inside a JSON string, so it is parsed a second time to get the
    // features. An unsupported feature stays in the list with its flag false, and a null speed
    // limit is read as 0.
    PlanInfo p = plan(R"({"id":3,"name":"Pro","speed_limit":null,"transfer_enable":100,
                          "content":"[{\"feature\":\"A\",\"support\":true},{\"feature\":\"B\",\"support\":false}]"})");
    EXPECT_EQ(p.speedLimit, 0);
    EXPECT_EQ(p.transferEnable, 100);
    EXPECT_EQ(p.features, (QList<PlanFeature>{{"A", true}, {"B", false}}));
    EXPECT_TRUE(p.content);

    // HTML content leaves the plan's own feature list empty; featureRows then takes the rows from
    // the markup.
    p = plan(R"({"id":4,"content":"<p>Fast</p>"})");
    EXPECT_TRUE(p.features.isEmpty());
    EXPECT_EQ(featureRows(p), (QList<PlanFeature>{{"Fast", true}}));

    // An empty text counts as no content at all, not as content of length zero.
    p = plan(R"({"id":5,"content":""})");
    EXPECT_FALSE(p.content);

    // A field of the wrong type skips that plan only.
    QStringList errors;
    // Three of the four entries are dropped but two errors are expected, so one of them goes
    // without a message. The good plan is kept although a bad entry stands before it and others
    // after it.
    const QList<PlanInfo> list = readPlans(j(R"([1, {"id":2}, {"id":3,"sort":"x"}, {"id":"4"}])"), &errors);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(English, PriceOptionsMarksAndOrder) {
    // The mark goes to the lowest price per month, and the marked option comes first. In the first
    // row the quarter costs 2700 / 3 = 900 a month and the year 9600 / 12 = 800, so the year wins.
    // In the second both come to 800 and the quarter takes the tie. A one-time price on its own
    // gets no mark.
    const struct {
        const char *plan;
        QStringList order;
        const char *newUser;
    } cases[] = {
        {R"({"id":1,"month_price":1000,"quarter_price":2700,"year_price":9600})",
         {"year_price", "month_price", "quarter_price"},
         "year_price"},
        {R"({"id":1,"month_price":1000,"quarter_price":2400,"year_price":9600})",
         {"quarter_price", "year_price", "month_price"},
         "quarter_price"},
        {R"({"id":1,"onetime_price":5000})", {"onetime_price"}, ""},
        // A free period never wins the mark.
        {R"({"id":1,"month_price":0,"year_price":1200})", {"year_price", "month_price"}, "year_price"},
        {R"({"id":1})", {}, ""},
    };
    for (const auto &c : cases) {
        const QList<PriceOption> options = buildPriceOptions(plan(c.plan));
        EXPECT_EQ(periodsOf(options), c.order) << c.plan;
        // Looks at each option, not just the first, so a second mark would fail too. An empty
        // newUser matches no period and therefore expects no mark.
        for (const PriceOption &o : options)
            EXPECT_EQ(o.isNewUser, o.period == QLatin1String(c.newUser))
                << c.plan << " " << o.period.toStdString();
    }
}

TEST_F(English, SavingsOnlyAgainstTheRealMonthlyPrice) {
    // The saving is the monthly price times the months, less the option's price: 1000 * 3 - 2700 =
    // 300, and 1000 * 12 - 9600 = 2400. A dearer year gives a negative number, 12000 - 13000 =
    // -1000, which is kept as it is. A one-time price has no months to compare, so its saving is
    // 0.
    const struct {
        const char *plan;
        const char *period;
        qint64 savings;
    } cases[] = {
        {R"({"id":1,"month_price":1000,"quarter_price":2700})", "quarter_price", 300},
        {R"({"id":1,"month_price":1000,"year_price":9600})", "year_price", 2400},
        {R"({"id":1,"month_price":1000,"year_price":13000})", "year_price", -1000},
        // No monthly price: no invented reference, so no saving.
        {R"({"id":1,"year_price":10000})", "year_price", 0},
        {R"({"id":1,"month_price":1000,"onetime_price":5000})", "onetime_price", 0},
    };
    for (const auto &c : cases) {
        const QList<PriceOption> options = buildPriceOptions(plan(c.plan));
        // The options come back sorted with the marked one first, so the wanted one is found by
        // its period and not by its position.
        const auto it = std::find_if(options.begin(), options.end(), [&](const PriceOption &o) {
            return o.period == QLatin1String(c.period);
        });
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, options.end()) << c.plan;
        EXPECT_EQ(it->savings, c.savings) << c.plan;
        // A saving of zero or less gives an empty text, so a negative amount is not shown as a
        // saving.
        EXPECT_EQ(optionSavingText(*it).isEmpty(), c.savings <= 0) << c.plan;
    }
    EXPECT_EQ(threeYearSavings(plan(R"({"id":1,"three_year_price":36000})")), 0);
    // Three years at the monthly price are 1500 * 36 = 54000, and 54000 - 36000 leaves 18000.
    // Without a monthly price, as in the line above, the answer is 0.
    EXPECT_EQ(threeYearSavings(plan(R"({"id":1,"month_price":1500,"three_year_price":36000})")), 18000);
}

TEST_F(English, OptionTexts) {
    // The last number is the count of months: 100 cents over 3 months is 33.3 cents, shown as
    // 0.33. Only the end of the text is compared, which leaves the currency sign out of it.
    PriceOption quarter{"quarter_price", 100, 0, 3};
    EXPECT_TRUE(optionDiscountText(quarter).endsWith(QStringLiteral("0.33/month")));
    // Zero months stands for a plan that does not run out, so there is no price per month and no
    // division by zero.
    PriceOption permanentOption{"onetime_price", 5000, 0, 0};
    EXPECT_EQ(optionDiscountText(permanentOption), QStringLiteral("Permanent plan, no renewal needed"));
    EXPECT_EQ(renewalText(PlanInfo{}, permanentOption), QStringLiteral("Permanent plan, no renewal needed"));
    // With neither an option nor any price in the plan, the renewal text falls back to zero a
    // year.
    EXPECT_TRUE(renewalText(PlanInfo{}, std::nullopt).endsWith(QStringLiteral("0/year")));
}

TEST(StorePlans, EffectiveOptionAndPurchasable) {
    const QList<PriceOption> options{{"month_price", 1000, 0, 1, false}, {"year_price", 9000, 0, 12, true}};
    // A valid index wins over the mark. An index past the end and no index at all both lead to the
    // year option, the one flagged here, and an empty list gives no option even for index 0.
    EXPECT_EQ(effectiveOption(options, 0)->period, QStringLiteral("month_price"));
    EXPECT_EQ(effectiveOption(options, 7)->period, QStringLiteral("year_price"));
    EXPECT_EQ(effectiveOption(options, std::nullopt)->period, QStringLiteral("year_price"));
    EXPECT_FALSE(effectiveOption({}, 0));
    // What counts is that a price exists, not that it is above zero: a plan with a month price of
    // 0 can be bought, one with no price cannot.
    EXPECT_FALSE(purchasable(plan(R"({"id":1,"name":"Empty"})")));
    EXPECT_TRUE(purchasable(plan(R"({"id":1,"month_price":0})")));
}

TEST(StorePlans, PeriodKeys) {
    // Different spellings of a period end up as one key, such as "quarterly" and "quarter_price".
    // Matching is case-sensitive, and a text that is not recognised is passed through unchanged
    // with matched left false.
    const struct {
        const char *given, *sent;
        bool matched;
    } cases[] = {{"quarter_price", "quarter_price", true},
                 {"quarterly", "quarter_price", true},
                 {"3个月", "quarter_price", true},
                 {"onetime", "onetime_price", true},
                 {"reset_price", "reset_price", true},
                 {"Quarterly", "Quarterly", false},
                 {"weekly", "weekly", false}};
    for (const auto &c : cases) {
        // Reset for each row, so a match from the row before cannot carry over.
        bool matched = false;
        EXPECT_EQ(toPanelPeriodKey(QString::fromUtf8(c.given), &matched), QString::fromUtf8(c.sent))
            << c.given;
        EXPECT_EQ(matched, c.matched) << c.given;
    }
    EXPECT_EQ(monthsOfPeriod("half_yearly"), 6);
    EXPECT_EQ(monthsOfPeriod("deposit"), 0);
}

TEST(StorePlans, ShortLabels) {
    // The result is not stable when it is shortened again: 铂金VIP年付 gives 铂金年付, and that text as a
    // name gives 铂金. The function should therefore get the full plan name, not a label it made
    // earlier.
    const struct {
        const char *name, *label;
    } cases[] = {{"钻石SVIP（月付）", "钻石SVIP"},
                 {"企业SVIP-A", "企业A"},
                 {"企业SVIP", "企业S"},
                 {"铂金VIP年付", "铂金年付"},
                 {"铂金年付", "铂金"},
                 {"120G流量", "120G包"},
                 {"高级套餐", "VIP"},
                 {"SVIP月付", "月付"},
                 // Six characters in any script.
                 {"Standard", "Standa"},
                 {"Premium Plan Max", "Premiu"},
                 {"超级无敌全球节点月付", "超级无敌全球"}};
    for (const auto &c : cases)
        EXPECT_EQ(shortPlanLabel(QString::fromUtf8(c.name)), QString::fromUtf8(c.label)) << c.name;
    EXPECT_TRUE(isPremiumChip("PRIME"));
    EXPECT_FALSE(isPremiumChip("Pro"));
}

TEST(StorePlans, FeaturesFromHtmlAndCleaning) {
    // A heading takes precedence over paragraphs, tag names match in either case, and inline tags
    // inside a paragraph are dropped while their text stays. An item that holds only blanks gives
    // no feature, and text without such tags gives an empty list.
    const struct {
        const char *html;
        QStringList features;
    } cases[] = {{"<h4>Fast</h4><p>Ignored</p>", {"Fast"}},
                 {"<P>Line one</P><p>Line <b>two</b>&nbsp;!</p>", {"Line one", "Line two !"}},
                 {"<ul><li>A</li><li> </li></ul>", {"A"}},
                 {"plain text", {}}};
    for (const auto &c : cases) {
        QStringList got;
        for (const PlanFeature &f : featuresFromHtml(QString::fromUtf8(c.html)))
            got << f.feature;
        EXPECT_EQ(got, c.features) << c.html;
    }
    EXPECT_EQ(cleanFeatureText("<b>Fast</b>&nbsp;&amp; more"), QStringLiteral("Fast & more"));
    // Entities are decoded once. A second pass would turn this text into a bare less-than sign.
    EXPECT_EQ(cleanFeatureText("&amp;lt;"), QStringLiteral("&lt;"));
    // Markup with no text inside comes out empty.
    EXPECT_EQ(cleanFeatureText("<i></i>"), QString());
}

TEST(StoreOrders, StatusesAndActions) {
    // The expected text is the getter itself and not its translation, so the rows hold whatever
    // language is loaded. A status that cannot be read and a number that is not known part ways
    // here: the first can still be paid or cancelled, the second cannot.
    const struct {
        const char *order;
        std::optional<int> status;
        MessageGetter text;
        bool actionable;
    } cases[] = {{R"({"status":0})", 0, &AppMessageGetters::statusPending, true},
                 {R"({"status":"0"})", 0, &AppMessageGetters::statusPending, true},
                 {R"({"status":0.0})", 0, &AppMessageGetters::statusPending, true},
                 {R"({"status":3})", 3, &AppMessageGetters::statusCompleted, false},
                 // Without a readable status the panel has not settled it:
                 // pending, with pay and cancel.
                 {R"({})", std::nullopt, &AppMessageGetters::statusPending, true},
                 {R"({"status":null})", std::nullopt, &AppMessageGetters::statusPending, true},
                 {R"({"status":"paid"})", std::nullopt, &AppMessageGetters::statusPending, true},
                 // A status number no panel uses stays unknown.
                 {R"({"status":5})", 5, &AppMessageGetters::statusUnknown, false},
                 {R"({"status":-1})", -1, &AppMessageGetters::statusUnknown, false}};
    for (const auto &c : cases) {
        // The optional is passed on as it is; turning a missing status into a number first would
        // lose the difference the rows check.
        const std::optional<int> status = readOrderRecord(j(c.order)).status;
        EXPECT_EQ(status, c.status) << c.order;
        EXPECT_EQ(orderStatusText(status), c.text) << c.order;
        EXPECT_EQ(orderActionable(status), c.actionable) << c.order;
    }
}

TEST_F(English, OrderDatesAndTheHalfYearFilter) {
    // A fixed moment instead of the real clock, so the ages in the rows do not depend on the day
    // the test runs.
    const qint64 now = 1'800'000'000;
    const qint64 day = 86'400;
    // The limit lies between 179 and 181 days. An order without a usable date is kept in the list
    // and not hidden. The two kinds of missing date are shown differently: no created_at gives
    // N/A, while a text that is no date gives Unknown.
    const struct {
        json order;
        bool kept;
        bool unknownDate;
    } cases[] = {
        {json{{"created_at", now - 181 * day}}, false, false},
        {json{{"created_at", now - 179 * day}}, true, false},
        {json{{"created_at", std::to_string(now - 179 * day)}}, true, false},
        {json::object(), true, false},
        // A date text is read as a date, not dropped as 1970.
        {json{{"created_at", QDateTime::fromSecsSinceEpoch(now - day).toString(Qt::ISODate).toStdString()}},
         true, false},
        {json{{"created_at", "soon"}}, true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isWithinLastHalfYear(readOrderRecord(c.order), now), c.kept) << c.order.dump();
        const QString shown = formatOrderTime(readOrderRecord(c.order));
        EXPECT_EQ(shown == QStringLiteral("Unknown"), c.unknownDate) << c.order.dump();
        // A failed read that ended up as zero seconds would be shown as a date in 1970.
        EXPECT_FALSE(shown.startsWith(QLatin1String("1970"))) << c.order.dump();
    }
    EXPECT_EQ(formatOrderTime(readOrderRecord(json::object())), QStringLiteral("N/A"));
    EXPECT_EQ(periodDisplayName("month_price"), QStringLiteral("Monthly"));
    // A period without a display name of its own is shown as its key.
    EXPECT_EQ(periodDisplayName("onetime_price"), QStringLiteral("onetime_price"));
    // The plan is a bare number here and not an object, so there is no name to take from it.
    EXPECT_EQ(orderPlanName(readOrderRecord(json{{"plan", 3}})), QStringLiteral("N/A"));
}

TEST(StorePayment, AmountsAsThePanelStatesThem) {
    // Declared before the table because the rows keep a pointer to it.
    const PaymentMethod percentMethod = PaymentMethod::fromJson(j(R"({"id":2,"handling_fee_percent":2})"));
    // The order amount is rebuilt from what is left plus what was taken off: 1500 + 500 + 1000 =
    // 3000. For the two percent method, 1999 gives 39.98, rounded to 40, and 1999 + 40 = 2039 is
    // payable. In the last row the total is 0 with nothing taken off, so the order amount comes
    // from the plan's price for that period, and payable stays 0.
    const struct {
        json order;
        // Null means no method has been chosen, and then no fee is added.
        const PaymentMethod *method;
        qint64 orderAmount, discount, balance, fee, payable;
    } cases[] = {
        {j(R"({"total_amount":3000})"), nullptr, 3000, 0, 0, 0, 3000},
        // The panel took the coupon and the balance: total is what is left.
        {j(R"({"total_amount":1500,"discount_amount":500,"balance_amount":1000})"), nullptr, 3000, 500, 1000,
         0, 1500},
        {j(R"({"total_amount":0,"balance_amount":"3000"})"), nullptr, 3000, 0, 3000, 0, 0},
        // The fee is added where the panel adds it: at checkout, on the total.
        {j(R"({"total_amount":1999})"), &percentMethod, 1999, 0, 0, 40, 2039},
        // A fee an earlier checkout left is replaced by the chosen method's,
        // or dropped when it has none.
        {j(R"({"total_amount":1999,"handling_amount":50})"), &percentMethod, 1999, 0, 0, 40, 2039},
        {j(R"({"total_amount":2500,"handling_amount":50})"), nullptr, 2500, 0, 0, 0, 2500},
        {j(R"({"total_amount":0,"period":"month_price","plan":{"month_price":1500}})"), nullptr, 1500, 0, 0,
         0, 0},
    };
    for (const auto &c : cases) {
        const PaymentAmounts a = paymentAmounts(readOrderRecord(c.order), c.method);
        EXPECT_EQ(a.orderAmount, c.orderAmount) << c.order.dump();
        EXPECT_EQ(a.discount, c.discount) << c.order.dump();
        EXPECT_EQ(a.balanceUsed, c.balance) << c.order.dump();
        EXPECT_EQ(a.fee, c.fee) << c.order.dump();
        EXPECT_EQ(a.payable, c.payable) << c.order.dump();
    }
    const auto fee = [](const char *method, qint64 total) {
        return handlingFee(PaymentMethod::fromJson(j(method)), total);
    };
    // The percentage and the fixed part add up: 2.5 percent of 1000 is 25, and 25 + 100 = 125. An
    // unreadable percentage counts as 0, and negative values do not lower the price.
    EXPECT_EQ(fee(R"({"handling_fee_percent":"2.5","handling_fee_fixed":100})", 1000), 125);
    EXPECT_EQ(fee(R"({"handling_fee_percent":"x"})", 1000), 0);
    EXPECT_EQ(fee(R"({"handling_fee_percent":-3,"handling_fee_fixed":-5})", 1000), 0);
}

TEST(StorePayment, MethodsAndOrders) {
    EXPECT_TRUE(isBalanceMethod("余额支付"));
    EXPECT_TRUE(isBalanceMethod("Balance"));
    EXPECT_FALSE(isBalanceMethod("支付宝"));
    EXPECT_EQ(orderStatusTone(4), QStringLiteral("purple"));
    // The method's own colour; anything unnamed is purple.
    for (const auto &[name, tone] :
         std::vector<std::pair<const char *, const char *>>{{"余额", "primary"},
                                                            {"Alipay", "alipay"},
                                                            {"支付宝", "alipay"},
                                                            {"WeChat Pay", "wechat"},
                                                            {"银行卡", "bank"},
                                                            {"PayPal", "paypal"},
                                                            {"alipay", "purple"},
                                                            {"USDT", "purple"}})
        EXPECT_EQ(methodTone(QString::fromUtf8(name)), QLatin1String(tone)) << name;
    const auto feeText = [](const char *method) { return methodFeeText(PaymentMethod::fromJson(j(method))); };
    // The percentage is shown as the panel wrote it, so "1.00" keeps its zeros. A fee of 0 gives
    // an empty text.
    EXPECT_EQ(feeText(R"({"handling_fee_percent":0.6})"), QStringLiteral("0.6"));
    EXPECT_EQ(feeText(R"({"handling_fee_percent":"1.00"})"), QStringLiteral("1.00"));
    EXPECT_EQ(feeText(R"({"handling_fee_percent":0})"), QString());
    // An order can be made again while it is pending and names a plan. A traffic reset qualifies
    // as well; a completed order, or a deposit with plan id 0, does not.
    EXPECT_TRUE(orderRecreatable(readOrderRecord(j(R"({"plan_id":2,"period":"month_price","status":0})"))));
    EXPECT_TRUE(orderRecreatable(readOrderRecord(j(R"({"plan_id":2,"period":"reset_price","status":0})"))));
    EXPECT_FALSE(orderRecreatable(readOrderRecord(j(R"({"plan_id":2,"period":"month_price","status":3})"))));
    EXPECT_FALSE(orderRecreatable(readOrderRecord(j(R"({"plan_id":0,"period":"deposit","status":0})"))));
}

TEST(StorePayment, AddressesAndQrPayloads) {
    const struct {
        const char *text;
        bool web;
    } cases[] = {{"https://pay.example/x", true},
                 {"http://127.0.0.1:8080/pay/1", true},
                 {"javascript:alert(1)", false},
                 {"file:///etc/passwd", false},
                 {"/pay/1", false},
                 {"https://", false}};
    for (const auto &c : cases)
        EXPECT_EQ(isOpenableWebUrl(c.text), c.web) << c.text;
    // The file ending is matched in either case and in spite of the query after it. A path with
    // qrcode in it counts as a picture even without an ending, while a payment link of another
    // scheme is drawn as a code.
    EXPECT_TRUE(qrPayloadIsPicture("https://x/QR.PNG?x=1"));
    EXPECT_TRUE(qrPayloadIsPicture("https://x/qrcode/1"));
    EXPECT_FALSE(qrPayloadIsPicture("weixin://wxpay/bizpayurl?pr=1"));

    QrPayload payload;
    // A picture by its ending, yet with no address to load, so isImage alone does not promise that
    // imageUrl has a value.
    payload.setPayload("file:///tmp/code.png");
    EXPECT_TRUE(payload.isImage());
    EXPECT_TRUE(payload.imageUrl().isEmpty()); // never loaded from outside http(s)
    payload.setPayload("https://x/code.png");
    EXPECT_EQ(payload.imageUrl(), QUrl("https://x/code.png"));

    const QrMatrix m = encodeQr("weixin://wxpay/bizpayurl?pr=abc");
    // 21 modules a side is the smallest QR code there is; a longer text needs a larger one.
    EXPECT_GE(m.size, 21);
    EXPECT_TRUE(m.at(0, 0)); // a finder pattern's corner
    // An empty text gives an empty matrix, so size has to be checked before a module is read.
    EXPECT_EQ(encodeQr("").size, 0);
}
