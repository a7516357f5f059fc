#pragma once

// The buying road: order history, payment methods, order detail, cancel,
// coupon check, order creation (plan, traffic reset, deposit) and checkout.
// Every operation answers a `PanelResult` (the value, or the refusal's text
// to show) and never throws.

#include "services/panel/checkout.h"
#include "services/panel/order_record.h"
#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <QList>

#include <memory>

namespace kerravo {

class AuthService;

// One of the panel's payment methods.
struct PaymentMethod {
    qint64 id = 0; // "id": a number cut to an integer, a text holding one; else 0
    QString name;  // "name" when it is a text; empty otherwise
    // "handling_fee_percent" as the panel wrote it (empty when absent), and
    // its value (0 when it reads as none or below 0).
    QString feePercentText;
    double feePercent = 0;
    qint64 feeFixed = 0; // "handling_fee_fixed" in cents, never below 0
    bool operator==(const PaymentMethod &) const = default;
    static PaymentMethod fromJson(const json &object);
};

// The panel's coupon record: "type" 1 takes "value" cents off, 2 takes
// "value" percent off.
struct Coupon {
    QString name;
    qint64 type = 0;
    qint64 value = 0;
    bool operator==(const Coupon &) const = default;
    static Coupon fromJson(const json &object);
};

class OrderService {
public:
    struct Options {
        PanelServiceEnv env;
        // The token on every request and the token-invalid road of a 401.
        AuthService *auth = nullptr;
    };

    explicit OrderService(Options options);
    ~OrderService();
    OrderService(const OrderService &) = delete;
    OrderService &operator=(const OrderService &) = delete;

    // One page of the order list (the panel's first).
    QCoro::Task<PanelResult<OrderPage>> fetchOrders(int pageSize);
    QCoro::Task<PanelResult<QList<PaymentMethod>>> fetchPaymentMethods();
    QCoro::Task<PanelResult<OrderRecord>> fetchOrderDetail(QString tradeNo);
    QCoro::Task<PanelResult<>> cancelOrder(QString tradeNo);
    QCoro::Task<PanelResult<Coupon>> checkCoupon(QString code);

    // The created order, as its detail reads (only its trade number when
    // the detail cannot be read). `useBalance` sends "use_balance" so that
    // the panel takes what it can from the balance when the order is made.
    QCoro::Task<PanelResult<OrderRecord>> createOrder(int planId, QString period, QString couponCode,
                                                      bool useBalance);
    QCoro::Task<PanelResult<OrderRecord>> createResetTrafficOrder(int planId);
    QCoro::Task<PanelResult<OrderRecord>> createDepositOrder(qint64 amountCents);
    // What the checkout answer asks of the client. `balanceAmount` is only
    // logged: the balance was applied at creation.
    QCoro::Task<PanelResult<Checkout>> checkout(QString tradeNo, int method,
                                                std::optional<qint64> balanceAmount = std::nullopt);

    // The yuan text of an amount in cents, with at least one decimal ("10.0").
    static QString yuanText(qint64 cents);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
