// Orders, payment methods, coupons, checkout and the import after payment,
// against KerravoPanel in every dialect.

#include "panel_fixture.h"

#include "services/panel/checkout.h"
#include "services/panel/order_service.h"
#include "services/panel/plan_activation.h"
#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/traffic_stats_cache_service.h"
#include "services/panel/user_info_service.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Parameterised by dialect name: each TEST_P below runs once for each of the three names listed at
// the end of the file, and dialect() passes the current one to PanelSession::start. An expectation
// in such a test must therefore hold for all three, or branch on dialect() as the subscribe
// address check does.
class Orders : public DialectTest {};

// What a call answered, as one line: the refusal's text, or the value's
// gist.
QString gist(const OrderRecord &o) {
    // Gives the trade number alone, so a case compared through it says nothing about amounts,
    // status or period. Tests that care about those read the record's fields directly.
    return QStringLiteral("order ") + o.tradeNo;
}
QString gist(const PanelDone &) {
    return QStringLiteral("done");
}
QString gist(const OrderPage &p) {
    // Shows both counts, because a list can be accepted while its entries are not: data of [1, 2]
    // gives "orders 0, skipped 2".
    return QStringLiteral("orders %1, skipped %2").arg(p.orders.size()).arg(p.skipped);
}
QString gist(const Checkout &c) {
    // The kind is printed as its enum number, so reordering CheckoutKind changes the expected
    // texts in StagedAnswers. An empty payload leaves a trailing space, which is why those texts
    // read "checkout 0 " and "checkout 3 ".
    return QStringLiteral("checkout %1 %2").arg(int(c.kind)).arg(c.payload);
}
QString gist(const Coupon &c) {
    return QStringLiteral("coupon %1 %2").arg(c.type).arg(c.value);
}
QString gist(const QList<PaymentMethod> &m) {
    return QStringLiteral("methods %1").arg(m.size());
}
// Unwraps a result and hands its value to the matching overload. A gist for a new value type has
// to be declared above this template: the overloads live in an unnamed namespace, where
// argument-dependent lookup at instantiation would not find a later one.
template <typename T> QString gist(const PanelResult<T> &r) {
    return r ? gist(*r) : QStringLiteral("refused: ") + r.error();
}

// Returns a null json for a non-object or an absent key, so callers can chain a type check onto
// the answer. The contains test has to come first, since operator[] on a const json must not be
// used with a key that is absent.
json get(const json &j, const char *key) {
    return j.is_object() && j.contains(key) ? j[key] : json();
}

// The whole session around the buying road.
struct Shop {
    // Held by reference while the services take raw pointers into the session, so the session must
    // outlive the shop. The tests declare it first for that reason.
    PanelSession &s;
    OrderService orders;
    // Members are built in declaration order and destroyed in reverse. plans stands before
    // subscription and cache before user, because the later one of each pair keeps a pointer to
    // the earlier one.
    PlanService plans;
    SubscriptionService subscription;
    TrafficStatsCacheService cache;
    UserInfoService user;

    explicit Shop(PanelSession &session)
        : s(session), orders({session.env(), session.auth.get()}),
          plans({session.auth.get(), session.prefs.get(), [] {}, &session.clock}),
          subscription({session.auth.get(), &plans, &session.clock}),
          cache(session.prefs.get(), &session.clock),
          user({session.auth.get(), &cache, [] { return true; }, &session.clock}) {}
};

} // namespace

// The steps share one panel state and depend on their order: the second creation is refused only
// because the first order is still unpaid, and the second cancel only because the first one
// succeeded.
TEST_P(Orders, CreateListCancelAndTheirFailureTexts) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    Shop shop(s);

    // Two layers are opened here: value() takes the finished task's answer out of what runTask
    // returns, and the PanelResult inside then tells whether the panel accepted or refused. The
    // same pattern is used throughout.
    const PanelResult<QList<PaymentMethod>> methods = runTask(shop.orders.fetchPaymentMethods()).value();
    ASSERT_TRUE(methods) << methods.error().toStdString();
    EXPECT_EQ(methods->size(), 2);

    // The arguments are the plan id, the period, no coupon and no balance. Amounts are in
    // hundredths of a yuan, so the 3000 expected below is 30 yuan.
    const PanelResult<OrderRecord> created =
        runTask(shop.orders.createOrder(2, QStringLiteral("month_price"), QString(), false)).value();
    ASSERT_TRUE(created) << created.error().toStdString();
    const QString tradeNo = created->tradeNo;
    EXPECT_FALSE(tradeNo.isEmpty());
    EXPECT_EQ(created->totalAmount, 3000); // the whole order, not a bare trade number

    const PanelResult<OrderPage> listed = runTask(shop.orders.fetchOrders(1000)).value();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->orders.size(), 1);
    EXPECT_EQ(listed->orders[0].tradeNo, tradeNo);

    // The panel's refusal of a second order, as V2Board's 500 and XBoard's
    // 400 carry it.
    EXPECT_EQ(
        gist(runTask(shop.orders.createOrder(1, QStringLiteral("month_price"), QString(), false)).value()),
        QStringLiteral("refused: 您有未付款或开通中的订单，请稍后再试或将其取消"));

    EXPECT_TRUE(runTask(shop.orders.cancelOrder(tradeNo)).value());
    // A second cancel is refused with the panel's reason, whether it comes
    // with V2Board's 500 or XBoard's 400.
    EXPECT_EQ(gist(runTask(shop.orders.cancelOrder(tradeNo)).value()),
              QStringLiteral("refused: 只可以取消待支付订单"));

    const PanelResult<Coupon> coupon = runTask(shop.orders.checkCoupon(QStringLiteral("WELCOME"))).value();
    ASSERT_TRUE(coupon);
    EXPECT_EQ(coupon->value, 500);
    EXPECT_EQ(gist(runTask(shop.orders.checkCoupon(QStringLiteral("NOPE"))).value()),
              QStringLiteral("refused: 优惠券无效"));

    // An unknown trade number must come back as a failed result, not as an empty record. The text
    // is left unchecked here.
    EXPECT_FALSE(runTask(shop.orders.fetchOrderDetail(QStringLiteral("nope"))).value());
}

TEST_P(Orders, BalanceChosenAtCreationPaysTheOrder) {
    // Declared ahead of the session so that the lines logged while it starts are covered by the
    // secrecy checks at the end too.
    LogCapture logs;
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    Shop shop(s);

    // 3000 less the 500 coupon, taken from the balance of 5000.
    const PanelResult<OrderRecord> created =
        runTask(shop.orders.createOrder(2, QStringLiteral("month_price"), QStringLiteral("WELCOME"), true))
            .value();
    ASSERT_TRUE(created) << created.error().toStdString();
    EXPECT_EQ(created->balanceAmount, 2500);
    EXPECT_EQ(created->totalAmount, 0);

    // The balance has already covered everything at creation, leaving a total of 0. Checkout is
    // still needed to settle the order; it is called with method 0 and the 2500 taken, and must
    // answer settled, with nothing left to pay.
    const PanelResult<Checkout> paid = runTask(shop.orders.checkout(created->tradeNo, 0, 2500)).value();
    ASSERT_TRUE(paid) << paid.error().toStdString();
    EXPECT_EQ(paid->kind, CheckoutKind::settled);

    // The effect is confirmed through the other two services: 5000 less 2500 leaves a balance of
    // 2500, and the subscription now carries plan 2, the one ordered.
    const auto record = valueOf(runTask(shop.user.fetchUserInfo(true)));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["balance"], json(2500));
    const auto info = valueOf(runTask(shop.subscription.fetchSubscription()));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["plan_id"], json(2));

    // Neither the coupon code nor the session ever reaches the log.
    EXPECT_FALSE(logs.contains(QStringLiteral("WELCOME")));
    EXPECT_FALSE(logs.contains(s.auth->cachedToken().value_or(QStringLiteral("-"))));
    // Proves that the capture received the order service's lines. Without it, the two absence
    // checks above would also pass on an empty log.
    EXPECT_TRUE(logs.contains(QStringLiteral("[ORDER_SERVICE] 启用余额支付")));
}

TEST_P(Orders, DepositAndResetOrders) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    Shop shop(s);
    // The deposit is given in the same unit as the other amounts: 5 comes back as a total of 5,
    // which is 0.05 yuan. It belongs to no plan, hence plan id 0 below.
    const PanelResult<OrderRecord> deposit = runTask(shop.orders.createDepositOrder(5)).value();
    ASSERT_TRUE(deposit) << deposit.error().toStdString();
    EXPECT_EQ(deposit->totalAmount, 5);
    EXPECT_EQ(deposit->period, QStringLiteral("deposit"));
    EXPECT_EQ(deposit->planId, 0);
    // Clears the way for the next creation, as the panel refuses a new order while one is unpaid.
    runTask(shop.orders.cancelOrder(deposit->tradeNo));

    const PanelResult<OrderRecord> reset = runTask(shop.orders.createResetTrafficOrder(1)).value();
    ASSERT_TRUE(reset) << reset.error().toStdString();
    EXPECT_EQ(reset->totalAmount, 500);
    // Needed so that the refusal below is about the plan. With this order still open, the panel's
    // text about an unpaid order could come back instead.
    runTask(shop.orders.cancelOrder(reset->tradeNo));

    // A reset for a plan the user does not hold: the panel's reason, in
    // either dialect's refusal.
    EXPECT_EQ(gist(runTask(shop.orders.createResetTrafficOrder(2)).value()),
              QStringLiteral("refused: 该订阅无法购买重置包"));
}

// A second decimal of zero is dropped but the first is kept, so 1000 gives "10.0" and not "10" or
// "10.00". Small amounts are padded: 5 gives "0.05".
TEST(OrderTexts, YuanWithAtLeastOneDecimal) {
    EXPECT_EQ(OrderService::yuanText(1000), QStringLiteral("10.0"));
    EXPECT_EQ(OrderService::yuanText(1234), QStringLiteral("12.34"));
    EXPECT_EQ(OrderService::yuanText(5), QStringLiteral("0.05"));
}

// Each row replaces the panel's answer on the named paths, makes one service call and compares its
// gist. That pins down how statuses, bodies and messages are turned into values or refusal texts,
// including shapes the demo panel would not send by itself.
TEST_P(Orders, StagedAnswers) {
    struct Case {
        const char *label;
        json overrides;
        // Returns the gist and not the result, so that calls with different value types fit one
        // signature.
        std::function<QCoro::Task<QString>(OrderService &)> call;
        QString expected;
    };
    // Like the other calls here, it captures nothing and uses fixed arguments, so only the staged
    // answer varies between rows. Having no captures also means the coroutine cannot refer to a
    // closure that is gone.
    const auto save = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.createOrder(1, QStringLiteral("month_price"), QString(), false));
    };
    const auto cancel = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.cancelOrder(QStringLiteral("T1")));
    };
    const auto fetch = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.fetchOrders(10));
    };
    const auto checkout = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.checkout(QStringLiteral("T1"), 3));
    };
    const auto coupon = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.checkCoupon(QStringLiteral("C")));
    };
    const auto methods = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.fetchPaymentMethods());
    };
    const auto orderDetail = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.fetchOrderDetail(QStringLiteral("T1")));
    };
    const auto reset = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.createResetTrafficOrder(1));
    };
    const auto deposit = [](OrderService &o) -> QCoro::Task<QString> {
        co_return gist(co_await o.createDepositOrder(1000));
    };
    // Creating an order reads it back by its trade number, so a row whose save yields "T1" stages
    // this second answer as well.
    const json detail = override("GET", "/api/v1/user/order/detail", 200, {{"data", {{"trade_no", "T1"}}}});
    // A status alone does not decide the outcome. A save answered with 500 still counts when it
    // carries a trade number, and a checkout answered with 500 counts when its type is -1, but
    // with type 0 it is refused. In the first row the detail read fails, and the order is still
    // returned with its number 12345. Without a message, order creation names the status in its
    // refusal, while coupons and payment methods do not. In the "total" row, skipped is 2 from the
    // entries received, not 57 from the claimed total.
    const std::vector<Case> cases = {
        {"numeric trade number",
         json::array({override("POST", "/api/v1/user/order/save", 200, {{"data", 12345}}),
                      override("GET", "/api/v1/user/order/detail", 500, json::object())}),
         save, QStringLiteral("order 12345")},
        {"no data", json::array({override("POST", "/api/v1/user/order/save", 200, {{"message", "x"}})}), save,
         QStringLiteral("refused: x")},
        {"500 that still made the order",
         json::array(
             {override("POST", "/api/v1/user/order/save", 500, {{"data", {{"trade_no", "T1"}}}}), detail}),
         save, QStringLiteral("order T1")},
        {"400 without a body",
         json::array(
             {{{"method", "POST"}, {"path", "/api/v1/user/order/save"}, {"status", 400}, {"text", ""}}}),
         save, QStringLiteral("refused: Unexpected server response (400)")},
        {"404 without a message",
         json::array({override("POST", "/api/v1/user/order/save", 404, json::object())}), save,
         QStringLiteral("refused: Unexpected server response (404)")},
        {"cancel data false",
         json::array({override("POST", "/api/v1/user/order/cancel", 200, {{"data", false}})}), cancel,
         QStringLiteral("refused: Failed to cancel order")},
        {"cancel data null",
         json::array(
             {override("POST", "/api/v1/user/order/cancel", 200, {{"data", nullptr}, {"message", "m"}})}),
         cancel, QStringLiteral("refused: m")},
        {"list in list",
         json::array({override("GET", "/api/v1/user/order/fetch", 200, {{"data", {{"list", nullptr}}}})}),
         fetch, QStringLiteral("orders 0, skipped 0")},
        {"total counts entries",
         json::array({override("GET", "/api/v1/user/order/fetch", 200,
                               {{"data", {{"data", json::array({1, 2})}, {"total", 57}}}})}),
         fetch, QStringLiteral("orders 0, skipped 2")},
        {"list without data",
         json::array({override("GET", "/api/v1/user/order/fetch", 200, {{"message", "x"}})}), fetch,
         QStringLiteral("refused: x")},
        // A refusal with its reason is shown in the panel's words.
        {"coupon 422 with its message",
         json::array({override("POST", "/api/v1/user/coupon/check", 422, {{"message", "优惠券不能为空"}})}),
         coupon, QStringLiteral("refused: 优惠券不能为空")},
        {"coupon 400 with its message",
         json::array({override("POST", "/api/v1/user/coupon/check", 400, {{"message", "Invalid coupon"}})}),
         coupon, QStringLiteral("refused: Invalid coupon")},
        {"order 400 with its message",
         json::array({override("POST", "/api/v1/user/order/save", 400, {{"message", "Invalid coupon"}})}),
         save, QStringLiteral("refused: Invalid coupon")},
        {"coupon 422 with an empty message",
         json::array({override("POST", "/api/v1/user/coupon/check", 422, {{"message", ""}})}), coupon,
         QStringLiteral("refused: Unexpected server response")},
        {"coupon 500 message",
         json::array({override("POST", "/api/v1/user/coupon/check", 500, {{"message", "boom"}})}), coupon,
         QStringLiteral("refused: boom")},
        {"checkout XBoard shape",
         json::array({override("POST", "/api/v1/user/order/checkout", 200, {{"status", "success"}})}),
         checkout, QStringLiteral("checkout 0 ")},
        {"checkout 500 paid from balance",
         json::array({override("POST", "/api/v1/user/order/checkout", 500, {{"type", -1}})}), checkout,
         QStringLiteral("checkout 3 ")},
        {"checkout 500 refused",
         json::array({override("POST", "/api/v1/user/order/checkout", 500, {{"type", 0}, {"message", "y"}})}),
         checkout, QStringLiteral("refused: y")},
        {"payment methods refused without a message",
         json::array({override("GET", "/api/v1/user/order/getPaymentMethod", 404, json::object())}), methods,
         QStringLiteral("refused: Unexpected server response")},
        {"detail without data",
         json::array({override("GET", "/api/v1/user/order/detail", 200, {{"message", "gone"}})}), orderDetail,
         QStringLiteral("refused: gone")},
        {"reset order refused names the status",
         json::array({override("POST", "/api/v1/user/order/save", 404, json::object())}), reset,
         QStringLiteral("refused: Unexpected server response (404)")},
        {"deposit answer that is not an object",
         json::array({override("POST", "/api/v1/user/order/save", 200, json::array({1}))}), deposit,
         QStringLiteral("refused: Failed to create recharge order")},
        {"checkout odd shape",
         json::array({override("POST", "/api/v1/user/order/checkout", 200, {{"data", 1}})}), checkout,
         QStringLiteral("refused: Unexpected checkout response")},
    };
    // A fresh session for each row keeps one row's panel state from reaching the next. A failed
    // start ends the whole test, while a wrong text is reported with its label and the loop goes
    // on.
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(dialect(), stateWithOverrides(c.overrides)));
        OrderService orders({s.env(), s.auth.get()});
        EXPECT_EQ(runTask(c.call(orders)).value(), c.expected) << c.label;
    }
}

// However many orders the panel sends, no more than the page asked for are read.
TEST_P(Orders, ListReadsNoMoreThanThePageAskedFor) {
    // The trade numbers run from "0" to "2999", which makes visible which orders were kept. With a
    // page of 10 the last one must be "9", so the first ten are read in the order sent, and 3000 -
    // 10 = 2990 are logged as dropped.
    json many = json::array();
    for (int i = 0; i < 3000; ++i)
        many.push_back({{"trade_no", std::to_string(i)}, {"status", 0}});
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), stateWithOverrides(json::array({override("GET", "/api/v1/user/order/fetch",
                                                                            200, {{"data", many}})}))));
    OrderService orders({s.env(), s.auth.get()});
    LogCapture logs;
    const PanelResult<OrderPage> page = runTask(orders.fetchOrders(10)).value();
    ASSERT_TRUE(page) << page.error().toStdString();
    ASSERT_EQ(page->orders.size(), 10);
    EXPECT_EQ(page->orders.back().tradeNo, QStringLiteral("9"));
    EXPECT_TRUE(logs.contains(QStringLiteral("订单列表 有 3000 条，只读取前 10 条，其余 2990 条已丢弃")));
}

TEST_P(Orders, OnlyTheOrderListReportsARefusedToken) {
    PanelSession s;
    ASSERT_TRUE(s.start(
        dialect(),
        stateWithOverrides(json::array(
            {override("GET", "/api/v1/user/order/fetch", 401, {{"message", "Unauthenticated."}}),
             override("POST", "/api/v1/user/order/cancel", 401, {{"message", "Unauthenticated."}})}))));
    // Counts the token-invalid events. It is declared before the subscription whose callback
    // writes to it by reference.
    int invalid = 0;
    Subscription sub = s.bus.tokenInvalidStream().listen([&] { ++invalid; });
    OrderService orders({s.env(), s.auth.get()});
    // A cancel is sent with the dialect options: its 401 is an answer, with
    // the panel's words.
    EXPECT_EQ(gist(runTask(orders.cancelOrder(QStringLiteral("T"))).value()),
              QStringLiteral("refused: Unauthenticated."));
    // Has to be checked before the list is fetched, since that call does start a re-login and
    // would hide whether the cancel had started one.
    EXPECT_FALSE(s.auth->reloginInProgress());
    // The fetch itself fails at once, but the event follows from the re-login that runs after it,
    // so the count is waited for below and not compared directly.
    EXPECT_FALSE(runTask(orders.fetchOrders(10)).value());
    // No saved credentials: the silent re-login ends in the forced logout.
    EXPECT_TRUE(waitUntil([&] { return invalid == 1; }));
}

// order → checkout → paid → plan active → imported as a profile.
TEST_P(Orders, PaidOrderIsImportedAsAProfileInPlace) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    Shop shop(s);

    const PanelResult<OrderRecord> created =
        runTask(shop.orders.createOrder(2, QStringLiteral("month_price"), QString(), false)).value();
    ASSERT_TRUE(created) << created.error().toStdString();
    const PanelResult<Checkout> checkout = runTask(shop.orders.checkout(created->tradeNo, 1)).value();
    ASSERT_TRUE(checkout) << checkout.error().toStdString();
    // Alipay face-to-face: a code to scan, which holds the payment address.
    EXPECT_EQ(checkout->kind, CheckoutKind::qrCode);
    const QString payUrl = checkout->payload;
    // Makes sure that the request below goes to the test panel and not to an outside address.
    ASSERT_TRUE(payUrl.startsWith(s.panel.baseUrl())) << payUrl.toStdString();
    // The user pays on the panel's page.
    const auto paid = runTask(createPanelHttpClient({}, &s.clock).get(payUrl));
    // Opening the payment address is what makes the panel treat the order as paid; the plan check
    // further down relies on it.
    ASSERT_TRUE(paid && paid->isOk());

    // The profiles layer with an in-memory shell; downloads are real.
    QList<Profile> profiles;
    SubscriptionDownloader downloader({&s.clock});
    int nextId = 1;
    ProfileImporterHooks h;
    h.profiles = [&] { return profiles; };
    h.setProfiles = [&](QList<Profile> list) { profiles = std::move(list); };
    h.currentProfileId = [] { return std::optional<QString>(); };
    h.setCurrentProfileId = [](const QString &) {};
    h.applyProfile = [](bool) -> QCoro::Task<> { co_return; };
    h.applyProfileDebounce = [](bool) {};
    h.savePreferences = []() -> QCoro::Task<> { co_return; };
    h.showProfilesPage = [] {};
    h.showMessage = [](const QString &) {};
    h.setLoading = [](bool) {};
    h.warn = [](const QString &) {};
    // Stands in for the profile update: it downloads for real and takes a body as a configuration
    // only if it contains "proxies". Anything else throws, which is how a bad answer becomes a
    // failed import attempt.
    h.update = [&](Profile p) -> QCoro::Task<Profile> {
        const HttpAnswer answer = co_await downloader.download(QUrl(p.url));
        if (!answer.body.contains("proxies"))
            throw ProfileError(QStringLiteral("订阅配置下载失败"));
        // A profile already in the list keeps its id, which lets a repeated import replace it. An
        // empty or unknown id gets a new one, the first being 1765800000001.
        if (p.id.isEmpty() ||
            std::none_of(profiles.begin(), profiles.end(), [&](const Profile &q) { return q.id == p.id; }))
            p.id = QString::number(1765800000000 + nextId++);
        co_return p;
    };
    h.isPanelUrl = [&](const QUrl &url) { return url.port() == QUrl(s.panel.baseUrl()).port(); };
    ProfileImporter importer(ProfileImporterOptions{h, &s.clock});

    // The hooks below write to these three by reference. importing is the flag that keeps imports
    // from overlapping, completed gets one entry for each reported outcome, and stored one for
    // each saved status.
    bool importing = false;
    std::vector<bool> completed;
    std::vector<SubscriptionStatus> stored;
    PlanActivation::Hooks hooks;
    hooks.isLoggedIn = [] { return true; };
    hooks.importInProgress = [&] { return importing; };
    hooks.setImportInProgress = [&](bool v) { importing = v; };
    // Active means a plan_id that is an integer above 0. No info, a missing or null plan_id, and 0
    // all count as none.
    hooks.statusOf = [](const std::optional<json> &info) {
        return info && get(*info, "plan_id").is_number_integer() && (*info)["plan_id"].get<int>() > 0
                   ? SubscriptionStatus::active
                   : SubscriptionStatus::none;
    };
    // A refused subscription fetch becomes nullopt, so the caller sees no address instead of an
    // error.
    hooks.getSubscribeUrl = [&]() -> QCoro::Task<std::optional<QString>> {
        const PanelResult<json> info = co_await shop.subscription.fetchSubscription();
        co_return info ? std::optional<QString>(jsonText(get(*info, "subscribe_url"))) : std::nullopt;
    };
    hooks.clearSubscribeUrlCache = [&] { shop.subscription.clearSubscriptionCache(); };
    hooks.storeState = [&](std::optional<json>, std::optional<json> info,
                           SubscriptionStatus status) -> QCoro::Task<> {
        stored.push_back(status);
        // Runs on each store, so saving state before the panel has switched to plan 2 fails the
        // test. EXPECT is used because ASSERT contains a plain return, which a coroutine does not
        // allow.
        EXPECT_TRUE(info && (*info)["plan_id"] == json(2));
        co_return;
    };
    // Turns exceptions into a text, an empty one meaning success. The address is taken by value so
    // that the coroutine owns it across its suspensions.
    hooks.addProfileFromUrl = [&](QString url, std::chrono::seconds interval) -> QCoro::Task<QString> {
        QString error;
        try {
            co_await importer.addProfileFromUrl(url, interval, true);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        co_return error;
    };
    hooks.importCompleted = [&](bool ok) { completed.push_back(ok); };
    PlanActivation activation({hooks, &shop.subscription, &shop.user, &s.clock});

    // Active at the first check: no wait on the clock.
    runTask(activation.verifyPlanActivation());
    // Exactly one entry in each list: the plan was found active at the first check, its state was
    // stored once and one successful import was reported.
    EXPECT_EQ(stored, std::vector<SubscriptionStatus>{SubscriptionStatus::active});
    EXPECT_EQ(completed, std::vector<bool>{true});
    ASSERT_EQ(profiles.size(), 1);
    // The address form depends on the dialect: xboard gives a "/s/" path, the other two the client
    // subscribe path.
    EXPECT_TRUE(profiles[0].url.contains(dialect() == QLatin1String("xboard")
                                             ? QStringLiteral("/s/")
                                             : QStringLiteral("/api/v1/client/subscribe")));
    // The flag must be lowered when the run ends, or the next import would step aside as the last
    // part of this test shows.
    EXPECT_FALSE(importing);

    // Importing again updates that profile in place.
    runTask(activation.importSubscriptionNow());
    EXPECT_EQ(completed, (std::vector<bool>{true, true}));
    EXPECT_EQ(profiles.size(), 1);

    // A download that fails fails the attempt; three failures are reported.
    hooks.getSubscribeUrl = [&]() -> QCoro::Task<std::optional<QString>> {
        co_return s.panel.baseUrl() + QStringLiteral("/api/v1/client/subscribe?token=wrong");
    };
    // Built after getSubscribeUrl was replaced, so it works with the wrong token. The remaining
    // hooks still write to the same lists, which is why completed keeps growing from the earlier
    // runs.
    PlanActivation failing({hooks, &shop.subscription, &shop.user, &s.clock});
    LogCapture logs;
    // Driven by runAdvancing because the retries wait on the session's clock, which does not move
    // by itself.
    runAdvancing(failing.importSubscriptionNow(), s.clock);
    // Three attempts add a single false, so the outcome is reported once for the run and not for
    // each attempt. The profile imported earlier stays in the list.
    EXPECT_EQ(completed, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[AUTH] ⚠️ 所有3次导入尝试都失败")));
    EXPECT_FALSE(logs.contains(QStringLiteral("token=wrong")));
    EXPECT_EQ(profiles.size(), 1);

    // An import already running: the call steps aside without an event.
    importing = true;
    runAdvancing(failing.importSubscriptionNow(), s.clock);
    // Still the three entries from before: a call that steps aside reports neither success nor
    // failure.
    EXPECT_EQ(completed.size(), 3u);
}

// A name added here runs every TEST_P of this suite against that dialect. OrderTexts is a plain
// TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Dialects, Orders, ::testing::Values("xboard", "v2board", "xiao"));
