#pragma once

// The buying road: order history, payment methods, order detail, cancel,
// coupon check, order creation (plan, traffic reset, deposit) and checkout.
// Every operation returns a panel result map {"success", "data" | "message" |
// "error"} and never throws.

#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

class AuthService;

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

    QCoro::Task<json> fetchOrders(int pageSize);
    QCoro::Task<json> fetchPaymentMethods();
    QCoro::Task<json> fetchOrderDetail(QString tradeNo);
    QCoro::Task<json> cancelOrder(QString tradeNo);
    // The order's status as the panel knows it now: {"success": true,
    // "data": the status number} (0 unpaid, 1 opening, 2 cancelled, 3 done).
    QCoro::Task<json> checkOrder(QString tradeNo);
    QCoro::Task<json> checkCoupon(QString code);

    // `useBalance` sends "use_balance" so that the panel takes what it can
    // from the balance when the order is made (where the panels deduct it).
    QCoro::Task<json> createOrder(int planId, QString period, QString couponCode, bool useBalance);
    QCoro::Task<json> createResetTrafficOrder(int planId);
    QCoro::Task<json> createDepositOrder(qint64 amountCents);
    // `balanceAmount` is only logged: the balance was applied at creation.
    QCoro::Task<json> checkout(QString tradeNo, int method,
                               std::optional<qint64> balanceAmount = std::nullopt);

    // The yuan text of an amount in cents, with at least one decimal ("10.0").
    static QString yuanText(qint64 cents);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
