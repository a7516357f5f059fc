// The wallet, gift-card and invitation pages against the local panel in each
// dialect: signed in through the auth service and the account session, the
// pages' states driven over the application's wiring of their services
// (`WalletServices::onPanel`), with the browser and the dialogs answered here.

#include "services/panel/order_service.h"
#include "support/panel_account.h"
#include "support/panel_process.h"
#include "support/run_task.h"
#include "ui/pages/store/store_services.h"
#include "ui/pages/wallet/commission_withdraw_page_state.h"
#include "ui/pages/wallet/gift_card_page_state.h"
#include "ui/pages/wallet/invite_page_state.h"
#include "ui/pages/wallet/transfer_dialog_state.h"
#include "ui/pages/wallet/wallet_recharge_page_state.h"
#include "wallet_world.h"

#include "l10n/message_lookup.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::demoPanelState;
using kerravo::test::PanelAccount;
using kerravo::test::PanelProcess;
using kerravo::test::runTask;
using kerravo::test::snacksOf;

namespace {

// A GET the way a browser would follow the payment address.
int fetch(const QString &url) {
    // The manager owns the reply it creates, so it has to live until the status has been read;
    // both are local to this one blocking call.
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Nested loop that makes the request synchronous. `finished` is emitted on errors too, so a
    // refused connection also ends the wait.
    loop.exec();
    // Without an HTTP response the attribute is an invalid QVariant and toInt() gives 0, so
    // callers compare with 200 and need no separate error path.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// Signed in to the panel, with the pages' services wired as the start-up
// wires them, over this sign-in.
struct SignedIn : PanelAccount {
    // This sign-in's order and invitation services, as the application's
    // panel graph holds them.
    std::unique_ptr<OrderService> orders;
    // Owned here because `PanelParts` carries only raw pointers to both services; they have to
    // live as long as `services` may use them.
    std::unique_ptr<InviteService> invites;
    // Must stay below `orders` and `invites`: its initialiser runs panelParts(), which assigns
    // both, and members are constructed in declaration order.
    WalletServices services;
    // Optional so that the constructor can install it last, once the hooks are set. Declared after
    // `services`, it is destroyed before the object it points to.
    std::optional<PageServices<WalletServices>::Override> installed;
    QStringList opened;
    QList<QString> dialogs;
    // Decides what a dialog returns, from its document and properties. Left empty, every dialog
    // returns an invalid QVariant but is still recorded in `dialogs`.
    std::function<QVariant(const QString &, const QVariantMap &)> answer;

    // The base is constructed first, so `auth`, `session`, `config` and `prefs` are there when
    // panelParts() reads them in the initialiser list.
    SignedIn(const QString &dialect, const QString &baseUrl)
        : PanelAccount(dialect, baseUrl), services(WalletServices::onPanel(panelParts(baseUrl))) {
        // The tests compare snack texts and error texts in English, so the messages are loaded
        // before a page can produce one.
        MessageLookup().load(QStringLiteral("en"));
        // The browser follows the address; the dialogs answer from the test.
        services.openUrl = [this](QString url) {
            // Recorded before the fetch, so an address that fails to load is still seen by the
            // test.
            opened << url;
            return fetch(url) == 200;
        };
        // A coroutine, so the arguments are taken by value and live in its frame. It contains no
        // co_await and finishes without waiting for anything.
        services.showDialog = [this](QString document, QVariantMap properties) -> QCoro::Task<QVariant> {
            // Keeps the part after the last slash: a path ending in `/GiftResultDialog.qml` is
            // stored as `GiftResultDialog.qml`, whatever its folder.
            dialogs << document.section(u'/', -1);
            co_return answer ? answer(document, properties) : QVariant();
        };
        // Passes a pointer, not a copy, so a test can still replace a hook afterwards, as the
        // phone payment test does with `openUrl`. Pages are created after this point.
        installed.emplace(&services);
    }

    // Not a plain getter: each call replaces `orders` and `invites`, which would leave parts
    // returned earlier with dangling pointers. The constructor calls it once.
    PanelParts panelParts(const QString &baseUrl) {
        PanelParts parts;
        parts.auth = auth.get();
        parts.session = session.get();
        parts.env.address = PanelAddressSource::fixed(baseUrl);
        parts.env.panelConfig = &config;
        // A copy, so the token and preferences added below reach the order service only;
        // `parts.env` goes back without them.
        PanelServiceEnv env = parts.env;
        env.token = PanelServiceEnv::tokenOf(auth.get());
        env.preferences = prefs.get();
        orders = std::make_unique<OrderService>(OrderService::Options{env, auth.get()});
        invites = std::make_unique<InviteService>(InviteService::Options{auth.get()});
        parts.services.orders = orders.get();
        parts.services.invites = invites.get();
        return parts;
    }
};

// Several rounds, because handling one event may post another. It handles what is pending and does
// not wait for a reply that is still on its way; use until() for that.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// One shared limit for waits on page state. It returns false when the condition never holds, so
// callers wrap it in ASSERT_TRUE rather than read a page that is still loading.
template <typename Pred> bool until(Pred pred) {
    return kerravo::test::waitUntil(pred, 10000);
}

// GoogleTest builds a new fixture for each test and parameter, so balances, redeemed cards and
// invitation codes don't carry over. The tests start `panel` themselves because some need
// overrides in its state. A `SignedIn` local to the test body is destroyed before the fixture's
// panel.
class WalletOnPanel : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { dialect = QString::fromLatin1(GetParam()); }
    QString dialect;
    PanelProcess panel;
};

} // namespace

TEST_P(WalletOnPanel, RechargeCheckoutPaidAndTheBalanceRefreshed) {
    ASSERT_TRUE(panel.start(dialect, demoPanelState()));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());
    const qint64 before = t.balance();
    ASSERT_GE(before, 0);
    // Only the waiting dialog distinguishes its answers by string; "refresh" stands for the user
    // pressing Refresh Status. Any other dialog is simply accepted.
    t.answer = [](const QString &document, const QVariantMap &) {
        return document.endsWith(u"WaitingPaymentDialog.qml") ? QVariant(QStringLiteral("refresh"))
                                                              : QVariant(true);
    };

    WalletRechargePageState page;
    // Taken before setUp() so that messages from the first loads are caught and can be printed
    // when an assertion fails.
    QStringList *snacks = snacksOf(page);
    page.setUp();
    // Methods and records load separately, so both flags have to clear before either list is read.
    ASSERT_TRUE(until([&] { return !page.isLoadingMethods() && !page.isLoadingRecords(); }));
    EXPECT_EQ(page.balance(), before);
    ASSERT_EQ(page.paymentMethods().size(), 2) << snacks->join(u'\n').toStdString();
    // The method that answers a payment address.
    page.selectMethod(2);
    page.editAmount(QStringLiteral("19.99"));
    // Runs the whole checkout: the order is created, the `openUrl` hook pays it by fetching the
    // address, the waiting dialog answers "refresh", and the balance is read again.
    runTask(page.createRechargeOrder(), 30000);

    ASSERT_EQ(t.opened.size(), 1) << snacks->join(u'\n').toStdString();
    EXPECT_TRUE(t.opened[0].startsWith(panel.baseUrl() + QStringLiteral("/pay/")));
    EXPECT_EQ(t.dialogs, QStringList{QStringLiteral("WaitingPaymentDialog.qml")});
    // Refresh Status asked the panel for the user record first.
    EXPECT_EQ(t.balance(), before + 1999);
    // Balances are in cents, so 19.99 adds 1999. The page has its own reading, checked apart from
    // the account's.
    EXPECT_EQ(page.balance(), before + 1999);
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Refreshed"));
    ASSERT_GE(page.recordCount(), 1);
    // The newest recharge, paid: the amount credited (the method's 2 % fee
    // is beside it, not in it).
    const QVariantMap newest = page.records()[0].toMap();
    // With the 2 % fee included, the row would show about 20.39 instead.
    EXPECT_EQ(newest[QStringLiteral("amount")].toString(), QStringLiteral("+CN¥19.99"));
    EXPECT_FALSE(newest[QStringLiteral("pending")].toBool());
    page.dispose();
}

TEST_P(WalletOnPanel, ARechargePaidOnThePhoneShowsOnceTheUserRefreshes) {
    ASSERT_TRUE(panel.start(dialect, demoPanelState()));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());
    const qint64 before = t.balance();
    // The browser does not pay: only the phone does, behind the waiting
    // dialog; then the user presses Refresh Status.
    t.services.openUrl = [&](QString url) {
        t.opened << url;
        return true;
    };
    // Counts successful payments, so the test can tell a payment that never happened from a
    // balance that was not refreshed.
    int paid = 0;
    t.answer = [&](const QString &document, const QVariantMap &) {
        // last() needs a non-empty list, so a dialog shown before any address was opened gets an
        // empty answer.
        if (!document.endsWith(u"WaitingPaymentDialog.qml") || t.opened.isEmpty())
            return QVariant();
        // Paying inside the dialog's answer fixes the order: the page is already waiting when the
        // payment arrives, and the refresh follows it.
        if (fetch(t.opened.last()) == 200)
            ++paid;
        return QVariant(QStringLiteral("refresh"));
    };
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    ASSERT_TRUE(until([&] { return !page.isLoadingMethods() && !page.isLoadingRecords(); }));
    page.selectMethod(2);
    page.editAmount(QStringLiteral("12"));
    runTask(page.createRechargeOrder(), 30000);
    ASSERT_EQ(paid, 1) << snacks->join(u'\n').toStdString();
    // The payment has to surface through the refresh, not through a success dialog. 12 yuan is
    // 1200 cents in the checks below.
    EXPECT_FALSE(t.dialogs.contains(QStringLiteral("RechargeSuccessDialog.qml")))
        << t.dialogs.join(u' ').toStdString();
    EXPECT_EQ(t.balance(), before + 1200);
    EXPECT_EQ(page.balance(), before + 1200);
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Refreshed"));
    page.dispose();
}

TEST_P(WalletOnPanel, GiftCardsRedeemOnceAndARefusalIsNoSuccess) {
    ASSERT_TRUE(panel.start(dialect, demoPanelState()));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());
    QVariantList rows;
    // Keeps the rows the result dialog was given, so their content can be checked without showing
    // it.
    t.answer = [&rows](const QString &, const QVariantMap &properties) {
        rows = properties.value(QStringLiteral("rows")).toList();
        return QVariant();
    };
    GiftCardPageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    // The spaces around the code are deliberate: a pasted code with blanks has to redeem all the
    // same.
    page.setCode(QStringLiteral(" DEMO-GIFT-10 "));
    runTask(page.redeemTask(), 30000);
    EXPECT_EQ(t.dialogs, QStringList{QStringLiteral("GiftResultDialog.qml")})
        << snacks->join(u'\n').toStdString();
    // The result names what the card credited, in either dialect's answer.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("value")).toString(), QStringLiteral("CN¥10.00"));
    EXPECT_TRUE(page.code().isEmpty());
    // Success cleared the field, so the same code is entered again. The panel has already redeemed
    // it and must refuse.
    page.setCode(QStringLiteral("DEMO-GIFT-10"));
    runTask(page.redeemTask(), 30000);
    ASSERT_FALSE(snacks->isEmpty());
    EXPECT_TRUE(snacks->last().startsWith(QStringLiteral("error: "))) << snacks->last().toStdString();
    // Still the one dialog from the first redemption: the refusal appears as a snack only.
    EXPECT_EQ(t.dialogs.size(), 1);
}

TEST_P(WalletOnPanel, ARefusalAnsweredWithStatus200IsReportedAsAFailure) {
    // Panels that answer a bad code with 200 and a message of their own.
    const json overrides = json::array(
        {json{{"method", "POST"},
              {"path", "/api/v1/user/redeemgiftcard"},
              {"body", {{"message", "Invalid code"}}}},
         json{{"method", "POST"},
              {"path", "/api/v1/user/gift-card/redeem"},
              {"body", {{"message", "Invalid code"}}}},
         json{{"method", "POST"}, {"path", "/api/v1/user/ticket/withdraw"}, {"body", {{"data", false}}}},
         json{{"method", "POST"}, {"path", "/api/v1/user/transfer"}, {"body", {{"data", false}}}}});
    // Both gift-card paths are overridden so that one list serves every dialect, whichever of them
    // it posts to.
    ASSERT_TRUE(panel.start(dialect, demoPanelState(json{{"overrides", overrides}})));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());

    GiftCardPageState gift;
    QStringList *giftSnacks = snacksOf(gift);
    gift.setUp();
    gift.setCode(QStringLiteral("NOPE"));
    runTask(gift.redeemTask(), 30000);
    EXPECT_TRUE(t.dialogs.isEmpty());
    ASSERT_FALSE(giftSnacks->isEmpty());
    // This body carries a message, which is shown word for word. The two `data: false` bodies
    // below carry none, so only the error prefix is checked there.
    EXPECT_EQ(giftSnacks->last(), QStringLiteral("error: Invalid code"));

    TransferDialogState transfer;
    QStringList *transferSnacks = snacksOf(transfer);
    int done = 0;
    QObject::connect(&transfer, &TransferDialogState::done, [&] { ++done; });
    transfer.setUp();
    // 12000 cents is 120.00, well above the 1 entered, so the amount is covered and the failure
    // comes from the panel's answer.
    transfer.setAvailable(12000);
    transfer.setAmountText(QStringLiteral("1"));
    runTask(transfer.submitTask(), 30000);
    EXPECT_EQ(done, 0);
    ASSERT_FALSE(transferSnacks->isEmpty());
    EXPECT_TRUE(transferSnacks->last().startsWith(QStringLiteral("error: ")));

    CommissionWithdrawPageState withdraw;
    QStringList *withdrawSnacks = snacksOf(withdraw);
    QList<bool> finished;
    QObject::connect(&withdraw, &CommissionWithdrawPageState::finished, [&](bool r) { finished << r; });
    withdraw.setAvailableAmount(12000);
    withdraw.setUp();
    ASSERT_TRUE(until([&] { return !withdraw.isLoadingMethods(); }));
    withdraw.editAmount(QStringLiteral("10"));
    withdraw.setAccountText(QStringLiteral("acc"));
    runTask(withdraw.submitWithdrawal(), 30000);
    // The signal must not fire at all, not even with false, so the form stays open after a
    // refusal.
    EXPECT_TRUE(finished.isEmpty());
    ASSERT_FALSE(withdrawSnacks->isEmpty());
    EXPECT_TRUE(withdrawSnacks->last().startsWith(QStringLiteral("error: ")));
}

TEST_P(WalletOnPanel, InviteCodesCommissionTransferAndWithdrawal) {
    ASSERT_TRUE(panel.start(dialect, demoPanelState()));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());
    t.answer = [](const QString &, const QVariantMap &) { return QVariant(true); };

    InvitePageState invite;
    QStringList *snacks = snacksOf(invite);
    invite.setUp();
    // Waits for a record as well as for the loading flag, since the checks below read
    // records()[0].
    ASSERT_TRUE(until([&] { return !invite.isLoading() && invite.recordCount() > 0; }))
        << snacks->join(u'\n').toStdString();
    EXPECT_EQ(invite.currentCode(), QStringLiteral("demo2026"));
    EXPECT_EQ(invite.availableCents(), 12000);
    EXPECT_EQ(invite.commissionTotal(), 1);
    EXPECT_EQ(invite.records()[0].toMap()[QStringLiteral("earned")], QStringLiteral("+CN¥15.00"));
    // One code: no list of other codes.
    EXPECT_TRUE(invite.codeList().isEmpty());
    runTask(invite.generateTask(), 30000);
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Invite code generated successfully!"));
    // The new code is listed under the one shown on top, which is not repeated.
    ASSERT_TRUE(until([&] { return invite.codeList().size() == 1; }));
    EXPECT_EQ(invite.currentCode(), QStringLiteral("demo2026"));
    EXPECT_NE(invite.codeList()[0].toMap()[QStringLiteral("code")], QStringLiteral("demo2026"));

    // Transfer: 20 yuan of commission into the balance.
    const qint64 balanceBefore = t.balance();
    TransferDialogState transfer;
    QStringList *transferSnacks = snacksOf(transfer);
    int done = 0;
    QObject::connect(&transfer, &TransferDialogState::done, [&] { ++done; });
    transfer.setUp();
    transfer.setAvailable(invite.availableCents());
    transfer.setAmountText(QStringLiteral("20"));
    runTask(transfer.submitTask(), 30000);
    EXPECT_EQ(done, 1) << transferSnacks->join(QStringLiteral(" | ")).toStdString();
    // The transfer dialog does not update the invitation page here, so the page reads again: 12000
    // less the 2000 transferred leaves 10000.
    runTask(invite.loadInviteCodes(), 30000);
    EXPECT_EQ(invite.availableCents(), 10000);
    // The account balance comes from the session's user record, which has to be fetched again
    // before the 2000 cents show.
    runTask(t.session->refreshUserData(), 30000);
    EXPECT_EQ(t.balance(), balanceBefore + 2000);

    // Withdrawal: the form holds back no amount under a minimum; the panel,
    // whose threshold the commission balance meets, takes 0.50.
    CommissionWithdrawPageState withdraw;
    QStringList *withdrawSnacks = snacksOf(withdraw);
    QList<bool> finished;
    QObject::connect(&withdraw, &CommissionWithdrawPageState::finished, [&](bool r) { finished << r; });
    withdraw.setAvailableAmount(invite.availableCents());
    withdraw.setUp();
    ASSERT_TRUE(until([&] { return !withdraw.isLoadingMethods(); }));
    EXPECT_EQ(withdraw.methodIds(), (QStringList{QStringLiteral("支付宝"), QStringLiteral("USDT")}));
    withdraw.selectMethod(QStringLiteral("USDT"));
    withdraw.setAccountText(QStringLiteral("TQ-demo-address"));
    withdraw.editAmount(QStringLiteral("0.5"));
    runTask(withdraw.submitWithdrawal(), 30000);
    EXPECT_EQ(finished, QList<bool>{true}) << withdrawSnacks->join(u'\n').toStdString();
    // No real dialog host runs here, so the test hands the form's result to the invitation page
    // itself, and the page then reports it.
    invite.withdrawalClosed(true);
    settle();
    EXPECT_EQ(snacks->last(), QStringLiteral("primary: Withdrawal request submitted"));
    invite.dispose();
    withdraw.dispose();
}

// The invitation read refused, malformed or out of reach: the page says it
// failed, with the panel's reason when it gave one, instead of showing no
// code and zero commission.
TEST_P(WalletOnPanel, InviteReadThatFailsSaysSo) {
    // Non-ASCII on purpose: the text goes out as UTF-8 in the JSON body and has to come back
    // unchanged.
    const QString why = QStringLiteral("邀请功能已关闭");
    struct Case {
        const char *label;
        json overrides; // none: the panel is gone after the sign-in
        QString shown;
    };
    const json refused = {{"method", "GET"},
                          {"path", "/api/v1/user/invite/fetch"},
                          {"status", 403},
                          {"body", {{"message", why.toStdString()}}}};
    const json malformed = {
        {"method", "GET"}, {"path", "/api/v1/user/invite/fetch"}, {"status", 200}, {"text", "<html></html>"}};
    for (const Case &c :
         {Case{"refused", json::array({refused}), why},
          Case{"malformed", json::array({malformed}), QStringLiteral("Failed to get invite code")},
          Case{"unreachable", json(), QStringLiteral("Failed to get invite code")}}) {
        // Each case needs its own overrides, and one stops the process, so each gets a fresh panel
        // in place of the fixture's, which stays unstarted.
        PanelProcess server;
        ASSERT_TRUE(server.start(
            dialect,
            demoPanelState(c.overrides.is_array() ? json{{"overrides", c.overrides}} : json::object())));
        SignedIn t(dialect, server.baseUrl());
        ASSERT_TRUE(t.signIn()) << c.label;
        // Stopped only now because signing in needs a running panel. A default-constructed json is
        // null, not an array, which is how this case is recognised.
        if (!c.overrides.is_array())
            server.stop();
        InvitePageState invite;
        QStringList *snacks = snacksOf(invite);
        invite.setUp();
        ASSERT_TRUE(until([&] { return !invite.isLoading(); })) << c.label;
        EXPECT_EQ(invite.errorText(), c.shown) << c.label;
        ASSERT_FALSE(snacks->isEmpty()) << c.label;
        // All three cases share this opening; the panel's own reason is checked through
        // errorText() above.
        EXPECT_TRUE(snacks->last().startsWith(QStringLiteral("error: Failed to get invite code")))
            << c.label << ": " << snacks->last().toStdString();
        invite.dispose();
    }
}

// The wallet's payment methods refused by the panel: its reason stands where
// the methods would be listed, not "no payment methods".
TEST_P(WalletOnPanel, RefusedPaymentMethodsSaySo) {
    const QString why = QStringLiteral("支付通道关闭");
    const json refused = {{"method", "GET"},
                          {"path", "/api/v1/user/order/getPaymentMethod"},
                          {"status", 400},
                          {"body", {{"message", why.toStdString()}}}};
    // Only the payment methods are refused, so sign-in still works and the records can finish
    // loading.
    ASSERT_TRUE(panel.start(dialect, demoPanelState(json{{"overrides", json::array({refused})}})));
    SignedIn t(dialect, panel.baseUrl());
    ASSERT_TRUE(t.signIn());
    WalletRechargePageState page;
    QStringList *snacks = snacksOf(page);
    page.setUp();
    ASSERT_TRUE(until([&] { return !page.isLoadingMethods() && !page.isLoadingRecords(); }));
    EXPECT_TRUE(page.paymentMethods().isEmpty());
    EXPECT_EQ(page.methodsError(), why);
    // Looks through all snacks rather than the last, since the records load separately and may add
    // a message of their own.
    EXPECT_TRUE(snacks->contains(QStringLiteral("error: ") + why)) << snacks->join(u'\n').toStdString();
    page.dispose();
}

// Each value becomes the `dialect` passed to the panel and to the sign-in, so a name added here
// runs every test above against it.
INSTANTIATE_TEST_SUITE_P(Dialects, WalletOnPanel, ::testing::Values("xboard", "v2board", "xiao"));
