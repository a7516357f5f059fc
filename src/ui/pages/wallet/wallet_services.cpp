/*
 * Turns the panel's order and invitation services, the sign-in service and the account session
 * into the callables of a WalletServices set. onPanel moves the parts into one shared holder, and
 * small lambdas pass that holder to coroutines that look up a service, await it and return its
 * answer. Order and invitation calls first ask the holder whether both services exist; gift cards
 * and the user's record depend on the sign-in and session pointers instead.
 */
#include "ui/pages/wallet/wallet_services.h"

#include "l10n/app_messages.h"
#include "services/auth/auth_service.h"
#include "services/panel/invite_service.h"
#include "services/panel/order_service.h"
#include "services/panel/panel_dialect.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/web_address.h"

#include <QUrl>

#include <memory>

namespace kerravo {

namespace {

// The order and invitation services of the parts the set was made over (the
// application's panel graph); a test's parts may name neither.
struct WalletPanel {
    PanelParts parts;
    OrderService *orders = nullptr;
    InviteService *invites = nullptr;

    // Reads both pointers from the parts again at each call, so a coroutine must run it before it
    // touches orders or invites. One missing service refuses the whole group: with orders set and
    // invites null, even a request for payment methods is turned down.
    bool ready() {
        const PanelServices graph = parts.services;
        orders = graph.orders;
        invites = graph.invites;
        return orders && invites;
    }
};

PanelRefusal notReady() {
    return PanelRefusal{appMessages().serviceNotReady()};
}

// The holder comes by value so that the coroutine frame owns a share of it; a reference would
// dangle if the page dropped its service set while the answer is pending. The service behind the
// plain pointer is not owned and has to outlive the call. The coroutines below follow the same
// pattern.
QCoro::Task<PanelResult<QList<PaymentMethod>>> paymentMethods(std::shared_ptr<WalletPanel> p) {
    if (!p->ready())
        co_return notReady();
    PanelResult<QList<PaymentMethod>> answer = co_await p->orders->fetchPaymentMethods();
    co_return answer;
}

QCoro::Task<PanelResult<OrderPage>> orders(std::shared_ptr<WalletPanel> p, int pageSize) {
    if (!p->ready())
        co_return notReady();
    PanelResult<OrderPage> answer = co_await p->orders->fetchOrders(pageSize);
    co_return answer;
}

QCoro::Task<PanelResult<OrderRecord>> deposit(std::shared_ptr<WalletPanel> p, qint64 cents) {
    if (!p->ready())
        co_return notReady();
    PanelResult<OrderRecord> answer = co_await p->orders->createDepositOrder(cents);
    co_return answer;
}

QCoro::Task<PanelResult<Checkout>> payOrder(std::shared_ptr<WalletPanel> p, QString tradeNo, qint64 method) {
    if (!p->ready())
        co_return notReady();
    PanelResult<Checkout> answer = co_await p->orders->checkout(std::move(tradeNo), int(method));
    co_return answer;
}

QCoro::Task<PanelResult<>> cancel(std::shared_ptr<WalletPanel> p, QString tradeNo) {
    if (!p->ready())
        co_return notReady();
    PanelResult<> answer = co_await p->orders->cancelOrder(std::move(tradeNo));
    co_return answer;
}

QCoro::Task<PanelResult<QString>> transfer(std::shared_ptr<WalletPanel> p, qint64 cents) {
    if (!p->ready())
        co_return notReady();
    PanelResult<QString> answer = co_await p->invites->transferCommission(cents);
    co_return answer;
}

QCoro::Task<PanelResult<QString>> withdraw(std::shared_ptr<WalletPanel> p, QString account, qint64 cents,
                                           QString method) {
    if (!p->ready())
        co_return notReady();
    PanelResult<QString> answer =
        co_await p->invites->withdrawCommission(std::move(account), cents, std::move(method));
    co_return answer;
}

QCoro::Task<PanelResult<InviteOverview>> inviteCodes(std::shared_ptr<WalletPanel> p) {
    // This refusal is built without the not-ready text that the neighbouring calls pass along.
    if (!p->ready())
        co_return PanelRefusal{};
    PanelResult<InviteOverview> answer = co_await p->invites->fetchInviteCodes();
    co_return answer;
}

QCoro::Task<PanelResult<CommissionPage>> commission(std::shared_ptr<WalletPanel> p, int current,
                                                    int pageSize) {
    if (!p->ready())
        co_return notReady();
    PanelResult<CommissionPage> answer = co_await p->invites->fetchCommissionDetails(current, pageSize);
    co_return answer;
}

QCoro::Task<PanelResult<>> generate(std::shared_ptr<WalletPanel> p) {
    if (!p->ready())
        co_return notReady();
    PanelResult<> made = co_await p->invites->generateInviteCode();
    co_return made;
}

QCoro::Task<PanelResult<CommissionConfig>> commConfig(std::shared_ptr<WalletPanel> p) {
    if (!p->ready())
        co_return notReady();
    PanelResult<CommissionConfig> config = co_await p->invites->fetchUserCommConfig();
    co_return config;
}

// Does not go through ready(): redemption needs the sign-in service alone and works while the
// order or invitation service is absent. Without a sign-in service the result is nullopt.
QCoro::Task<std::optional<GiftCardAnswer>> redeem(std::shared_ptr<WalletPanel> p, QString code) {
    AuthService *auth = p->parts.auth;
    if (!auth)
        co_return std::nullopt;
    std::optional<GiftCardAnswer> answer = co_await auth->redeemGiftCard(std::move(code));
    co_return answer;
}

// Only RefreshOutcome::refreshed becomes true, so a missing session and every other outcome look
// the same to the page.
QCoro::Task<bool> refreshUser(std::shared_ptr<WalletPanel> p) {
    AccountSession *session = p->parts.session;
    if (!session)
        co_return false;
    const RefreshOutcome outcome = co_await session->refreshUserData();
    co_return outcome == RefreshOutcome::refreshed;
}

} // namespace

// The initializers have to follow the order in which WalletServices declares its fields, as
// designated initializers require. log and clock are not named and keep their defaults. The
// lambdas only return a task; were they coroutines themselves, the captured p would live in the
// lambda object and not in the coroutine frame.
WalletServices WalletServices::onPanel(PanelParts parts) {
    auto p = std::make_shared<WalletPanel>();
    p->parts = std::move(parts);
    return WalletServices{
        .fetchPaymentMethods = [p] { return paymentMethods(p); },
        .fetchOrders = [p](int pageSize) { return orders(p, pageSize); },
        .createDepositOrder = [p](qint64 cents) { return deposit(p, cents); },
        .checkout = [p](QString tradeNo, qint64 method) { return payOrder(p, std::move(tradeNo), method); },
        .cancelOrder = [p](QString tradeNo) { return cancel(p, std::move(tradeNo)); },
        .transferCommission = [p](qint64 cents) { return transfer(p, cents); },
        .withdrawCommission =
            [p](QString account, qint64 cents, QString method) {
                return withdraw(p, std::move(account), cents, std::move(method));
            },
        .fetchInviteCodes = [p] { return inviteCodes(p); },
        .fetchCommissionDetails = [p](int current, int pageSize) { return commission(p, current, pageSize); },
        .generateInviteCode = [p] { return generate(p); },
        .fetchUserCommConfig = [p] { return commConfig(p); },
        .redeemGiftCard = [p](QString code) { return redeem(p, std::move(code)); },
        .userInfo = [p]() -> json {
            AccountSession *session = p->parts.session;
            return session ? session->state().userInfo : json();
        },
        .refreshUserData = [p] { return refreshUser(p); },
        // The system's browser takes web addresses only.
        .openUrl = openWebUrl,
        .copyText = copyToClipboard,
        .showDialog = windowDialogs(),
    };
}

// The type is checked first because QVariant::toBool converts: the number 1 and the string "yes"
// would both become true. Here they count as no, as does an invalid answer.
bool answeredTrue(const QVariant &answer) {
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace kerravo
