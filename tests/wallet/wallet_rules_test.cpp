/*
 * Checks the wallet's rules through direct calls, with no window or QML engine involved: amount
 * parsing and limits, money texts, recharge records, payment and withdrawal methods, gift card
 * results and invite figures. Most tests run a table of literal inputs, many of them written as
 * panel JSON, and print the failing input beside the mismatch. Message texts and the currency sign
 * follow the language loaded through MessageLookup, which the tests share. A test that compares
 * such texts therefore loads its language first, through the English fixture or by itself.
 */
#include "l10n/message_lookup.h"
#include "services/auth/gift_card_answer.h"
#include "support/panel_records.h"
#include "ui/pages/wallet/wallet_rules.h"
#include "ui/widgets/qr_payload.h"

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::wallet;

namespace {

// Loads English before each test body that uses it. The MessageLookup object is a temporary, so
// what it loads has to outlive it, and with no TearDown the language stays loaded for whichever
// test runs next.
struct English : ::testing::Test {
    void SetUp() override { MessageLookup().load(QStringLiteral("en")); }
};

json parse(const char *text) {
    return json::parse(text);
}

} // namespace

// Parsing has to work on the digits of the text. Multiplying a double by 100 gives
// 28.999999999999996 for 0.29 and 1998.9999999999998 for 19.99, and cutting those off would lose a
// cent. Digits after the second decimal are dropped and not rounded, so 1.999 becomes 199.
TEST(WalletAmounts, YuanTextsBecomeExactCents) {
    struct Case {
        const char *text;
        // No value means the text is no amount at all, which differs from the 0 that "0.00" gives.
        std::optional<qint64> cents;
    };
    // Blanks around the number, a missing side of the point and leading zeros are accepted, and a
    // minus sign survives, so callers must refuse negative amounts themselves. The sixteen nines
    // would come to just under 10^18 cents, which a qint64 can hold, so the accepted range ends
    // earlier than the type does.
    for (const Case &c :
         {Case{"19.99", 1999}, Case{"0.29", 29}, Case{"1.999", 199}, Case{"10", 1000}, Case{"10.", 1000},
          Case{".5", 50}, Case{" 12.34 ", 1234}, Case{"-5", -500}, Case{"0.00", 0}, Case{"000123.4", 12340},
          Case{"", std::nullopt}, Case{".", std::nullopt}, Case{"1a", std::nullopt},
          Case{"NaN", std::nullopt}, Case{"Infinity", std::nullopt}, Case{"1e3", std::nullopt},
          Case{"1.2.3", std::nullopt}, Case{"9999999999999999", std::nullopt}})
        EXPECT_EQ(yuanToCents(QString::fromLatin1(c.text)), c.cents) << c.text;
}

// The filter keeps the part of the text that fits from its start: digits, then a point, then up to
// two decimals. It is stricter than yuanToCents: ".5" and "-4" have no leading digit and leave an
// empty field, although the parser accepts such forms. "3." must survive, or nobody could type on
// to "3.5".
TEST(WalletAmounts, TheFieldKeepsDigitsAPointAndTwoDecimals) {
    for (const auto &[typed, kept] : std::vector<std::pair<const char *, const char *>>{{"12.345", "12.34"},
                                                                                        {".5", ""},
                                                                                        {"1a", "1"},
                                                                                        {"abc", ""},
                                                                                        {"205", "205"},
                                                                                        {"3.", "3."},
                                                                                        {"1.2.3", "1.2"},
                                                                                        {"-4", ""}})
        EXPECT_EQ(filterAmountText(QString::fromLatin1(typed)), QString::fromLatin1(kept)) << typed;
}

// Pins the order of the checks: blank text first, then text that is no amount above zero, then the
// minimum or the balance. A withdrawal of "0.00" from an empty balance shows it, since it reports
// an invalid amount and not a missing balance.
TEST_F(English, AmountChecksSayTheFirstFailure) {
    struct Case {
        const char *kind;
        const char *text;
        // In cents, unlike the typed text, which is in yuan. The recharge check never receives it.
        qint64 available;
        const char *error; // empty: valid
        // Compared for valid rows only; in rows with an error the 0 is a filler.
        qint64 cents;
    };
    // Any kind other than the first two falls through to the withdrawal check, so a mistyped kind
    // in a row would quietly test the wrong rule.
    const auto check = [](const Case &c) {
        const QString text = QString::fromLatin1(c.text);
        if (QLatin1String(c.kind) == u"recharge")
            return checkRechargeAmount(text);
        if (QLatin1String(c.kind) == u"transfer")
            return checkTransferAmount(text, c.available);
        return checkWithdrawAmount(text, c.available);
    };
    // The rows sit on the limits. A transfer of "10" is 1000 cents against 999 and fails, while
    // "19.99" against 1999 uses up the whole balance and passes. Recharging has its minimum at 100
    // cents, so "0.5" fails and "1" passes.
    for (const Case &c : {
             Case{"recharge", "", 0, "Please enter recharge amount", 0},
             Case{"recharge", "abc", 0, "Please enter a valid amount", 0},
             Case{"recharge", "0.00", 0, "Please enter a valid amount", 0},
             Case{"recharge", "0.5", 0, "Minimum recharge amount is 1", 0},
             Case{"recharge", "1", 0, "", 100},
             Case{"recharge", "19.99", 0, "", 1999},
             Case{"recharge", "100000", 0, "", 10000000},
             Case{"transfer", "  ", 999, "Please enter transfer amount", 0},
             Case{"transfer", "Infinity", 999, "Please enter a valid amount", 0},
             Case{"transfer", "-5", 999, "Please enter a valid amount", 0},
             Case{"transfer", "10", 999, "Insufficient balance", 0},
             Case{"transfer", "0.29", 29, "", 29},
             Case{"transfer", "19.99", 1999, "", 1999},
             Case{"transfer", "20", 1999, "Insufficient balance", 0},
             Case{"withdraw", "", 1000, "Please enter amount", 0},
             Case{"withdraw", "0.00", 0, "Please enter a valid amount", 0},
             Case{"withdraw", "0.01", 1000, "", 1}, // no minimum of the form's own
             Case{"withdraw", "10.00", 1000, "", 1000},
             Case{"withdraw", "10.01", 1000, "Insufficient balance", 0},
         }) {
        const AmountCheck got = check(c);
        // Valid rows expect an empty error, so a wrongly refused amount fails here even though its
        // cents are then skipped.
        EXPECT_EQ(got.error, QString::fromUtf8(c.error)) << c.kind << " " << c.text;
        if (got.ok())
            EXPECT_EQ(got.cents, c.cents) << c.kind << " " << c.text;
    }
}

// formatCurrency drops the decimals of a whole amount, 5000 giving ¥50 but 1990 giving ¥19.90,
// whereas formatMoney keeps them even for 0. twoDecimals gives the bare number without a sign.
// Under Chinese the sign is ¥; the English tests below expect CN¥.
TEST(WalletAmounts, MoneyTexts) {
    MessageLookup().load(QStringLiteral("zh_CN"));
    EXPECT_EQ(formatCurrency(5000), QStringLiteral("¥50"));
    EXPECT_EQ(formatCurrency(1990), QStringLiteral("¥19.90"));
    EXPECT_EQ(formatCurrency(5), QStringLiteral("¥0.05"));
    EXPECT_EQ(formatMoney(0), QStringLiteral("¥0.00"));
    EXPECT_EQ(formatMoney(12345), QStringLiteral("¥123.45"));
    EXPECT_EQ(twoDecimals(1000), QStringLiteral("10.00"));
    EXPECT_EQ(twoDecimals(29), QStringLiteral("0.29"));
    // Leaves English loaded for later tests. The checks above are EXPECTs, which do not end the
    // test on failure, so this line is still reached.
    MessageLookup().load(QStringLiteral("en"));
}

// Takes one order through the same two steps as a listed one: JSON to order record, then order
// record to card. It skips the filter of rechargeRecordsOf, so the JSON needs no type or period.
RechargeRecord recharge(const char *order) {
    return RechargeRecord::of(readOrderRecord(json::parse(order)));
}

// An order counts as a recharge through the period "deposit" or through type 9, be it a number or
// text. Of the five orders A, B and C pass, while D and E have another type and no deposit period.
TEST(WalletRecords, RechargeOrdersAndTheirCards) {
    const json orders = parse(R"([
        {"trade_no": "A", "period": "deposit", "total_amount": 5000, "bonus": 500},
        {"trade_no": "B", "type": 9},
        {"trade_no": "C", "type": "9", "total_amount": "1990"},
        {"trade_no": "D", "period": "month_price", "type": 1},
        {"trade_no": "E", "type": 3}
    ])");
    // The second argument is the page size. Five entries on a page of 50 mean the panel had no
    // more to give, so nothing was cut off.
    const RechargeRecords read = rechargeRecordsOf(test::orderPage(orders), 50);
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(read.records.size(), 3);
    EXPECT_EQ(read.records[2].tradeNo, QStringLiteral("C"));
    EXPECT_FALSE(read.truncated);
    // A full page (entries that are no order count) says older orders were
    // not looked at.
    EXPECT_TRUE(rechargeRecordsOf(test::orderPage(parse(R"([{"type": 1}, {"type": 9}])")), 2).truncated);
    EXPECT_TRUE(rechargeRecordsOf(test::orderPage(parse(R"([7, {"type": 9}])")), 2).truncated);

    const RechargeRecord bonus = RechargeRecord::of(read.records[0]);
    EXPECT_EQ(bonus.totalCents, 5000);
    // The bonus stays a figure of its own and is not added to the credited amount, which would
    // otherwise be 5500.
    EXPECT_EQ(bonus.bonusCents, 500);
    EXPECT_EQ(bonus.creditedCents, 5000); // no "get_amount": the total
    EXPECT_EQ(RechargeRecord::of(read.records[2]).totalCents, 1990);
    // Both spellings of the key are read. "bounus" wins when it holds a value, giving 500 over
    // 800, and a null there falls back to "bonus".
    EXPECT_EQ(recharge(R"({"bounus": 500, "bonus": 800})").bonusCents, 500);
    EXPECT_EQ(recharge(R"({"bounus": null, "bonus": 800})").bonusCents, 800);
    EXPECT_FALSE(recharge(R"({})").hasBonus());

    struct Status {
        const char *order;
        int status;
        bool pending;
    };
    // A missing status reads as 0, which is pending. The number 1.0 reads as 1, but the text "1.0"
    // is no whole number and ends up as 0, so that order counts as pending too. Values outside the
    // known range are kept as they are and are not pending.
    for (const Status &s : {Status{R"({})", 0, true}, Status{R"({"status": "1.0"})", 0, true},
                            Status{R"({"status": 1.0})", 1, false}, Status{R"({"status": 4})", 4, false},
                            Status{R"({"status": -1})", -1, false}}) {
        const RechargeRecord r = recharge(s.order);
        EXPECT_EQ(r.status, s.status) << s.order;
        EXPECT_EQ(r.pending(), s.pending) << s.order;
    }
    // Compares the pointer to the message getter and not its text, so the check holds in whatever
    // language is loaded.
    EXPECT_EQ(rechargeStatusLook(4).text, &AppMessageGetters::walletStatusUnknown);
    EXPECT_EQ(rechargeStatusLook(0).tone, QStringLiteral("warning"));

    // Twelve characters are shown whole; from the thirteenth on, the number is cut to twelve and
    // gets three dots.
    EXPECT_EQ(recharge(R"({"trade_no": "123456789012"})").shortTradeNo, QStringLiteral("123456789012"));
    EXPECT_EQ(recharge(R"({"trade_no": "1234567890123"})").shortTradeNo, QStringLiteral("123456789012..."));
}

// The decision rests on the text of the payload alone, with nothing fetched. The extension matches
// in capitals as well, and a link without an extension can still count as a picture.
TEST(WalletCheckout, PicturePayloads) {
    EXPECT_TRUE(qrPayloadIsPicture(QStringLiteral("https://x/QR.PNG")));
    EXPECT_TRUE(qrPayloadIsPicture(QStringLiteral("https://x/qr/image/1")));
    EXPECT_FALSE(qrPayloadIsPicture(QStringLiteral("weixin://wxpay/bizpayurl?pr=x")));
}

// An id of 0 stands for one that is missing or not numeric. Icons are picked by the method's
// display name, in Chinese or English, with "payment" as the fallback for an empty one.
TEST(WalletMethods, PaymentMethodIdsAndIcons) {
    EXPECT_EQ(PaymentMethod::fromJson(parse(R"({"id": "3"})")).id, 3);
    EXPECT_EQ(PaymentMethod::fromJson(parse(R"({"id": "card"})")).id, 0);
    EXPECT_EQ(PaymentMethod::fromJson(parse(R"({})")).id, 0);
    EXPECT_EQ(paymentMethodIcon(QStringLiteral("支付宝")), QStringLiteral("wallet"));
    EXPECT_EQ(paymentMethodIcon(QStringLiteral("WeChat Pay")), QStringLiteral("chat"));
    EXPECT_EQ(paymentMethodIcon(QStringLiteral("Stripe")), QStringLiteral("credit_card"));
    EXPECT_EQ(paymentMethodIcon(QString()), QStringLiteral("payment"));
}

TEST_F(English, WithdrawalMethodsFromThePanelsList) {
    struct Case {
        const char *list;
        std::optional<QStringList> ids;
    };
    // Entries that are neither text nor an object are skipped, but an id that is present with the
    // wrong type makes the whole list unusable and yields no value. A null "id" passes the turn to
    // "method", and an empty object stays in the list with an empty id.
    for (const Case &c :
         {Case{R"(["USDT", "paypal"])", QStringList{"USDT", "paypal"}},
          Case{R"([{"method": "alipay"}, {"key": "bank"}, 5, null, ["x"]])", QStringList{"alipay", "bank"}},
          Case{R"([{"id": null, "method": "wechat"}, {}])", QStringList{"wechat", ""}},
          Case{R"([{"id": 7}])", std::nullopt}, Case{R"([{"method": 3}])", std::nullopt}})
        EXPECT_EQ(withdrawMethodIds(parse(c.list)), c.ids) << c.list;

    // Labels match the whole id without regard to case, so "WxPay" becomes WeChat, while
    // "alipay_qr" is unknown and is shown as it came.
    for (const auto &[id, label] :
         std::vector<std::pair<const char *, const char *>>{{"alipay", "Alipay"},
                                                            {"WxPay", "WeChat"},
                                                            {"bankcard", "Bank Card"},
                                                            {"usdt", "USDT"},
                                                            {"PayPal", "PayPal"},
                                                            {"alipay_qr", "alipay_qr"}})
        EXPECT_EQ(withdrawMethodLabel(QString::fromLatin1(id)), QString::fromLatin1(label)) << id;
    EXPECT_EQ(withdrawMethodIcon(QStringLiteral("alipay_qr")), QStringLiteral("payment"));
    // The hint compares the id as stored.
    EXPECT_EQ(withdrawAccountHint(QStringLiteral("bank")),
              QStringLiteral("Enter bank card number and bank name"));
    // With its capital A this id gets the general hint, although the label lookup would treat it
    // like "alipay".
    EXPECT_EQ(withdrawAccountHint(QStringLiteral("Alipay")), QStringLiteral("Please enter payment account"));
}

// A map under "data" is passed on unchanged. With "data": true the reward is described by "type"
// and "value" beside it, and giftGrantOf builds the same message and rewards shape from them, so
// the later steps need to know one form only.
TEST_F(English, GiftResultsPerDialectAndType) {
    // XBoard: the "data" map as it comes.
    EXPECT_EQ(giftGrantOf(parse(R"({"status": "success", "data": {"template_name": "T"}})")),
              parse(R"({"template_name": "T"})"));
    struct Case {
        const char *answer;
        const char *result;
    };
    // Type 3 counts in gigabytes while rewards hold bytes: 10 × 1024³ = 10737418240. Type 5 adds
    // no rewards, leaving just the message, and an answer without "data" is returned whole. Both
    // sides are compared as parsed JSON, so spacing plays no part.
    for (const Case &c : {
             Case{R"({"status": "success", "data": true, "type": 1, "value": 500})",
                  R"({"message": "Redemption successful", "rewards": {"balance": 500}})"},
             Case{R"({"status": "success", "data": true, "type": 2, "value": 3})",
                  R"({"message": "Redemption successful", "rewards": {"device_limit": 3}})"},
             Case{R"({"status": "success", "data": true, "type": 3, "value": 10})",
                  R"({"message": "Redemption successful", "rewards": {"transfer_enable": 10737418240}})"},
             Case{R"({"status": "success", "data": true, "type": 5, "value": 1})",
                  R"({"message": "Redemption successful"})"},
             Case{R"({"status": "success", "message": "ok"})", R"({"status": "success", "message": "ok"})"},
         })
        EXPECT_EQ(giftGrantOf(parse(c.answer)), parse(c.result)) << c.answer;
}

// The unit is chosen before rounding. 1048575 is still below one megabyte, so it is divided by
// 1024 to 1023.999 and shown as 1024.00KB. Zero has no decimals, and 2^50 lies beyond the units
// used and falls back to the plain byte count.
TEST(WalletGift, RewardBytes) {
    for (const auto &[bytes, text] :
         std::vector<std::pair<qint64, const char *>>{{0, "0B"},
                                                      {1023, "1023.00B"},
                                                      {1536, "1.50KB"},
                                                      {1048575, "1024.00KB"},
                                                      {10LL * 1024 * 1024 * 1024, "10.00GB"},
                                                      {1LL << 50, "1125899906842624B"}})
        EXPECT_EQ(formatRewardBytes(bytes), QString::fromLatin1(text)) << bytes;
}

// Follows a gift result to the rows of the result dialog. Each row is a map with at least "kind"
// and "value", and rewards worth nothing produce no row, so an empty list is a normal outcome.
TEST_F(English, GiftRewardRows) {
    const auto rows = [](const char *result) { return giftRewardRows(parse(result)); };
    // The index is not checked here, so each use follows an ASSERT on the list's size.
    const auto value = [](const QVariantList &list, int i) {
        return list[i].toMap()[QStringLiteral("value")].toString();
    };
    const auto kind = [](const QVariantList &list, int i) {
        return list[i].toMap()[QStringLiteral("kind")].toString();
    };

    EXPECT_TRUE(rows(R"({"message": "m"})").isEmpty());
    QVariantList r = rows(R"({"rewards": {"transfer_enable": 1073741824}})");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(kind(r, 0), QStringLiteral("traffic"));
    EXPECT_EQ(value(r, 0), QStringLiteral("1.00GB"));
    EXPECT_EQ(rows(R"({"rewards": {"transfer_enable": "1073741824"}})").size(), 1);
    // Whole-number text counts as an amount, but "2048.0" does not and is treated as no traffic.
    EXPECT_TRUE(rows(R"({"rewards": {"transfer_enable": "2048.0"}})").isEmpty());
    EXPECT_TRUE(rows(R"({"rewards": {"transfer_enable": 0, "random_rewards": []}})").isEmpty());

    // A plain card names what it credits.
    r = rows(R"({"rewards": {"balance": 1000}})");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(kind(r, 0), QStringLiteral("balance"));
    EXPECT_EQ(value(r, 0), QStringLiteral("CN¥10.00"));
    r = rows(R"({"rewards": {"expire_days": 30, "device_limit": 2}})");
    // The days come before the devices, in an order the rules fix.
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(value(r, 0), QStringLiteral("+30 days"));
    EXPECT_EQ(value(r, 1), QStringLiteral("+2"));
    EXPECT_TRUE(rows(R"({"rewards": {"balance": 0, "reset_package": true}})").isEmpty());

    // Blind boxes: the entry whose traffic matches, else the traffic itself.
    r = rows(
        R"({"rewards": {"transfer_enable": 0, "random_rewards": [{"transfer_enable": 0, "balance": 500, "expire_days": 0}]}})");
    // Zero traffic matches the entry whose traffic is also 0, so the box is described by that
    // entry: 500 cents of balance, with its zero days left out. An entry with nothing to describe
    // gives no row, as the next check shows.
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(kind(r, 0), QStringLiteral("blindBox"));
    EXPECT_EQ(value(r, 0), QStringLiteral("Got Balance CN¥5.00"));
    EXPECT_TRUE(
        rows(R"({"rewards": {"transfer_enable": 0, "random_rewards": [{"transfer_enable": 0}]}})").isEmpty());
    // 5368709120 is 5 × 1024³ and no entry holds that amount, so the row names the traffic itself.
    r = rows(R"({"rewards": {"transfer_enable": 5368709120, "random_rewards": [{"transfer_enable": 1}]}})");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(value(r, 0), QStringLiteral("Got Traffic 5.00GB"));
    EXPECT_EQ(
        describeBlindBoxReward(parse(
            R"({"balance": 1000, "expire_days": 30, "transfer_enable": 10737418240, "device_limit": 2})")),
        QStringLiteral("Balance CN¥10.00 (30days valid) Traffic 10.00GB Device Limit +2"));

    // "invite_rewards" sits beside "rewards" and not inside it. Its mere presence counts: 0 still
    // gives a row, unlike a zero balance, and only null suppresses it.
    r = rows(R"({"invite_rewards": 0})");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(kind(r, 0), QStringLiteral("invite"));
    EXPECT_EQ(value(r, 0), QStringLiteral("0"));
    EXPECT_EQ(r[0].toMap()["tone"].toString(), QStringLiteral("purple"));
    EXPECT_TRUE(rows(R"({"invite_rewards": null})").isEmpty());
}

TEST(WalletInvite, CodesAndFigures) {
    struct Case {
        const char *data;
        InviteStats stats;
    };
    // The figures are read by position. A shorter list leaves the rest at 0, anything after the
    // fifth is ignored, 1.9 is cut to 1 and null becomes 0. A missing or null "stat" is a
    // successful read with zeros, not an error.
    for (const Case &c :
         {Case{R"({"stat": [3, 1500, 200, 20]})", {3, 1500, 200, 20, 0}}, Case{R"({})", {}},
          Case{R"({"stat": null})", {}}, Case{R"({"stat": [1.9, null, 5, 6, 7, 8]})", {1, 0, 5, 6, 7}}}) {
        const PanelResult<InviteOverview> read = InviteOverview::read(parse(c.data));
        ASSERT_TRUE(read) << c.data;
        EXPECT_EQ(read->stats, c.stats) << c.data;
    }

    const PanelResult<InviteOverview> read = InviteOverview::read(parse(R"({"codes": [
        {"code": "A", "pv": "12", "status": 1}, {"code": "B", "pv": 3.7, "status": true},
        {"code": "C", "status": "1"}, {"code": "D", "status": 0}, {"status": false}]})"));
    ASSERT_TRUE(read);
    const QList<InviteCode> &codes = read->codes;
    ASSERT_EQ(codes.size(), 5);
    EXPECT_EQ(codes[0].pv, 12);
    EXPECT_EQ(codes[1].pv, 3);
    EXPECT_EQ(codes[2].pv, 0);
    // The number 1 and true mean active, but the text "1" does not, although "pv" does accept
    // text. The last entry has no code and is still kept, with an empty one.
    EXPECT_EQ(
        (QList<bool>{codes[0].status, codes[1].status, codes[2].status, codes[3].status, codes[4].status}),
        (QList<bool>{true, true, false, false, false}));
    EXPECT_EQ(codes[4].code, QString());

    const std::optional<CommissionPage> details = CommissionPage::read(parse(
        R"({"data": [{"trade_no": 42, "order_amount": "1000", "get_amount": 100, "created_at": 5}], "total": 12})"));
    ASSERT_TRUE(details);
    // The total comes from the panel and counts beyond this page, so it may exceed the one record
    // read here.
    EXPECT_EQ(details->total, 12);
    ASSERT_EQ(details->records.size(), 1);
    EXPECT_EQ(details->records[0].tradeNo, QStringLiteral("42"));
    EXPECT_EQ(details->records[0].orderAmount, 1000);
}
