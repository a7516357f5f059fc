#include "store_world.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/store/activation_gate.h"
#include "ui/pages/store/order_history_page_state.h"
#include "ui/pages/store/payment_page_state.h"
#include "ui/pages/store/payment_result_state.h"
#include "ui/pages/store/plan_store_page_state.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::store;
using namespace std::chrono_literals;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct Store : ::testing::Test {
    test::StoreWorld world;
    std::optional<StorePageServices::Override> installed;
    void SetUp() override { installed.emplace(world.services()); }
};

// An order object as the QML side hands it to the payment page.
QVariantMap toVariantMap(const json &order) {
    const std::string text = order.dump(-1, ' ', false, json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

json pendingOrder() {
    return json::parse(R"({"trade_no":"T0","status":0,"plan_id":1,"period":"month_price","total_amount":1000,
                           "plan":{"name":"Basic"}})");
}

} // namespace

TEST_F(Store, PlanStoreLoadsAndPreselects) {
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    vm.setUp();
    settle();
    EXPECT_FALSE(vm.loading());
    EXPECT_FALSE(vm.modern());
    ASSERT_EQ(vm.planCount(), 3);
    EXPECT_EQ(vm.selectedPricePeriod(), QStringLiteral("year_price"));
    EXPECT_EQ(vm.chips().size(), 2);
    EXPECT_TRUE(vm.showMoreChip());
    EXPECT_TRUE(vm.canSubscribe());

    // Selecting the shown plan changes nothing; another one preselects anew.
    vm.selectPrice(1);
    vm.selectPlan(0);
    EXPECT_EQ(vm.selectedPriceIndex(), 1);
    vm.selectPlan(2);
    EXPECT_EQ(vm.selectedPriceIndex(), -1);
    // A plan without any price cannot be bought, in either look.
    EXPECT_FALSE(vm.canSubscribe());
    EXPECT_FALSE(vm.cards()[2].toMap()["buyable"].toBool());
    // Its card still writes the price's unit in the language shown.
    EXPECT_EQ(vm.cards()[2].toMap()["suffix"].toString(), QStringLiteral("/mo"));
    vm.subscribe();
    vm.buyCard(2);
    settle();
    EXPECT_TRUE(world.created.isEmpty());
    EXPECT_TRUE(world.confirmSummaries.isEmpty());

    // A PRO plan's three-year option says its offer is once per account.
    vm.selectPlan(1);
    vm.selectPriceByPeriod(QStringLiteral("three_year_price"));
    EXPECT_TRUE(vm.proPlan());
    EXPECT_TRUE(vm.chips()[1].toMap()["premium"].toBool());
    EXPECT_TRUE(vm.renewalLine().endsWith(QStringLiteral("/3 years, one offer per account")))
        << vm.renewalLine().toStdString();
}

// A refused list says the panel's reason, else the store's own text, with a
// retry that loads it again.
TEST_F(Store, ARefusedPlanListSaysWhyAndRetries) {
    for (const QString &reason : {QString(), QStringLiteral("套餐暂停销售")}) {
        world.plansRefusal = reason;
        PlanStorePageState vm;
        SnackSpy snack(&vm);
        vm.setUp();
        settle();
        EXPECT_FALSE(vm.loading());
        EXPECT_EQ(vm.planCount(), 0);
        ASSERT_EQ(snack.size(), 1);
        const Snack shown = snack.last()[0].value<Snack>();
        EXPECT_EQ(shown.kind, QStringLiteral("error"));
        EXPECT_EQ(shown.text, reason.isEmpty()
                                  ? QStringLiteral("Failed to load plan data, please try again later")
                                  : reason);
        EXPECT_EQ(shown.action, QStringLiteral("retry"));
        world.plansRefusal.reset();
        vm.reload();
        settle();
        EXPECT_EQ(vm.planCount(), 3);
    }
}

TEST_F(Store, ModernCardsShowRealSavingsOnly) {
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    vm.setUp();
    settle();
    const QVariantList cards = vm.cards();
    // PRO Max: 36 months at 20 a month against 360 saves 360.
    EXPECT_TRUE(cards[1].toMap()["saving"].toString().contains(QStringLiteral("360")));
    EXPECT_FALSE(cards[1].toMap()["saving"].toString().contains(QStringLiteral("50%")));
    EXPECT_TRUE(cards[0].toMap()["saving"].toString().isEmpty());
    EXPECT_EQ(cards[0].toMap()["features"].toList().size(), 2);
}

TEST_F(Store, PurchaseSendsOnlyWhatTheConfirmationHeld) {
    world.balance = 5000;
    world.createAnswer = PanelRefusal{QStringLiteral("订阅周期格式有误")};
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    SnackSpy snacks(&vm);
    vm.setUp();
    settle();
    world.confirmAnswer = QVariantMap{{"coupon", " WELCOME "}};
    vm.subscribe();
    settle();
    ASSERT_EQ(world.created.size(), 1);
    EXPECT_EQ(world.created[0].planId, 1);
    EXPECT_EQ(world.created[0].period, QStringLiteral("year_price"));
    EXPECT_EQ(world.created[0].coupon, QStringLiteral("WELCOME"));
    // 50 yuan do not pay the 96.
    EXPECT_FALSE(world.created[0].useBalance);
    ASSERT_FALSE(snacks.isEmpty());
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, QStringLiteral("订阅周期格式有误"));

    // A cancelled confirmation sends nothing; the next one with an untouched
    // field sends no stale coupon.
    world.confirmAnswer.reset();
    vm.subscribe();
    settle();
    EXPECT_EQ(world.created.size(), 1);
    world.confirmAnswer = QVariantMap{{"coupon", ""}};
    vm.subscribe();
    settle();
    ASSERT_EQ(world.created.size(), 2);
    EXPECT_TRUE(world.created[1].coupon.isEmpty());

    // Without agreement no confirmation opens.
    vm.setAgreedToTerms(false);
    vm.subscribe();
    settle();
    EXPECT_EQ(world.confirmSummaries.size(), 3);
    EXPECT_EQ(snacks.last()[0].value<Snack>().kind, QStringLiteral("warning"));
}

TEST_F(Store, TheBalanceGoesIntoTheOrderOnlyWhenItPaysAllAndARefusedCouponIsAskedAgain) {
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    vm.setUp();
    settle();
    // The yearly Basic costs 96 yuan; the confirmation asks nothing of the balance.
    const struct {
        qint64 balance;
        bool used;
    } cases[] = {{0, false}, {9599, false}, {9600, true}, {20000, true}};
    for (const auto &c : cases) {
        world.balance = c.balance;
        world.created.clear();
        vm.subscribe();
        settle();
        ASSERT_EQ(world.created.size(), 1) << c.balance;
        EXPECT_EQ(world.created[0].useBalance, c.used) << c.balance;
        EXPECT_FALSE(world.confirmSummaries.last().contains(QStringLiteral("useBalance")));
    }
    world.created.clear();

    // A refused coupon brings the dialog back with the code and the reason;
    // a good one then buys.
    world.confirmSummaries.clear();
    world.couponAnswer = PanelRefusal{QStringLiteral("Invalid coupon")};
    int asked = 0;
    StoreServices services = world.services();
    test::StoreDialogs dialogs = world.dialogAnswers();
    dialogs.confirmPurchase = [&](QVariantMap summary) -> QCoro::Task<std::optional<QVariantMap>> {
        world.confirmSummaries << summary;
        if (++asked == 2)
            world.couponAnswer = Coupon{QStringLiteral("ok")};
        std::optional<QVariantMap> answer = QVariantMap{{"coupon", asked == 1 ? "BAD" : "GOOD"}};
        co_return answer;
    };
    services.showDialog = dialogs.hook();
    StorePageServices::Override again(services);
    PlanStorePageState store;
    store.setAgreedToTerms(true);
    store.setUp();
    settle();
    store.subscribe();
    settle();
    ASSERT_EQ(world.confirmSummaries.size(), 2);
    EXPECT_EQ(world.confirmSummaries[1]["coupon"].toString(), QStringLiteral("BAD"));
    EXPECT_EQ(world.confirmSummaries[1]["couponError"].toString(), QStringLiteral("Invalid coupon"));
    ASSERT_EQ(world.created.size(), 1);
    EXPECT_EQ(world.created[0].coupon, QStringLiteral("GOOD"));
}

TEST_F(Store, NewUserOffersAndTheAgreementBox) {
    PlanStorePageState vm;
    EXPECT_TRUE(vm.agreedToTerms()) << "the box starts ticked";
    vm.setUp();
    settle();
    const auto badges = [&] {
        QStringList out;
        for (const QVariant &card : vm.priceCards())
            if (card.toMap()["newUser"].toBool())
                out << card.toMap()["badge"].toString();
        return out;
    };
    // The best-value option carries the badge, whoever looks.
    EXPECT_EQ(badges(), QStringList{QStringLiteral("New User Exclusive")});
    // Ticked from the start, the first Subscribe opens the confirmation;
    // unticked, it asks for the agreement and opens nothing.
    vm.subscribe();
    settle();
    EXPECT_EQ(world.confirmSummaries.size(), 1);
    vm.setAgreedToTerms(false);
    vm.subscribe();
    settle();
    EXPECT_EQ(world.confirmSummaries.size(), 1);
}

TEST_F(Store, PurchaseOutcomes) {
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    QSignalSpy payments(&vm, &PlanStorePageState::openPayment);
    QSignalSpy first(&vm, &PlanStorePageState::returnToFirst);
    QSignalSpy history(&vm, &PlanStorePageState::openOrderHistory);
    vm.setUp();
    settle();

    vm.subscribe();
    settle();
    ASSERT_EQ(payments.size(), 1);
    EXPECT_EQ(payments[0][0].toMap()["trade_no"].toString(), QStringLiteral("T1"));
    EXPECT_EQ(payments[0][1].toString(), QStringLiteral("Basic"));

    // Paid from the balance at creation ("3" as text): the result dialog.
    world.createAnswer.value().status = 3;
    vm.subscribe();
    settle();
    EXPECT_EQ(payments.size(), 1);
    EXPECT_TRUE(world.dialogs.contains(QStringLiteral("result")));
    EXPECT_EQ(world.proxiesShown, 1);
    EXPECT_EQ(first.size(), 1);

    // An unpaid order exists: the reminder, and View Orders opens the
    // history, whichever language the panel answered in (the demo panel's
    // refusal in Chinese and in English).
    world.reminderAnswer = true;
    for (const char *refusal : {"您有未付款或开通中的订单，请稍后再试或将其取消",
                                "You have an unpaid or pending order, please try again later or cancel it"}) {
        world.createAnswer = PanelRefusal{QString::fromUtf8(refusal)};
        vm.subscribe();
        settle();
        EXPECT_TRUE(world.dialogs.last().startsWith(QStringLiteral("reminder:"))) << refusal;
        EXPECT_FALSE(vm.purchasing());
    }
    EXPECT_EQ(history.size(), 2);
    // Another refusal is a red snack.
    const qsizetype asked = world.dialogs.size();
    world.createAnswer = PanelRefusal{QStringLiteral("Plan period cannot be empty")};
    vm.subscribe();
    settle();
    EXPECT_EQ(world.dialogs.size(), asked);
    EXPECT_EQ(history.size(), 2);
}

TEST_F(Store, OrderCreationTimesOutOnTheClock) {
    installed.reset();
    StoreServices s = world.services();
    ManualClock *clock = &world.clock;
    s.createOrder = [clock](int, QString, QString, bool) -> QCoro::Task<PanelResult<OrderRecord>> {
        co_await clock->sleep(Clock::Duration(120'000));
        co_return OrderRecord{};
    };
    installed.emplace(s);
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    SnackSpy snacks(&vm);
    vm.setUp();
    settle();
    vm.subscribe();
    settle();
    EXPECT_TRUE(vm.creatingOrder());
    world.clock.advance(29s);
    settle();
    EXPECT_TRUE(vm.purchasing());
    world.clock.advance(1s);
    settle();
    EXPECT_FALSE(vm.purchasing());
    EXPECT_FALSE(vm.creatingOrder());
    ASSERT_FALSE(snacks.isEmpty());
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, MessageLookup().message("requestTimeout"));
}

TEST_F(Store, ModernBuyOnAnotherCardBuysItsFirstPeriod) {
    PlanStorePageState vm;
    vm.setAgreedToTerms(true);
    vm.setUp();
    settle();
    vm.selectPriceByPeriod(QStringLiteral("month_price"));
    vm.buyCard(1);
    settle();
    ASSERT_EQ(world.created.size(), 1);
    EXPECT_EQ(world.created[0].planId, 2);
    EXPECT_EQ(world.created[0].period, QStringLiteral("month_price"));
    EXPECT_EQ(vm.selectedPlanIndex(), 1);
}

TEST_F(Store, PaymentCouponAndBalanceMakeOneOrderWhenPaying) {
    world.methods = test::paymentMethods(R"([{"id":2,"name":"支付宝"}])");
    world.balance = 300;
    world.couponAnswer = Coupon{QStringLiteral("Welcome"), 1, 500};
    world.createAnswer = readOrderRecord(json::parse(R"({"trade_no":"T2","status":0,"plan_id":1,
        "period":"month_price","total_amount":200,"discount_amount":500,"balance_amount":300})"));
    PaymentPageState vm;
    vm.setOrder(toVariantMap(pendingOrder()));
    vm.setUp();
    settle();
    EXPECT_EQ(vm.amounts().payable, 1000);
    EXPECT_TRUE(vm.discountText().isEmpty());

    // Checking the coupon and switching the balance (on, off, on) price the
    // order on the page and leave the panel's orders alone.
    vm.setCouponCode(QStringLiteral("WELCOME"));
    vm.applyCoupon();
    settle();
    EXPECT_EQ(world.couponsChecked, QStringList{"WELCOME"});
    EXPECT_EQ(vm.amounts().discount, 500);
    EXPECT_EQ(vm.amounts().payable, 500);
    EXPECT_FALSE(vm.couponNotice().isEmpty());
    // The applied coupon is named by its record; the deduction shows while
    // the balance is on.
    EXPECT_EQ(vm.couponNotice(), QStringLiteral("Coupon \"Welcome\" applied, discount CN¥5.00"));
    EXPECT_TRUE(vm.deductionText().isEmpty());
    vm.setUseBalance(true);
    vm.setUseBalance(false);
    EXPECT_TRUE(vm.deductionText().isEmpty());
    vm.setUseBalance(true);
    EXPECT_EQ(vm.deductionText(), QStringLiteral("This deduction: CN¥3.00"));
    EXPECT_EQ(vm.amounts().balanceUsed, 300);
    EXPECT_EQ(vm.amounts().payable, 200);
    EXPECT_TRUE(world.cancelled.isEmpty());
    EXPECT_TRUE(world.created.isEmpty());
    EXPECT_EQ(vm.tradeNo(), QStringLiteral("T0"));

    // A refused coupon changes nothing.
    world.couponAnswer = PanelRefusal{QStringLiteral("优惠券无效")};
    SnackSpy snacks(&vm);
    vm.setCouponCode(QStringLiteral("BAD"));
    vm.applyCoupon();
    settle();
    EXPECT_EQ(vm.amounts().payable, 200);
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, QStringLiteral("优惠券无效"));

    // Pay: the order is made once with both, then checked out.
    world.checkoutAnswer = readCheckout(json{{"type", 1}, {"data", "https://pay.test/T2"}});
    vm.pay();
    settle();
    EXPECT_EQ(world.cancelled, QStringList{"T0"});
    ASSERT_EQ(world.created.size(), 1);
    EXPECT_EQ(world.created[0].coupon, QStringLiteral("WELCOME"));
    EXPECT_TRUE(world.created[0].useBalance);
    ASSERT_EQ(world.checkouts.size(), 1);
    EXPECT_EQ(world.checkouts[0].first, QStringLiteral("T2"));
    EXPECT_EQ(vm.amounts().payable, 200);
}

// An unpaid traffic reset with no balance applied offers the balance like any
// order, and paying with it makes the reset again with the balance.
TEST_F(Store, ATrafficResetCanBePaidFromTheBalance) {
    world.balance = 5000;
    json order = pendingOrder();
    order["period"] = "reset_price";
    order["total_amount"] = 500;
    PaymentPageState vm;
    vm.setOrder(toVariantMap(order));
    vm.setUp();
    settle();
    ASSERT_TRUE(vm.showBalance());
    vm.setUseBalance(true);
    EXPECT_EQ(vm.amounts().balanceUsed, 500);
    EXPECT_EQ(vm.amounts().payable, 0);
    vm.pay();
    settle();
    EXPECT_EQ(world.cancelled, QStringList{"T0"});
    ASSERT_EQ(world.created.size(), 1);
    EXPECT_EQ(world.created[0].period, QStringLiteral("reset_price"));
    EXPECT_TRUE(world.created[0].useBalance);
}

TEST_F(Store, PaymentKeepsTheOpenersCouponAndNeverLosesTheOrder) {
    world.balance = 5000;
    json order = pendingOrder();
    // Made by the store with a coupon: the code travels with the order.
    order["total_amount"] = 500;
    order["discount_amount"] = 500;
    order["coupon_code"] = "WELCOME";
    world.couponAnswer = Coupon{QStringLiteral("New user 5 off"), 1, 500};
    PaymentPageState vm;
    vm.setOrder(toVariantMap(order));
    vm.setUp();
    settle();
    EXPECT_TRUE(vm.showBalance());
    EXPECT_TRUE(vm.showCoupon());
    // The notice names the coupon, not the code it was made with.
    EXPECT_EQ(world.couponsChecked, QStringList{"WELCOME"});
    EXPECT_EQ(vm.couponNotice(), QStringLiteral("Coupon \"New user 5 off\" applied, discount CN¥5.00"));
    // XBoard panels get no coupon card.
    world.panelType = PanelType::xboard;
    EXPECT_FALSE(vm.showCoupon());
    world.panelType = PanelType::xiaoV2board;
    EXPECT_TRUE(vm.showCoupon());
    vm.setUseBalance(true);
    EXPECT_EQ(vm.amounts().discount, 500) << "the coupon stays with the balance switch";

    const struct {
        PanelResult<OrderRecord> create, restore;
        int orders; // made while paying
        bool payEnabled;
    } cases[] = {
        // The new order is refused, the old terms are made again.
        {PanelRefusal{QStringLiteral("余额不足")},
         readOrderRecord(json::parse(R"({"trade_no":"T9","status":0,"plan_id":1,
             "period":"month_price","total_amount":500,"discount_amount":500})")),
         2, true},
        // Both refused: the page keeps its terms, Pay stays and makes the order.
        {PanelRefusal{QStringLiteral("余额不足")}, PanelRefusal{QStringLiteral("网络错误")}, 2, true},
    };
    for (const auto &c : cases) {
        world.created.clear();
        int answer = 0;
        StoreServices services = world.services();
        services.createOrder = [&](int planId, QString period, QString coupon,
                                   bool useBalance) -> QCoro::Task<PanelResult<OrderRecord>> {
            world.created << test::StoreWorld::Created{planId, period, coupon, useBalance};
            PanelResult<OrderRecord> copy = answer++ == 0 ? c.create : c.restore;
            co_return copy;
        };
        StorePageServices::Override again(services);
        PaymentPageState page;
        page.setOrder(toVariantMap(order));
        page.setUp();
        settle();
        page.setUseBalance(true);
        page.pay();
        settle();
        ASSERT_EQ(world.created.size(), c.orders);
        EXPECT_TRUE(world.created[0].useBalance);
        EXPECT_EQ(world.created[0].coupon, QStringLiteral("WELCOME"));
        EXPECT_FALSE(world.created[1].useBalance);
        EXPECT_EQ(world.created[1].coupon, QStringLiteral("WELCOME"));
        EXPECT_EQ(page.payEnabled(), c.payEnabled);
        EXPECT_FALSE(page.processing());
    }
    // After both failed, Pay makes the order with the chosen terms, without
    // cancelling anything more.
    const qsizetype cancels = world.cancelled.size();
    world.createAnswer = readOrderRecord(json::parse(R"({"trade_no":"T5","status":3,"plan_id":1,
        "period":"month_price","total_amount":0,"discount_amount":500,"balance_amount":500})"));
    {
        StoreServices services = world.services();
        int answer = 0;
        services.createOrder = [&](int planId, QString period, QString coupon,
                                   bool useBalance) -> QCoro::Task<PanelResult<OrderRecord>> {
            world.created << test::StoreWorld::Created{planId, period, coupon, useBalance};
            PanelResult<OrderRecord> copy = answer++ < 2
                                                ? PanelResult<OrderRecord>(PanelRefusal{QStringLiteral("x")})
                                                : world.createAnswer;
            co_return copy;
        };
        StorePageServices::Override again(services);
        PaymentPageState page;
        QSignalSpy pageSettled(&page, &PaymentPageState::settled);
        page.setOrder(toVariantMap(order));
        page.setUp();
        settle();
        page.setUseBalance(true);
        world.created.clear();
        page.pay();
        settle();
        EXPECT_EQ(world.cancelled.size(), cancels + 1);
        page.pay();
        settle();
        EXPECT_EQ(world.cancelled.size(), cancels + 1) << "the lost order is not cancelled again";
        ASSERT_EQ(world.created.size(), 3);
        EXPECT_TRUE(world.created[2].useBalance);
        EXPECT_EQ(pageSettled.size(), 1) << "settled from the balance when made";
    }
}

TEST_F(Store, PaymentFeesMethodsAndTheSettledRoad) {
    world.balance = 100;
    PaymentPageState vm;
    QSignalSpy settled(&vm, &PaymentPageState::settled);
    vm.setOrder(toVariantMap(pendingOrder()));
    vm.setUp();
    settle();
    // The balance method falls short, so the first other method is chosen,
    // and its fee is added as the panel adds it.
    EXPECT_EQ(vm.selectedMethodId(), 2);
    EXPECT_EQ(vm.amounts().fee, 20);
    EXPECT_EQ(vm.amounts().payable, 1020);
    vm.selectMethod(0);
    EXPECT_EQ(vm.selectedMethodId(), 2);
    const QVariantMap first = vm.methods()[0].toMap();
    EXPECT_TRUE(first["insufficient"].toBool());

    vm.pay();
    settle();
    ASSERT_EQ(world.checkouts.size(), 1);
    EXPECT_EQ(world.checkouts[0], (std::pair<QString, int>{"T0", 2}));
    EXPECT_TRUE(world.dialogs.contains(QStringLiteral("success")));
    EXPECT_EQ(world.activations, 1);
    EXPECT_EQ(world.proxiesShown, 1);
    EXPECT_EQ(settled.size(), 1);
}

// Payment methods that could not be read leave no empty card: the card says
// why (the panel's reason, else the page's own text), as the snack bar does.
TEST_F(Store, PaymentMethodsThatFailedSaySoInTheirCard) {
    for (const auto &[reason, shown] :
         {std::pair{QStringLiteral("支付通道关闭"), QStringLiteral("支付通道关闭")},
          std::pair{QString(), QStringLiteral("Failed to load payment methods")}}) {
        world.methodsRefusal = reason;
        PaymentPageState vm;
        SnackSpy snacks(&vm);
        vm.setOrder(toVariantMap(pendingOrder()));
        vm.setUp();
        settle();
        EXPECT_FALSE(vm.loading());
        EXPECT_TRUE(vm.methods().isEmpty());
        EXPECT_EQ(vm.methodsError(), shown);
        ASSERT_FALSE(snacks.isEmpty());
        EXPECT_EQ(snacks.last()[0].value<Snack>().text, shown);
    }
}

TEST_F(Store, PaymentFeeIsTheChosenMethodsOnly) {
    // An earlier checkout with USDT left its fee on the order; Alipay has none.
    world.methods =
        test::paymentMethods(R"([{"id":3,"name":"USDT","handling_fee_percent":2},{"id":2,"name":"支付宝"}])");
    json order = pendingOrder();
    order["total_amount"] = 2500;
    order["handling_amount"] = 50;
    PaymentPageState vm;
    vm.setOrder(toVariantMap(order));
    vm.setUp();
    settle();
    const struct {
        int index;
        qint64 fee, payable;
    } cases[] = {{0, 50, 2550}, {1, 0, 2500}, {0, 50, 2550}, {1, 0, 2500}};
    // The tiles are the model's rows: a new choice changes them in place.
    RowListModel &tiles = *vm.methodsModel();
    ASSERT_EQ(tiles.count(), 2);
    QSignalSpy changed(&tiles, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&tiles, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&tiles, &QAbstractItemModel::modelReset);
    for (const auto &c : cases) {
        vm.selectMethod(c.index);
        EXPECT_EQ(vm.amounts().fee, c.fee) << c.index;
        EXPECT_EQ(vm.amounts().payable, c.payable) << c.index;
        EXPECT_EQ(vm.feeText().isEmpty(), c.fee == 0) << c.index;
        EXPECT_TRUE(tiles.rows()[c.index].value("selected").toBool()) << c.index;
        EXPECT_FALSE(tiles.rows()[1 - c.index].value("selected").toBool()) << c.index;
    }
    EXPECT_GE(changed.size(), 2);
    EXPECT_EQ(removed.size() + reset.size(), 0);
}

TEST_F(Store, PaymentAddressesAndQrCodes) {
    PaymentPageState vm;
    QSignalSpy closes(&vm, &PaymentPageState::closePage);
    QSignalSpy history(&vm, &PaymentPageState::showOrderHistory);
    SnackSpy snacks(&vm);
    vm.setOrder(toVariantMap(pendingOrder()));
    vm.setUp();
    settle();

    world.checkoutAnswer = readCheckout(json{{"type", 1}, {"data", "http://127.0.0.1:9/pay/T0"}});
    vm.pay();
    settle();
    EXPECT_EQ(world.opened, QStringList{"http://127.0.0.1:9/pay/T0"});
    EXPECT_EQ(closes.size(), 1);

    // Only absolute http(s) addresses reach the browser.
    world.checkoutAnswer = readCheckout(json{{"type", 1}, {"data", "file:///etc/passwd"}});
    vm.pay();
    settle();
    EXPECT_EQ(world.opened.size(), 1);
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, MessageLookup().message("paymentCannotOpenPage"));

    world.checkoutAnswer = readCheckout(json{{"type", 0}, {"data", "weixin://pay?1"}});
    world.qrAnswer = PaymentDialogEnd::completed;
    world.tipAnswer = PaymentDialogEnd::view;
    vm.pay();
    settle();
    EXPECT_TRUE(world.dialogs.contains(QStringLiteral("qr:weixin://pay?1")));
    EXPECT_TRUE(world.dialogs.contains(QStringLiteral("tip")));
    EXPECT_EQ(history.size(), 1);
    // Cancel on the QR code stays on the page.
    world.qrAnswer = PaymentDialogEnd::closed;
    vm.pay();
    settle();
    EXPECT_EQ(history.size(), 1);
    EXPECT_EQ(closes.size(), 1);

    world.checkoutAnswer = readCheckout(json{{"type", "1"}, {"data", ""}});
    vm.pay();
    settle();
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, MessageLookup().message("paymentInfoAbnormal"));
    EXPECT_FALSE(vm.processing());
    // The browser's tip and the QR code's "Payment Completed" each check the
    // account once; a cancelled code and a refused address do not.
    EXPECT_EQ(world.activations, 2);
}

TEST_F(Store, AnOutsidePaymentIsTheUsersToConfirmThenTheAccountIsChecked) {
    // The QR code or the browser: the panel is never asked about the order.
    // "Payment Completed" leads to the tip, whose View opens the order history
    // and whose Close closes the page; no success dialog or page switch, but
    // the account is checked (and the plan imported) once the user says it
    // is paid: after "Payment Completed", or back from the browser.
    const struct {
        json checkout;
        PaymentDialogEnd qr, tip;
        bool toHistory;
    } cases[] = {
        {json{{"type", 0}, {"data", "weixin://pay?1"}}, PaymentDialogEnd::completed, PaymentDialogEnd::view,
         true},
        {json{{"type", 0}, {"data", "weixin://pay?1"}}, PaymentDialogEnd::completed, PaymentDialogEnd::closed,
         false},
        {json{{"type", 1}, {"data", "https://pay.test/T0"}}, PaymentDialogEnd::closed, PaymentDialogEnd::view,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.checkout.dump());
        world.checkoutAnswer = readCheckout(c.checkout);
        world.qrAnswer = c.qr;
        world.tipAnswer = c.tip;
        world.dialogs.clear();
        const int activations = world.activations;
        const int proxies = world.proxiesShown;
        PaymentPageState vm;
        QSignalSpy settled(&vm, &PaymentPageState::settled);
        QSignalSpy closes(&vm, &PaymentPageState::closePage);
        QSignalSpy history(&vm, &PaymentPageState::showOrderHistory);
        vm.setOrder(toVariantMap(pendingOrder()));
        vm.setUp();
        settle();
        vm.pay();
        settle();
        EXPECT_TRUE(world.dialogs.contains(QStringLiteral("tip")));
        EXPECT_TRUE(settled.isEmpty());
        EXPECT_EQ(history.size(), c.toHistory ? 1 : 0);
        EXPECT_EQ(closes.size(), c.toHistory ? 0 : 1);
        EXPECT_FALSE(world.dialogs.contains(QStringLiteral("success")));
        EXPECT_EQ(world.activations, activations + 1);
        EXPECT_EQ(world.proxiesShown, proxies);
    }
}

TEST_F(Store, PaymentOfAFreeOrderSendsMethodZero) {
    world.methods = {};
    PaymentPageState vm;
    json order = pendingOrder();
    order["total_amount"] = 0;
    order["balance_amount"] = 1000;
    vm.setOrder(toVariantMap(order));
    vm.setUp();
    settle();
    EXPECT_TRUE(vm.fullyCovered());
    EXPECT_TRUE(vm.payEnabled());
    EXPECT_EQ(vm.payText(), MessageLookup().message("paymentBalancePay"));
    vm.pay();
    settle();
    ASSERT_EQ(world.checkouts.size(), 1);
    EXPECT_EQ(world.checkouts[0].second, 0);
}

TEST_F(Store, OrderHistoryKeepsWhatItCannotReadAndSaysWhy) {
    const qint64 now = 1'800'000'000;
    world.clock.setNowUs(now * 1'000'000);
    world.ordersAnswer = test::orderPage(
        json::array({json{{"trade_no", "A"}, {"status", 0}, {"created_at", now - 86400}}, 7,
                     json{{"trade_no", "B"}, {"status", "weird"}, {"created_at", "not a date"}},
                     json{{"trade_no", "C"}, {"status", 1}, {"created_at", now - 200 * 86400}}}));
    OrderHistoryPageState vm;
    vm.setUp();
    settle();
    ASSERT_EQ(vm.orderRecords().size(), 2);
    const QVariantList shown = vm.orders();
    EXPECT_TRUE(shown[0].toMap()["actionable"].toBool());
    // A status it cannot read is taken as pending: it can still be paid or cancelled.
    EXPECT_TRUE(shown[1].toMap()["actionable"].toBool());
    EXPECT_EQ(shown[1].toMap()["status"].toString(), shown[0].toMap()["status"].toString());
    EXPECT_TRUE(shown[1].toMap()["created"].toString().endsWith(QStringLiteral("Unknown")));
    EXPECT_TRUE(vm.footerText().contains(QStringLiteral("total 3")));
    EXPECT_TRUE(vm.footerHint().contains(QStringLiteral("1 unreadable")));

    // "Think Again" sends nothing; a refusal shows the panel's reason.
    world.cancelConfirm = false;
    vm.cancel(0);
    settle();
    EXPECT_TRUE(world.cancelled.isEmpty());
    world.cancelConfirm = true;
    world.cancelAnswer = PanelRefusal{QStringLiteral("订单已支付，无法取消")};
    SnackSpy snacks(&vm);
    vm.cancel(0);
    settle();
    EXPECT_EQ(world.cancelled, QStringList{"A"});
    EXPECT_EQ(snacks.last()[0].value<Snack>().text, QStringLiteral("订单已支付，无法取消"));
    vm.cancel(1); // unreadable status: cancellable as pending
    settle();
    EXPECT_EQ(world.cancelled, (QStringList{"A", "B"}));
}

// A list the panel failed to give says that it failed, in the failure's
// words, and never that there are no orders.
TEST_F(Store, FailedOrderHistoryIsNotCalledEmpty) {
    world.ordersAnswer = PanelRefusal{QStringLiteral("Network error, please try again later")};
    OrderHistoryPageState vm;
    vm.setUp();
    settle();
    EXPECT_FALSE(vm.empty());
    EXPECT_EQ(vm.errorText(), QStringLiteral("Network error, please try again later"));
    world.ordersAnswer = test::orderPage(json::array());
    vm.refresh();
    settle();
    EXPECT_TRUE(vm.empty());
    EXPECT_EQ(vm.errorText(), QString());
    // A failed refresh keeps the orders of the last load on the page.
    const qint64 now = 1'800'000'000;
    world.clock.setNowUs(now * 1'000'000);
    world.ordersAnswer =
        test::orderPage(json::array({json{{"trade_no", "A"}, {"status", 0}, {"created_at", now}}}));
    vm.refresh();
    settle();
    world.ordersAnswer = PanelRefusal{QStringLiteral("Network error, please try again later")};
    vm.refresh();
    settle();
    EXPECT_EQ(vm.orderRecords().size(), 1);
    EXPECT_FALSE(vm.empty());
    EXPECT_EQ(vm.errorText(), QString());
}

TEST_F(Store, PaymentResultWaitsFifteenSecondsOnTheClock) {
    installed.reset();
    StoreServices s = world.services();
    ManualClock *clock = &world.clock;
    s.verifyActivation = [clock]() -> QCoro::Task<ActivationOutcome> {
        co_await clock->sleep(Clock::Duration(20'000));
        co_return ActivationOutcome::activated;
    };
    installed.emplace(s);
    PaymentResultState vm;
    vm.setUp();
    settle();
    EXPECT_TRUE(vm.verifying());
    world.clock.advance(14s);
    settle();
    EXPECT_TRUE(vm.verifying());
    world.clock.advance(1s);
    settle();
    EXPECT_FALSE(vm.verifying());
    EXPECT_EQ(vm.message(), activationMessage(ActivationOutcome::timedOut));
    EXPECT_EQ(vm.buttonText(), QStringLiteral("Got it"));
    world.clock.advance(10s);
    settle();
}

TEST_F(Store, PaymentResultOutcomes) {
    for (ActivationOutcome outcome : {ActivationOutcome::activated, ActivationOutcome::importFailed,
                                      ActivationOutcome::stillActivating}) {
        world.activationOutcome = outcome;
        PaymentResultState vm;
        vm.setUp();
        settle();
        EXPECT_EQ(vm.activated(), outcome == ActivationOutcome::activated);
        EXPECT_EQ(vm.message(), activationMessage(outcome));
    }
    // A failed import says so.
    EXPECT_NE(activationMessage(ActivationOutcome::importFailed),
              activationMessage(ActivationOutcome::activated));
}

TEST(StoreActivation, OneCheckAtATime) {
    ManualClock clock;
    ActivationGate gate;
    int checks = 0;
    auto check = [&]() -> QCoro::Task<ActivationOutcome> {
        ++checks;
        co_await clock.sleep(Clock::Duration(1000));
        co_return ActivationOutcome::activated;
    };
    std::vector<ActivationOutcome> outcomes;
    auto collect = [&]() -> QCoro::Task<> {
        auto running = gate.run(ActivationGate::Check(check));
        const ActivationOutcome outcome = co_await std::move(running);
        outcomes.push_back(outcome);
    };
    collect();
    collect();
    EXPECT_TRUE(gate.running());
    clock.advance(1s);
    settle();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(outcomes,
              (std::vector<ActivationOutcome>{ActivationOutcome::activated, ActivationOutcome::activated}));
    // After it ended a new check runs.
    collect();
    clock.advance(1s);
    settle();
    EXPECT_EQ(checks, 2);
}
