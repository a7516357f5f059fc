#pragma once

// The wallet pages' world: services answering from fields the test sets,
// recording what the pages send, open and copy.

#include "l10n/message_lookup.h"
#include "support/manual_clock.h"
#include "support/panel_records.h"
#include "support/quiet_services.h"
#include "support/snack_spy.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/snack.h"

#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::test {

// Must stay at one address once services() has run, because the closures it hands out hold this
// object's pointer and a copy would not redirect them.
struct FakeWallet {
    ManualClock clock;
    // The ids differ in form on purpose of coverage: a number, a string of digits and a word, the
    // last without a name.
    PanelResult<QList<PaymentMethod>> methods =
        paymentMethods(R"([{"id": 1, "name": "Alipay"}, {"id": "2", "name": "WeChat Pay"}, {"id": "card"}])");
    // The entries are uneven: the second has no created_at, and the third has a type in place of a
    // period. The two timestamps lie one day apart (1765843200 - 1765756800 = 86400).
    PanelResult<OrderPage> orders = orderPage(json::parse(R"([
        {"trade_no": "2026121600001234", "period": "deposit", "total_amount": 5000, "bonus": 500,
         "status": 0, "created_at": 1765843200},
        {"trade_no": "P1", "period": "month_price", "total_amount": 1000, "status": 3},
        {"trade_no": "D2", "type": 9, "total_amount": 1990, "status": 3, "created_at": 1765756800}])"));
    PanelResult<OrderRecord> deposit = OrderRecord{.tradeNo = QStringLiteral("NEW1")};
    PanelResult<Checkout> checkoutAnswer = Checkout{CheckoutKind::settled, {}};
    PanelResult<> cancelAnswer = PanelDone{};
    PanelResult<QString> transferAnswer = QStringLiteral("ok");
    PanelResult<QString> withdrawAnswer = QStringLiteral("ok");
    // One pv is a number and the other a string, so both forms pass through the reader.
    PanelResult<InviteOverview> invite = InviteOverview::read(json::parse(R"({"codes": [
        {"code": "KV8Q2M", "pv": 12, "status": 0}, {"code": "Z9PLX3", "pv": "3", "status": 1}],
        "stat": [2, 123450, 2000, 20, 99900]})"));
    // Emptying this makes fetchCommissionDetails answer with a refusal. Both rows pay 20 percent
    // of the order: 2990 gives 598, and 10000 gives 2000.
    std::optional<CommissionPage> commission = CommissionPage::read(json::parse(R"({"data": [
        {"trade_no": "202612150001", "order_amount": 2990, "get_amount": 598, "created_at": 1765756800},
        {"trade_no": "202612140002", "order_amount": 10000, "get_amount": 2000, "created_at": 1765670400}],
        "total": 2})"));
    bool generated = true;
    CommissionConfig commConfig;
    std::optional<GiftCardAnswer> redeemAnswer;
    json user = json::parse(R"({"email": "demo@kerravo.test", "balance": 12345})");
    // Each refresh adds this to the balance the user record shows.
    qint64 refreshCredit = 0;

    int refreshes = 0;
    // Holds one line per recorded request in the order made, across the services that write to it.
    // Dialogs, refreshes, opened links and copied texts are kept apart, so their order relative to
    // these lines is not recorded.
    QStringList calls;
    QStringList opened, copied;
    struct Dialog {
        QString document;
        QVariantMap properties;
    };
    QList<Dialog> dialogs;
    // The dialog's answer; empty: dismissed.
    std::function<QVariant(const Dialog &)> answerDialog;
    bool browserOpens = true;

    FakeWallet() { MessageLookup().load(QStringLiteral("en")); }

    // Starts from the quiet defaults and replaces the members set below. The coroutines never
    // suspend on anything, so a request is recorded as soon as the service is called. A body that
    // gained a co_await would need its closure to outlive the wait, since the captured pointer
    // lives in the closure and not in the coroutine frame.
    WalletServices services() {
        WalletServices s = quiet<WalletServices>();
        s.userInfo = [this] { return user; };
        s.showDialog = [this](QString document, QVariantMap properties) -> QCoro::Task<QVariant> {
            dialogs << Dialog{document, properties};
            // The dialog is stored first, so answerDialog receives the newest entry, by a
            // reference that is good only until the list changes.
            co_return answerDialog ? answerDialog(dialogs.last()) : QVariant();
        };
        s.clock = &clock;
        s.fetchPaymentMethods = [this]() -> QCoro::Task<PanelResult<QList<PaymentMethod>>> {
            calls << QStringLiteral("methods");
            auto answer = methods; // a copy: the promise moves from what it is given
            co_return answer;
        };
        s.fetchOrders = [this](int pageSize) -> QCoro::Task<PanelResult<OrderPage>> {
            calls << QStringLiteral("orders %1").arg(pageSize);
            auto answer = orders;
            co_return answer;
        };
        s.createDepositOrder = [this](qint64 cents) -> QCoro::Task<PanelResult<OrderRecord>> {
            calls << QStringLiteral("deposit %1").arg(cents);
            auto answer = deposit;
            co_return answer;
        };
        s.checkout = [this](QString tradeNo, qint64 method) -> QCoro::Task<PanelResult<Checkout>> {
            // For example, paying order NEW1 with method 1 records "checkout NEW1 1".
            calls << QStringLiteral("checkout %1 %2").arg(tradeNo).arg(method);
            auto answer = checkoutAnswer;
            co_return answer;
        };
        s.cancelOrder = [this](QString tradeNo) -> QCoro::Task<PanelResult<>> {
            calls << QStringLiteral("cancel ") + tradeNo;
            auto answer = cancelAnswer;
            co_return answer;
        };
        s.transferCommission = [this](qint64 cents) -> QCoro::Task<PanelResult<QString>> {
            calls << QStringLiteral("transfer %1").arg(cents);
            auto answer = transferAnswer;
            co_return answer;
        };
        s.withdrawCommission = [this](QString account, qint64 cents,
                                      QString method) -> QCoro::Task<PanelResult<QString>> {
            calls << QStringLiteral("withdraw %1 %2 %3").arg(account).arg(cents).arg(method);
            auto answer = withdrawAnswer;
            co_return answer;
        };
        s.fetchInviteCodes = [this]() -> QCoro::Task<PanelResult<InviteOverview>> {
            calls << QStringLiteral("invite");
            auto answer = invite;
            co_return answer;
        };
        s.fetchCommissionDetails = [this](int current,
                                          int pageSize) -> QCoro::Task<PanelResult<CommissionPage>> {
            calls << QStringLiteral("commission %1 %2").arg(current).arg(pageSize);
            // Each branch names the result type because a page and a refusal share no common type
            // for the conditional.
            PanelResult<CommissionPage> answer = commission ? PanelResult<CommissionPage>(*commission)
                                                            : PanelResult<CommissionPage>(PanelRefusal{});
            co_return answer;
        };
        s.generateInviteCode = [this]() -> QCoro::Task<PanelResult<>> {
            calls << QStringLiteral("generate");
            PanelResult<> answer = generated ? PanelResult<>(PanelDone{}) : PanelResult<>(PanelRefusal{});
            co_return answer;
        };
        s.fetchUserCommConfig = [this]() -> QCoro::Task<PanelResult<CommissionConfig>> {
            calls << QStringLiteral("config");
            PanelResult<CommissionConfig> answer = commConfig;
            co_return answer;
        };
        s.redeemGiftCard = [this](QString code) -> QCoro::Task<std::optional<GiftCardAnswer>> {
            calls << QStringLiteral("redeem ") + code;
            auto answer = redeemAnswer;
            co_return answer;
        };
        s.refreshUserData = [this]() -> QCoro::Task<bool> {
            ++refreshes;
            // Changes the stored record, so the next userInfo call shows the new balance and
            // credits add up: with refreshCredit 500, 12345 becomes 12845 and then 13345. The
            // balance must be present and numeric, or get throws.
            user["balance"] = user["balance"].get<qint64>() + refreshCredit;
            co_return true;
        };
        s.openUrl = [this](QString url) {
            // The link is recorded even when browserOpens is false and the page is told that
            // opening failed.
            opened << url;
            return browserOpens;
        };
        s.copyText = [this](QString text) { copied << text; };
        return s;
    }
};

// The snack bars a state shows, as "kind: text" (owned by the state).
template <typename State> QStringList *snacksOf(State &state) {
    // The callback writes to this list for as long as the state lives, so it sits on the heap and
    // is freed on the state's destroyed signal. Read it only before then, and call snacksOf before
    // the action under test, as earlier snacks are not collected.
    auto *out = new QStringList;
    onSnack(&state, [out](const Snack &s) { *out << s.kind + QStringLiteral(": ") + s.text; });
    QObject::connect(&state, &QObject::destroyed, [out] { delete out; });
    return out;
}

// The fake's services in place for the world's lifetime.
struct WalletWorld {
    FakeWallet fake;
    // Has to be declared after fake: members are built in order and destroyed in reverse, so the
    // override is made from a finished fake and is gone before the fake its closures point to.
    PageServices<WalletServices>::Override installed{fake.services()};
};

} // namespace kerravo::test
