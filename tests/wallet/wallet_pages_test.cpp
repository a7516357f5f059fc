/*
 * Drives the page states for recharges, gift cards, invitations, commission transfers and
 * withdrawals against a FakeWallet whose answers each test sets. The fixture installs the fake's
 * services before a test builds its page. Typically setUp() then starts the page's loads, settle()
 * lets them finish, and runTask() runs one action to its end. Results are read from two sides: the
 * page's own getters and signals, and what the fake and the snack list recorded, such as calls,
 * dialogs, opened links and refreshes. Amounts are typed as yuan text but held and sent as whole
 * cents, so "19.99" must reach the fake as 1999.
 */
#include "support/run_task.h"
#include "ui/pages/wallet/commission_withdraw_page_state.h"
#include "ui/pages/wallet/gift_card_page_state.h"
#include "ui/pages/wallet/invite_page_state.h"
#include "ui/pages/wallet/transfer_dialog_state.h"
#include "ui/pages/wallet/wallet_recharge_page_state.h"
#include "wallet_world.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::FakeWallet;
using kerravo::test::runTask;
using kerravo::test::snacksOf;

namespace {

// Runs the event loop five times because setUp() only starts the loads, and one step finishing may
// queue the next. The count is fixed and no condition is awaited: a load that needs more rounds
// would still be unfinished when the checks after it run.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Member order matters: installed is declared after fake, so it is destroyed first and the
// override never outlives the services it came from. GoogleTest builds a new fixture for each
// test, so calls, dialogs and counters do not carry over from one test to the next.
struct Pages : ::testing::Test {
    FakeWallet fake;
    std::optional<PageServices<WalletServices>::Override> installed;
    void SetUp() override { installed.emplace(fake.services()); }
    // Gives the file name of each dialog in the order opened, by keeping only what follows the
    // last slash of its document. Comparing the whole list therefore checks the order, and that no
    // other dialog appeared.
    QStringList documents() const {
        QStringList out;
        for (const auto &d : fake.dialogs)
            out << d.document.section(u'/', -1);
        return out;
    }
};

} // namespace

// ---- Wallet -------------------------------------------------------------------

TEST_F(Pages, WalletOpensWithBalanceMethodsAndOnlyRechargeRecords) {
    WalletRechargePageState page;
    page.setUp();
    settle();
    // The fake's user holds 12345 cents, which the text shows as yuan with two decimals.
    EXPECT_EQ(page.balance(), 12345);
    EXPECT_EQ(page.balanceText(), QStringLiteral("CN¥123.45"));
    EXPECT_EQ(page.selectedPaymentMethodId(), 1);
    const QVariantList methods = page.paymentMethods();
    ASSERT_EQ(methods.size(), 3);
    // An entry without a usable name or numeric id is still listed, as "Unknown" with id 0, so the
    // list keeps all three.
    EXPECT_EQ(methods[2].toMap()[QStringLiteral("name")], QStringLiteral("Unknown"));
    EXPECT_EQ(methods[2].toMap()[QStringLiteral("id")].toLongLong(), 0);
    EXPECT_FALSE(page.isLoadingMethods());
    EXPECT_FALSE(page.isLoadingRecords());
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("orders 50")));
    const QVariantList records = page.records();
    ASSERT_EQ(records.size(), 2);
    const QVariantMap first = records[0].toMap();
    // Whole yuan are shown without decimals, as here, while the 1990 cents of the second record
    // keep both digits: CN¥19.90.
    EXPECT_EQ(first[QStringLiteral("amount")], QStringLiteral("+CN¥50"));
    EXPECT_EQ(first[QStringLiteral("bonus")], QStringLiteral("+CN¥5 Bonus"));
    EXPECT_EQ(first[QStringLiteral("credited")], QStringLiteral("Actual Credited: CN¥50"));
    // Only the first twelve characters of 2026121600001234 are shown in the list. Opening the
    // record must still pass on the full number, which the pending record test checks.
    EXPECT_EQ(first[QStringLiteral("tradeNo")], QStringLiteral("202612160000..."));
    EXPECT_TRUE(first[QStringLiteral("pending")].toBool());
    EXPECT_EQ(records[1].toMap()[QStringLiteral("amount")], QStringLiteral("+CN¥19.90"));
    EXPECT_TRUE(page.recordsNote().isEmpty());
}

TEST_F(Pages, PresetsAndTypedAmounts) {
    WalletRechargePageState page;
    page.setUp();
    settle();
    page.selectPreset(1);
    EXPECT_EQ(page.amountText(), QStringLiteral("20"));
    EXPECT_EQ(page.selectedPreset(), 1);
    // Typing replaces the preset's text and drops its mark, even though "205" begins with the
    // preset's "20".
    page.editAmount(QStringLiteral("205"));
    EXPECT_FALSE(page.selectedPreset());
    // A third decimal is cut off, not rounded: 12.345 becomes 12.34, where rounding up would give
    // 12.35.
    page.editAmount(QStringLiteral("12.345"));
    EXPECT_EQ(page.amountText(), QStringLiteral("12.34"));
    // Methods whose id is no number all read 0: choosing one marks each.
    page.selectMethod(0);
    EXPECT_EQ(page.paymentMethods()[2].toMap()[QStringLiteral("selected")], true);
}

TEST_F(Pages, ARechargePaidFromTheAnswerRefreshesTheBalanceBeforeTheSuccessDialog) {
    // The fake adds this many cents to the user's balance when the page asks for the user again.
    // The new balance can thus only come from a refresh, not from the page adding the amount
    // itself.
    fake.refreshCredit = 1999;
    fake.answerDialog = [](const FakeWallet::Dialog &) { return QVariant(true); };
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    page.editAmount(QStringLiteral("19.99"));
    runTask(page.createRechargeOrder());
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("deposit 1999")));
    // The checkout uses the trade number the deposit returned and method 1, which setUp() had
    // selected without any choice by the user.
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("checkout NEW1 1")));
    EXPECT_EQ(fake.refreshes, 1);
    EXPECT_EQ(page.balance(), 12345 + 1999);
    // The checkout's answer already says the order is paid, so neither the scan dialog nor the
    // waiting dialog may come before the success dialog.
    EXPECT_EQ(documents(), QStringList{QStringLiteral("RechargeSuccessDialog.qml")});
    EXPECT_TRUE(page.amountText().isEmpty());
    EXPECT_FALSE(page.isProcessing());
    EXPECT_TRUE(snacks->isEmpty()) << snacks->join(u'\n').toStdString();
}

TEST_F(Pages, RechargeRefusesBadAmountsAndAMissingMethodBeforeAnyOrder) {
    // With an empty list setUp() has nothing to select. The three amount errors still come first,
    // which shows that the amount is checked before the method.
    fake.methods = QList<PaymentMethod>{};
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    // Each amount fails in its own way: nothing typed, 50 cents against a minimum of 1 yuan, and
    // zero, which counts as invalid and not as too small.
    for (const char *amount : {"", "0.5", "0"}) {
        page.editAmount(QString::fromLatin1(amount));
        runTask(page.createRechargeOrder());
    }
    page.editAmount(QStringLiteral("10"));
    runTask(page.createRechargeOrder());
    EXPECT_EQ(*snacks,
              (QStringList{"error: Please enter recharge amount", "error: Minimum recharge amount is 1",
                           "error: Please enter a valid amount", "error: Please select a payment method"}));
    // The fake writes a deposit into its calls, so finding none means no order was created that
    // the user would then have to cancel.
    EXPECT_FALSE(fake.calls.join(u' ').contains(QStringLiteral("deposit")));
}

TEST_F(Pages, APaymentLinkOpensOnlyWhenItIsAWebAddressThenRefreshStatusRefreshesTheUser) {
    fake.refreshCredit = 500;
    fake.answerDialog = [](const FakeWallet::Dialog &) { return QVariant(QStringLiteral("refresh")); };
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    // The type arrives here as the string "1" and further down as the number 1. Both must be read
    // as a link to open.
    runTask(page.handlePaymentResult(
        readCheckout(json::parse(R"({"type": "1", "data": "https://pay.example/p/1"})"))));
    EXPECT_EQ(fake.opened, QStringList{QStringLiteral("https://pay.example/p/1")});
    EXPECT_EQ(documents(), QStringList{QStringLiteral("WaitingPaymentDialog.qml")});
    EXPECT_EQ(fake.refreshes, 1);
    // The refresh brings the fake's 500 cents: 12345 + 500 = 12845.
    EXPECT_EQ(page.balance(), 12845);
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Refreshed"));

    // None of these is a web address with a host: a script, a local file, a relative path and a
    // bare scheme. Each must be refused before the browser is asked, so the count of opened links
    // stays at the one from above.
    for (const char *url : {"javascript:alert(1)", "file:///etc/passwd", "/pay/1", "https://"})
        runTask(page.handlePaymentResult(readCheckout(json{{"type", 1}, {"data", url}})));
    EXPECT_EQ(fake.opened.size(), 1);
    EXPECT_EQ(snacks->count(QStringLiteral("error: Failed to open payment page")), 4);

    // Here the link is valid, plain http included, but the browser does not open it. That failure
    // has its own message, different from the one for a refused address.
    fake.browserOpens = false;
    runTask(page.handlePaymentResult(
        readCheckout(json::parse(R"({"type": 1, "data": "http://pay.example/2"})"))));
    EXPECT_EQ(snacks->last(), QStringLiteral("error: Cannot open payment page"));
}

TEST_F(Pages, ACodeToScanThenPaymentCompletedWaits) {
    // The answer depends on which dialog asks. "completed" from the scan dialog leads on to the
    // waiting dialog, and "close" there ends the flow.
    fake.answerDialog = [](const FakeWallet::Dialog &d) {
        return d.document.endsWith(u"ScanToPayDialog.qml") ? QVariant(QStringLiteral("completed"))
                                                           : QVariant(QStringLiteral("close"));
    };
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    runTask(page.handlePaymentResult(
        readCheckout(json::parse(R"({"type": 0, "data": "https://x/qr/image/7"})"))));
    ASSERT_EQ(documents(), (QStringList{"ScanToPayDialog.qml", "WaitingPaymentDialog.qml"}));
    // Neither dialog is told the order: neither asks the panel about it.
    EXPECT_FALSE(fake.dialogs[0].properties.contains(QStringLiteral("tradeNo")));
    EXPECT_FALSE(fake.dialogs[1].properties.contains(QStringLiteral("tradeNo")));
    // Type -1 is a failed payment, while a type the page does not handle, here 2, is reported as
    // abnormal information. Only the last two snacks are compared, so earlier ones do not matter.
    runTask(page.handlePaymentResult(readCheckout(json::parse(R"({"type": -1, "data": false})"))));
    runTask(page.handlePaymentResult(readCheckout(json::parse(R"({"type": 2, "data": "x"})"))));
    EXPECT_EQ(snacks->mid(snacks->size() - 2),
              (QStringList{"error: Payment failed", "error: Payment info abnormal"}));
}

TEST_F(Pages, AnOutsideRechargeIsTheUsersToConfirm) {
    // The QR code or the browser: the panel is never asked about the order.
    // "Payment Completed" opens the waiting dialog, whose Refresh Status asks
    // for the user record; nothing is credited or celebrated by itself.
    const struct {
        const char *checkout;
        const char *scan, *waiting;
        bool waits;
        int refreshed;
    } cases[] = {
        {R"({"type": 0, "data": "weixin://pay"})", "completed", "refresh", true, 1},
        {R"({"type": 0, "data": "weixin://pay"})", "completed", "close", true, 0},
        {R"({"type": 0, "data": "weixin://pay"})", "", "", false, 0},
        {R"({"type": 1, "data": "https://pay.example/p/1"})", "", "refresh", true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.checkout + std::string(" ") + c.scan + " " + c.waiting);
        // All rows share one fake. The dialogs are cleared because documents() lists everything
        // since the start, and the refresh counter, which keeps growing, is compared with its
        // value before the row.
        fake.dialogs.clear();
        const int refreshes = fake.refreshes;
        fake.answerDialog = [&](const FakeWallet::Dialog &d) {
            if (d.document.endsWith(u"ScanToPayDialog.qml"))
                return QVariant(QString::fromLatin1(c.scan));
            if (d.document.endsWith(u"WaitingPaymentDialog.qml"))
                return QVariant(QString::fromLatin1(c.waiting));
            return QVariant();
        };
        WalletRechargePageState page;
        page.setUp();
        settle();
        runTask(page.handlePaymentResult(readCheckout(json::parse(c.checkout))));
        EXPECT_EQ(documents().contains(QStringLiteral("WaitingPaymentDialog.qml")), c.waits);
        EXPECT_FALSE(documents().contains(QStringLiteral("RechargeSuccessDialog.qml")));
        EXPECT_EQ(fake.refreshes, refreshes + c.refreshed);
    }
}

TEST_F(Pages, FailedRecordLoadsSayTheErrorAndRetry) {
    fake.orders = PanelRefusal{QStringLiteral("服务器响应异常")};
    WalletRechargePageState page;
    page.setUp();
    settle();
    EXPECT_FALSE(page.isLoadingRecords());
    EXPECT_EQ(page.recordsError(), QStringLiteral("服务器响应异常"));
    // A full page: one recharge among 50 orders.
    json full = json::array({json{{"type", 9}}});
    // Starts at 1 because the recharge is already in the array: one recharge and 49 plan orders
    // make the full page of 50. Only the entry with type 9 is counted as a recharge.
    for (int i = 1; i < WalletRechargePageState::recordsPageSize; ++i)
        full.push_back(json{{"period", "month_price"}});
    fake.orders = test::orderPage(full);
    // Loading again is the retry: a good answer must clear the earlier error as well as fill the
    // list.
    runTask(page.loadRechargeRecords());
    EXPECT_TRUE(page.recordsError().isEmpty());
    EXPECT_EQ(page.recordCount(), 1);
    // Older orders were not looked at: said so.
    EXPECT_EQ(page.recordsNote(), QStringLiteral("Only recharges among your latest 50 orders are shown"));
}

// Methods that could not be read are said to have failed where they would be
// listed, never as "no payment methods"; the records are still read.
TEST_F(Pages, FailedMethodLoadSaysSoWhereTheMethodsWouldBe) {
    // The first pair has a reason from the panel, which is shown as it stands. The second has an
    // empty one, so the page falls back to its own text instead of showing a blank error.
    for (const auto &[reason, shown] :
         {std::pair{QStringLiteral("支付通道关闭"), QStringLiteral("支付通道关闭")},
          std::pair{QString(), QStringLiteral("Failed to load payment methods")}}) {
        fake.methods = PanelRefusal{reason};
        WalletRechargePageState page;
        QStringList *snacks = snacksOf(page);
        page.setUp();
        settle();
        EXPECT_FALSE(page.isLoadingMethods());
        EXPECT_TRUE(page.paymentMethods().isEmpty());
        EXPECT_EQ(page.methodsError(), shown);
        ASSERT_FALSE(snacks->isEmpty());
        EXPECT_EQ(snacks->last(), QStringLiteral("error: ") + shown);
        EXPECT_EQ(page.recordCount(), 2);
    }
    fake.methods = test::paymentMethods(R"([])");
    WalletRechargePageState none;
    none.setUp();
    settle();
    EXPECT_TRUE(none.methodsError().isEmpty()) << "a panel that lists none failed nothing";
}

TEST_F(Pages, APendingRecordOpensItsSheetAndCancelAsksFirst) {
    // Answers for the sheet, used up one by one. The tip dialog always confirms; once the list is
    // empty the sheet returns an invalid QVariant, which the page takes as closed without a
    // choice.
    QStringList answers{QStringLiteral("cancel")};
    fake.answerDialog = [&](const FakeWallet::Dialog &d) {
        if (d.document.endsWith(u"TipDialog.qml"))
            return QVariant(true);
        return answers.isEmpty() ? QVariant() : QVariant(answers.takeFirst());
    };
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    // The index refers to the page's own records, where only the first is pending.
    runTask(page.openRecordTask(1)); // paid: nothing
    EXPECT_TRUE(fake.dialogs.isEmpty());
    runTask(page.openRecordTask(0));
    EXPECT_EQ(documents(), (QStringList{"PendingOrderSheet.qml", "TipDialog.qml"}));
    EXPECT_EQ(fake.dialogs[0].properties[QStringLiteral("tradeNo")], QStringLiteral("2026121600001234"));
    // Its Confirm a red filled button, the dialog's corners 16.
    EXPECT_EQ(fake.dialogs[1].properties[QStringLiteral("confirmFill")].value<QColor>().rgba(), 0xFFF44336u);
    EXPECT_EQ(fake.dialogs[1].properties[QStringLiteral("radius")].toInt(), 16);
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("cancel 2026121600001234")));
    // One call comes from setUp() and the second from the reload after cancelling, without which
    // the list would still show the order as pending.
    EXPECT_EQ(fake.calls.count(QStringLiteral("orders 50")), 2);
    EXPECT_EQ(snacks->last(), QStringLiteral("success: Order Cancelled"));
    // Close leaves everything as it was.
    const int before = fake.calls.size();
    runTask(page.openRecordTask(0));
    // The answers are used up, so this second opening ends without a choice. An unchanged number
    // of calls means neither a cancel nor a reload was sent.
    EXPECT_EQ(fake.calls.size(), before);
}

TEST_F(Pages, ContinuingWithoutAMethodSendsNothing) {
    fake.methods = PanelRefusal{QStringLiteral("no")};
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    runTask(page.continuePayment(QStringLiteral("T1")));
    // The first snack is from the failed load in setUp(), the second from the attempt to continue.
    // The method is checked before the checkout, and the page must not be left marked as
    // processing.
    EXPECT_EQ(*snacks, (QStringList{"error: no", "error: Please select a payment method"}));
    EXPECT_FALSE(fake.calls.join(u' ').contains(QStringLiteral("checkout")));
    EXPECT_FALSE(page.isProcessing());
}

// ---- Gift cards ------------------------------------------------------------------

TEST_F(Pages, GiftCardsSendTheTrimmedCodeAndShowWhatWasGranted) {
    GiftCardPageState page;
    QStringList *snacks = snacksOf(page);
    QList<QRgb> fills;
    // Adds a second listener beside the one from snacksOf(), which records kind and text but not
    // colour. Both receive each snack, so the last entries of fills and snacks belong to the same
    // message.
    onSnack(&page, [&](const Snack &s) { fills << s.color.rgba(); });
    page.setUp();
    page.setCode(QStringLiteral("   "));
    page.submitFromKeyboard();
    runTask(page.redeemTask());
    // Two attempts with a code of spaces give a single warning: the keyboard's submit stays silent
    // on a blank code, while the redeem task reports it.
    EXPECT_EQ(*snacks, QStringList{QStringLiteral("warning: Please enter gift card redemption code")});
    EXPECT_TRUE(fake.calls.isEmpty());

    fake.redeemAnswer = GiftCardAnswer{
        .redeemed = true,
        .grant = giftGrantOf(json::parse(R"({"status": "success", "data": true, "type": 3, "value": 10})"))};
    page.setCode(QStringLiteral("  GiFt-10 "));
    runTask(page.redeemTask());
    // Only the outer spaces are removed. The mixed case is sent as typed.
    EXPECT_EQ(fake.calls, QStringList{QStringLiteral("redeem GiFt-10")});
    ASSERT_EQ(documents(), QStringList{QStringLiteral("GiftResultDialog.qml")});
    const QVariantMap shown = fake.dialogs[0].properties;
    // The title says it was redeemed; no message box repeats it.
    EXPECT_EQ(shown[QStringLiteral("message")], QString());
    const QVariantList rows = shown[QStringLiteral("rows")].toList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("value")], QStringLiteral("10.00GB"));
    EXPECT_TRUE(page.code().isEmpty());
    EXPECT_FALSE(page.isRedeeming());
    EXPECT_EQ(fake.refreshes, 1) << "a redeemed card refreshes the balance the store reads";

    struct Failure {
        std::optional<GiftCardAnswer> answer;
        const char *snack;
    };
    // Three failures are told apart: no answer at all is a network error, an answer with a reason
    // shows that reason, and an answer without one gets the page's general text.
    for (const Failure &f :
         {Failure{std::nullopt, "error: Network error, please try again later"},
          Failure{GiftCardAnswer{.reason = QStringLiteral("兑换码无效")}, "error: 兑换码无效"},
          Failure{GiftCardAnswer{}, "error: Redemption failed"}}) {
        fake.redeemAnswer = f.answer;
        page.setCode(QStringLiteral("CODE"));
        runTask(page.redeemTask());
        EXPECT_EQ(snacks->last(), QString::fromUtf8(f.snack));
        EXPECT_EQ(page.code(), QStringLiteral("CODE")); // kept for another try
        EXPECT_EQ(fills.last(), snacks->last().startsWith(u"error") ? 0xFFE53935 : 0xFFFB8C00) << f.snack;
    }
    EXPECT_EQ(fills.first(), 0xFFFB8C00u) << "the empty code's orange";
}

// ---- Invitations ---------------------------------------------------------------

TEST_F(Pages, InviteShowsCodesFiguresAndRecentRecords) {
    InvitePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    EXPECT_FALSE(page.isLoading());
    EXPECT_EQ(page.currentCode(), QStringLiteral("KV8Q2M"));
    // The list holds the codes after the one shown on top.
    const QVariantList codes = page.codeList();
    ASSERT_EQ(codes.size(), 1);
    EXPECT_EQ(codes[0].toMap()[QStringLiteral("code")], QStringLiteral("Z9PLX3"));
    EXPECT_EQ(codes[0].toMap()[QStringLiteral("detail")], QStringLiteral("Visits: 3 · Used"));
    const QVariantList figures = page.figures();
    EXPECT_EQ(figures[0].toMap()[QStringLiteral("value")], QStringLiteral("CN¥1234.50"));
    EXPECT_EQ(figures[4].toMap()[QStringLiteral("value")], QStringLiteral("20%"));
    EXPECT_EQ(page.availableCents(), 99900);
    EXPECT_EQ(page.recordCount(), 2);
    EXPECT_EQ(page.records()[0].toMap()[QStringLiteral("earned")], QStringLiteral("+CN¥5.98"));
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("commission 1 10")));

    page.copyCode(page.currentCode());
    EXPECT_EQ(fake.copied, QStringList{QStringLiteral("KV8Q2M")});
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Invite code copied"));

    // A figure that is no number: the codes stay, the error shows.
    fake.invite = InviteOverview::read(json::parse(R"({"codes": [], "stat": ["x"]})"));
    runTask(page.loadInviteCodes());
    EXPECT_EQ(page.currentCode(), QStringLiteral("KV8Q2M"));
    EXPECT_TRUE(snacks->last().startsWith(QStringLiteral("error: Failed to get invite code: ")));
    // A refusal without a reason: the page's own text; the codes shown stay.
    fake.invite = PanelRefusal{};
    runTask(page.loadInviteCodes());
    EXPECT_FALSE(page.isLoading());
    EXPECT_EQ(snacks->last(), QStringLiteral("error: Failed to get invite code"));
    EXPECT_EQ(page.currentCode(), QStringLiteral("KV8Q2M"));
    EXPECT_TRUE(page.errorText().isEmpty()) << "an earlier load's codes stand";
}

// A first read that fails says so in place of the codes and figures, never
// "no invite code yet" with zero commission; the next good read replaces it.
TEST_F(Pages, InviteFirstReadFailedSaysSo) {
    struct Case {
        const char *label;
        QString reason;
        QString shown;
        QString snack;
    };
    const QString why = QStringLiteral("邀请功能已关闭");
    for (const Case &c : {Case{"with the panel's reason", why, why,
                               QStringLiteral("error: Failed to get invite code: ") + why},
                          Case{"without one", QString(), QStringLiteral("Failed to get invite code"),
                               QStringLiteral("error: Failed to get invite code")}}) {
        fake.invite = PanelRefusal{c.reason};
        // The page must be new for each case: the error text stands in place of the codes only
        // while no read has succeeded, as the end of the test above shows.
        InvitePageState page;
        QStringList *snacks = snacksOf(page);
        page.setUp();
        settle();
        EXPECT_FALSE(page.isLoading()) << c.label;
        EXPECT_EQ(page.errorText(), c.shown) << c.label;
        ASSERT_FALSE(snacks->isEmpty()) << c.label;
        EXPECT_EQ(snacks->last(), c.snack) << c.label;
        // No codes and figures of zero are a valid answer, so the error must go even though there
        // is still nothing to list.
        fake.invite = InviteOverview::read(json::parse(R"({"codes": [], "stat": [0, 0, 0, 0, 0]})"));
        runTask(page.loadInviteCodes());
        EXPECT_TRUE(page.errorText().isEmpty()) << c.label;
    }
}

TEST_F(Pages, NoCodeYetCopiesNothing) {
    fake.invite = InviteOverview::read(json::parse(R"({"codes": [], "stat": [0, 0, 0, 0, 0]})"));
    InvitePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    EXPECT_FALSE(page.hasCode());
    // The current code is empty here, so neither the clipboard nor a "copied" message may be
    // touched.
    page.copyCode(page.currentCode());
    EXPECT_TRUE(fake.copied.isEmpty());
    EXPECT_TRUE(snacks->isEmpty());
}

TEST_F(Pages, GenerateWithdrawAndTransferReloadTheFigures) {
    fake.answerDialog = [](const FakeWallet::Dialog &) { return QVariant(true); };
    InvitePageState page;
    QStringList *snacks = snacksOf(page);
    QList<qint64> pushed;
    QObject::connect(&page, &InvitePageState::pushWithdrawal, [&](qint64 cents) { pushed << cents; });
    page.setUp();
    settle();
    // Drops the calls made by setUp(), so that the exact lists below hold only what each action
    // causes.
    fake.calls.clear();
    EXPECT_EQ(page.availableCents(), 99900);
    runTask(page.generateTask());
    EXPECT_EQ(page.availableCents(), 99900);
    // A new code changes the overview but no commission record, so only the overview is read
    // again. Withdrawals and transfers below reload both.
    EXPECT_EQ(fake.calls, (QStringList{"generate", "invite"}));
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Invite code generated successfully!"));
    fake.generated = false;
    runTask(page.generateTask());
    EXPECT_EQ(snacks->last(), QStringLiteral("error: Failed to generate invite code"));

    page.openWithdrawal();
    EXPECT_EQ(pushed, QList<qint64>{99900});
    fake.calls.clear();
    // An invalid QVariant means the withdrawal page was left without sending anything, so nothing
    // is reloaded. Only true triggers the two reads.
    page.withdrawalClosed(QVariant());
    settle();
    EXPECT_TRUE(fake.calls.isEmpty());
    page.withdrawalClosed(true);
    settle();
    EXPECT_EQ(fake.calls, (QStringList{"invite", "commission 1 10"}));

    fake.calls.clear();
    const int refreshes = fake.refreshes;
    runTask(page.transferTask());
    ASSERT_FALSE(fake.dialogs.isEmpty());
    EXPECT_EQ(fake.dialogs.last().properties[QStringLiteral("available")].toLongLong(), 99900);
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Transfer successful"));
    // No transfer call is listed, because sending it is the dialog's work and the dialog is only
    // answered by the fake here. The page's part is to hand over the available cents and, on true,
    // to reload the figures and the user.
    EXPECT_EQ(fake.calls, (QStringList{"invite", "commission 1 10"}));
    EXPECT_EQ(fake.refreshes, refreshes + 1) << "the balance grew: the user is read again";
}

TEST_F(Pages, TransferSendsExactCentsAndStaysOpenOnARefusal) {
    TransferDialogState dialog;
    QStringList *snacks = snacksOf(dialog);
    int done = 0;
    QObject::connect(&dialog, &TransferDialogState::done, [&] { ++done; });
    dialog.setUp();
    dialog.setAvailable(1999);
    EXPECT_EQ(dialog.availableText(), QStringLiteral("Available Commission: CN¥19.99"));
    // 20 yuan are 2000 cents against 1999 available, so the dialog refuses by itself and nothing
    // is sent.
    dialog.setAmountText(QStringLiteral("20"));
    runTask(dialog.submitTask());
    EXPECT_EQ(snacks->last(), QStringLiteral(": Insufficient balance"));
    EXPECT_TRUE(fake.calls.isEmpty());
    // Puts the cents into the field as text, and submitting must turn that back into exactly 1999.
    // In floating point 19.99 * 100 falls just below 1999, and cutting it off would send 1998.
    dialog.fillAll();
    EXPECT_EQ(dialog.amountText(), QStringLiteral("19.99"));
    // The panel's {"data": false} reaches the page as a refusal.
    fake.transferAnswer = PanelRefusal{QStringLiteral("推广佣金余额不足")};
    runTask(dialog.submitTask());
    EXPECT_EQ(fake.calls, QStringList{QStringLiteral("transfer 1999")});
    EXPECT_EQ(snacks->last(), QStringLiteral("error: 推广佣金余额不足"));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(dialog.amountText(), QStringLiteral("19.99"));
    // A string in the answer, even an empty one, means success; a PanelRefusal means failure. Only
    // success emits done, so the refusal above left the dialog open with its amount in place.
    fake.transferAnswer = QString();
    runTask(dialog.submitTask());
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(dialog.isSubmitting());
}

TEST_F(Pages, WithdrawalMethodsSettleFromTheConfigOrTheDefaults) {
    struct Case {
        const char *config;
        QStringList ids;
        const char *selected;
    };
    // The defaults stand in when the key is missing, when the list is empty and when its only
    // entry gives no usable method. A usable list replaces them entirely, in its own order, and
    // the first method is selected in each case.
    for (const Case &c :
         {Case{R"({})", {"alipay", "wechat", "bank"}, "alipay"},
          Case{R"({"withdraw_methods": []})", {"alipay", "wechat", "bank"}, "alipay"},
          Case{R"({"withdraw_methods": [{"id": 7}]})", {"alipay", "wechat", "bank"}, "alipay"},
          Case{R"({"withdraw_methods": ["USDT", "paypal"]})", {"USDT", "paypal"}, "USDT"}}) {
        fake.commConfig = CommissionConfig::fromJson(json::parse(c.config));
        CommissionWithdrawPageState page;
        page.setUp();
        settle();
        EXPECT_EQ(page.methodIds(), c.ids) << c.config;
        EXPECT_EQ(page.selectedMethodId(), QString::fromLatin1(c.selected)) << c.config;
        EXPECT_FALSE(page.isLoadingMethods());
    }
}

TEST_F(Pages, WithdrawalChecksThenSendsAndClosesWithTrue) {
    fake.commConfig = CommissionConfig::fromJson(json::parse(R"({"withdraw_methods": ["支付宝", "USDT"]})"));
    CommissionWithdrawPageState page;
    QStringList *snacks = snacksOf(page);
    QList<bool> finished;
    QObject::connect(&page, &CommissionWithdrawPageState::finished, [&](bool r) { finished << r; });
    page.setAvailableAmount(1000);
    page.setUp();
    settle();
    page.selectMethod(QStringLiteral("nonsense")); // not offered: ignored
    EXPECT_EQ(page.selectedMethodId(), QStringLiteral("支付宝"));
    page.selectMethod(QStringLiteral("USDT"));
    EXPECT_EQ(page.accountHint(), QStringLiteral("Please enter payment account"));

    // 1001 cents exceed the 1000 available, while exactly 1000 pass and meet the next check, the
    // empty account. The two messages thus also fix the order of the checks.
    page.editAmount(QStringLiteral("10.01"));
    runTask(page.submitWithdrawal());
    page.editAmount(QStringLiteral("10"));
    runTask(page.submitWithdrawal());
    EXPECT_EQ(*snacks, (QStringList{"error: Insufficient balance", "error: Please enter payment account"}));
    EXPECT_FALSE(fake.calls.join(u' ').contains(QStringLiteral("withdraw")));

    // After a refusal the form keeps its amount and finished is not emitted, so the user can
    // correct the entry and send it again.
    fake.withdrawAnswer = PanelRefusal{QStringLiteral("提现方式不支持")};
    page.setAccountText(QStringLiteral("  T-addr  "));
    runTask(page.submitWithdrawal());
    EXPECT_EQ(snacks->last(), QStringLiteral("error: 提现方式不支持"));
    EXPECT_EQ(page.amountText(), QStringLiteral("10"));
    EXPECT_TRUE(finished.isEmpty());

    fake.withdrawAnswer = QString();
    runTask(page.submitWithdrawal());
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("withdraw T-addr 1000 USDT")));
    EXPECT_EQ(finished, QList<bool>{true});
    // One refresh in all: the refused attempt caused none, only the accepted one did.
    EXPECT_EQ(fake.refreshes, 1);
    EXPECT_TRUE(page.amountText().isEmpty());
    EXPECT_TRUE(page.accountText().isEmpty());
}

TEST_F(Pages, TheTipsNameThePanelsMinimumAndTheFormEnforcesNone) {
    const struct {
        const char *config;
        const char *tipsLine; // the tips' last line
    } cases[] = {
        {R"({"commission_withdraw_limit": 100})", "3. Minimum withdrawal amount is CN¥100"},
        {R"({"withdraw_limit": "50.5"})", "3. Minimum withdrawal amount is CN¥50.50"},
        {R"({})", "3. Minimum withdrawal amount is 1"},
    };
    for (const auto &c : cases) {
        fake.commConfig = CommissionConfig::fromJson(json::parse(c.config));
        // Without this, the withdrawal sent in an earlier case would satisfy the check at the end
        // of the loop.
        fake.calls.clear();
        CommissionWithdrawPageState page;
        // 50000 cents are far more than the 50 sent below, so the balance check cannot be what
        // decides the outcome.
        page.setAvailableAmount(50000);
        page.setUp();
        settle();
        EXPECT_EQ(page.tipsText().section(u'\n', -1), QString::fromUtf8(c.tipsLine)) << c.config;
        // Below the panel's limit, and below one yuan, the amount typed is
        // sent, in cents: the panel decides.
        page.editAmount(QStringLiteral("0.5"));
        page.setAccountText(QStringLiteral("acct"));
        runTask(page.submitWithdrawal());
        // The space after 50 ends the amount, so 500 or 5000 would not match. The method that
        // follows it is left out of the comparison.
        EXPECT_TRUE(fake.calls.join(u' ').contains(QStringLiteral("withdraw acct 50 "))) << c.config;
    }
}

TEST_F(Pages, AClosedPageTakesNoLateAnswer) {
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    settle();
    // The page object still exists after dispose() but must ignore what arrives. The refusal set
    // next would otherwise fill recordsError(), as it does on an open page.
    page.dispose();
    fake.orders = PanelRefusal{QStringLiteral("late")};
    runTask(page.loadRechargeRecords());
    EXPECT_TRUE(page.recordsError().isEmpty());
    page.editAmount(QStringLiteral("1"));
    EXPECT_TRUE(snacks->isEmpty());
}
