// Orders and payment: order creation with coupons and the balance,
// checkout, the order queries, payment methods, coupon checks and the demo
// payment page that settles an order.

#include "panel_api.h"
#include "panel_periods.h"
#include "panel_secrets.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace kerravo::panel {

// Returns the text of the first rule the coupon breaks, or nullopt when it may be used; orderSave
// and couponCheck pass that text straight to fail(). A limit the coupon does not carry restricts
// nothing, and the plan and period limits are only tested when the caller supplies that value.
std::optional<std::string> PanelApi::couponProblem(const Json &coupon, std::optional<int64_t> planId,
                                                   const std::optional<std::string> &period) const {
    if (auto limit = integer(coupon, "limit_use"); limit && *limit <= 0)
        return "优惠券已无可用次数";
    if (auto start = integer(coupon, "started_at"); start && *start > now())
        return "优惠券还未到可用时间";
    // An end of 0 means no end date, and a coupon still counts in the very second it ends.
    if (auto end = integer(coupon, "ended_at"); end && *end > 0 && *end < now())
        return "优惠券已过期";
    // A missing, null or empty list leaves the coupon open to every plan; the period list below
    // works the same way.
    const Json plans = coupon.value("limit_plan_ids", Json(nullptr));
    if (planId && plans.is_array() && !plans.empty()) {
        bool listed = false;
        // integer() reads a named field of an object, so each bare list element is wrapped in one
        // first. An element it cannot read yields nullopt and never equals planId, which is set
        // here.
        for (const Json &p : plans)
            listed = listed || integer(Json{{"v", p}}, "v") == planId;
        if (!listed)
            return "该订阅无法使用此优惠码";
    }
    const Json periods = coupon.value("limit_period", Json(nullptr));
    if (period && periods.is_array() && !periods.empty()) {
        bool listed = false;
        for (const Json &p : periods)
            listed = listed || (p.is_string() && p.get<std::string>() == *period);
        if (!listed)
            return "该订阅周期无法使用此优惠码";
    }
    return std::nullopt;
}

// Type 2 takes a percentage rounded half up, while any other type takes a fixed amount: 15 percent
// of 999 is (14985 + 50) / 100 = 150. The clamp keeps the discount between nothing and the whole
// amount, so a fixed 500 on a price of 300 takes 300 and the caller's total cannot go negative.
int64_t PanelApi::couponDiscount(const Json &coupon, int64_t amount) {
    const int64_t value = num(coupon, "value");
    const int64_t discount = num(coupon, "type", 1) == 2 ? (amount * value + 50) / 100 : value;
    return std::clamp<int64_t>(discount, 0, amount);
}

// Works on a copy, so the embedded plan never reaches the stored order. Deposits carry plan_id 0
// and get a null plan, as does an order whose plan is no longer in the list.
Json PanelApi::publicOrder(const Json &order) {
    Json out = order;
    Json *plan = num(order, "plan_id") > 0 ? findById("plans", num(order, "plan_id")) : nullptr;
    out["plan"] = plan ? publicPlan(*plan) : Json(nullptr);
    return out;
}

// Checks the request, prices the order, then takes the coupon use and the balance share, and
// stores the order last. Payment is a separate step: the order stays at status 0 until
// completeOrder runs. Answers with the trade number, by which the other order calls find it.
HttpReply PanelApi::orderSave(Call &c) {
    Json &user = *c.user;
    auto period = filled(c.params, "period");
    if (!period)
        return invalid("period", "订阅周期不能为空");
    // Everything below works with stored price keys, so XBoard's "monthly" becomes "month_price"
    // here; a value that is already a key, or "deposit", passes through unchanged.
    if (dialect_ == Dialect::XBoard)
        period = priceKeyOf(*period);
    const bool deposit = *period == "deposit";
    const auto planId = integer(c.params, "plan_id");
    if (!planId && !deposit)
        return invalid("plan_id", "套餐ID不能为空");
    // The period is used further down as the field name that is read from the plan. Without this
    // check a request could name some other numeric field of the plan and have it taken as the
    // price.
    if (!deposit && std::none_of(pricePeriods().begin(), pricePeriods().end(),
                                 [&](const auto &p) { return p.first == *period; }))
        return invalid("period", "订阅周期格式有误");
    const int64_t uid = num(user, "id");
    // One open order per user: status 0 (unpaid) or 1 blocks a new one until it is settled or
    // cancelled.
    for (const Json &o : collection("orders"))
        if (o.is_object() && num(o, "user_id") == uid && (num(o, "status") == 0 || num(o, "status") == 1))
            return fail("您有未付款或开通中的订单，请稍后再试或将其取消");

    // The order stays a local value until the push_back at the end, so each failing return below
    // leaves the order list as it was. The id is not reserved either; it counts as taken only once
    // the record is stored.
    Json order = {
        {"id", nextId("orders")},
        {"user_id", uid},
        {"plan_id", deposit ? 0 : *planId},
        {"coupon_id", nullptr},
        {"payment_id", nullptr},
        {"period", *period},
        {"trade_no", QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() +
                         randomDigits(8)},
        {"total_amount", 0},
        {"handling_amount", nullptr},
        {"balance_amount", nullptr},
        {"discount_amount", nullptr},
        {"surplus_amount", nullptr},
        {"refund_amount", nullptr},
        {"status", 0},
        {"commission_status", 0},
        {"commission_balance", 0},
        {"paid_at", nullptr},
        {"created_at", now()},
        {"updated_at", now()}};
    // Amounts are whole hundredths of the currency: the deposit limit of 9999999 below is the
    // 99999.99 of its message.
    int64_t total = 0;
    if (deposit) {
        const auto amount = integer(c.params, "deposit_amount");
        if (!amount || *amount <= 0)
            return fail("充值金额必须大于0");
        if (*amount > 9999999)
            return fail("充值金额不能超过99999.99");
        order["type"] = 9;
        order["deposit_amount"] = *amount;
        total = *amount;
    } else {
        Json *plan = findById("plans", *planId);
        if (!plan)
            return fail("该订阅不存在");
        // A period without an integer price is not on sale for this plan. A price of 0 is accepted
        // and gives a free order, which orderCheckout settles at once.
        const auto price = integer(*plan, period->c_str());
        if (!price)
            return fail("该订阅周期无法进行购买");
        if (*period == "reset_price") {
            // userAvailable is also false for a user whose traffic is used up, the very case a
            // reset is bought for. Holding the same plan with a positive quota is therefore enough
            // to pass.
            if (!userAvailable(user) &&
                !(num(user, "plan_id") == *planId && num(user, "transfer_enable") > 0))
                return fail("订阅已过期或无有效订阅，无法购买重置包");
            if (num(user, "plan_id") != *planId)
                return fail("该订阅无法购买重置包");
            // Types of a plan order: 4 resets traffic, 2 renews the current plan, 3 switches plan
            // while the old one is still usable, 1 is a fresh purchase. A user on plan 2 who
            // orders plan 3 gets type 3 while plan 2 is usable and type 1 after it has expired.
            order["type"] = 4;
        } else if (num(user, "plan_id") == *planId && userAvailable(user)) {
            order["type"] = 2;
        } else if (userAvailable(user)) {
            order["type"] = 3;
        } else {
            order["type"] = 1;
        }
        total = *price;
        if (const auto code = filled(c.params, "coupon_code")) {
            Json *coupon = nullptr;
            for (Json &cp : collection("coupons"))
                if (cp.is_object() && text(cp, "code") == *code)
                    coupon = &cp;
            if (!coupon)
                return fail("优惠券无效");
            if (auto problem = couponProblem(*coupon, planId, period))
                return fail(*problem);
            // The discount is taken from the full price, before the balance is applied, and cannot
            // exceed it.
            const int64_t discount = couponDiscount(*coupon, total);
            order["coupon_id"] = num(*coupon, "id");
            order["discount_amount"] = discount;
            total -= discount;
            // The use is counted when the order is created, not when it is paid. No later step of
            // this method fails, so a refused request never costs a use. couponProblem has already
            // turned away limits of 0 or less, so the count stays at 0 or above; a coupon without
            // a limit is left untouched.
            if (auto limit = integer(*coupon, "limit_use"))
                (*coupon)["limit_use"] = *limit - 1;
        }
    }
    // The balance pays what it can only when the user chose it.
    if (!deposit && truthy(c.params, "use_balance")) {
        const int64_t balance = num(user, "balance");
        // The balance is drawn now, and orderCancel returns it from balance_amount. A price of
        // 1000 with a discount of 100 and a balance of 300 leaves 600 to pay. An empty or negative
        // balance gives used <= 0 and changes nothing.
        const int64_t used = std::min(balance, total);
        if (used > 0) {
            user["balance"] = balance - used;
            order["balance_amount"] = used;
            total -= used;
        }
    }
    order["total_amount"] = total;
    // Copied out first, because the order is moved into the list on the next line.
    const std::string tradeNo = order["trade_no"].get<std::string>();
    collection("orders").push_back(std::move(order));
    return ok(tradeNo);
}

// Marks the order paid and gives the user what it bought. It does not look at the order's current
// status, so callers must make sure that it is 0, as orderCheckout and demoPay do; a second run
// would credit the deposit, the months and the commission again.
void PanelApi::completeOrder(Json &order) {
    order["status"] = 3;
    order["paid_at"] = now();
    order["updated_at"] = now();
    Json *user = findById("users", num(order, "user_id"));
    if (!user)
        return;
    const std::string period = text(order, "period").value_or("");
    // A deposit only adds to the balance and returns here, so it touches no plan and earns the
    // inviter nothing.
    if (period == "deposit") {
        (*user)["balance"] = num(*user, "balance") + num(order, "deposit_amount");
        return;
    }
    Json *plan = findById("plans", num(order, "plan_id"));
    if (!plan)
        return;
    // A traffic reset clears the used upload and download counts and leaves the plan, quota and
    // expiry alone.
    if (period == "reset_price") {
        (*user)["u"] = 0;
        (*user)["d"] = 0;
    } else {
        int months = 0;
        for (const auto &[key, m] : pricePeriods())
            if (key == period)
                months = m;
        // This has to be worked out before the writes below, since userAvailable reads the same u,
        // d, plan_id, quota and expiry that they change. A renewal keeps the traffic already
        // counted; a new or switched plan starts from zero.
        const bool renew = num(*user, "plan_id") == num(*plan, "id") && userAvailable(*user);
        if (!renew) {
            (*user)["u"] = 0;
            (*user)["d"] = 0;
        }
        (*user)["plan_id"] = num(*plan, "id");
        (*user)["transfer_enable"] = num(*plan, "transfer_enable") * bytesPerGb;
        // The one-time price buys 0 months and stores a null expiry, which userAvailable takes as
        // no end.
        if (months <= 0) {
            (*user)["expired_at"] = nullptr;
        } else {
            const int64_t current = num(*user, "expired_at");
            // A renewal adds to the time still left: an expiry of 10 March renewed for one month
            // on 1 March becomes 10 April. A new or switched plan counts from now, so what
            // remained of the old one is dropped. addMonths works by the calendar, so 31 January
            // plus one month lands on the last day of February.
            const int64_t start = renew && current > now() ? current : now();
            (*user)["expired_at"] = QDateTime::fromSecsSinceEpoch(start).addMonths(months).toSecsSinceEpoch();
        }
    }
    // The inviter earns a share of what was paid.
    const int64_t paid = num(order, "total_amount") + num(order, "balance_amount");
    if (Json *inviter =
            integer(*user, "invite_user_id") ? findById("users", num(*user, "invite_user_id")) : nullptr;
        inviter && paid > 0) {
        // The inviter's own rate comes first, then the panel-wide one, then 10 percent.
        const int64_t rate =
            integer(*inviter, "commission_rate").value_or(num(state_, "commission_rate", 10));
        // The division rounds down: 999 at 10 percent earns 99, while 9 earns 0 and then leaves no
        // log entry.
        const int64_t earned = paid * rate / 100;
        if (earned > 0) {
            (*inviter)["commission_balance"] = num(*inviter, "commission_balance") + earned;
            order["commission_balance"] = earned;
            order["commission_status"] = 2;
            // This append grows only commission_logs, so order, user and inviter, which point into
            // other collections, stay valid.
            collection("commission_logs")
                .push_back(Json{{"id", nextId("commission_logs")},
                                {"invite_user_id", num(*inviter, "id")},
                                {"user_id", num(*user, "id")},
                                {"trade_no", order["trade_no"]},
                                {"order_amount", paid},
                                {"get_amount", earned},
                                {"created_at", now()},
                                {"updated_at", now()}});
        }
    }
}

// Settles an order with nothing left to pay on the spot; otherwise it records the chosen method
// and its fee and answers with the address of the payment page. In the second case the status
// stays 0, so the user can check out again with another method.
HttpReply PanelApi::orderCheckout(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    Json *order = nullptr;
    for (Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id"))
            order = &o;
    if (!order || num(*order, "status") != 0)
        return fail("订单不存在或已支付");
    if (num(*order, "total_amount") <= 0) {
        completeOrder(*order);
        // Paid from the balance (or free): no payment step follows.
        return raw(Json{{"type", -1}, {"data", true}});
    }
    const auto methodId = integer(c.params, "method");
    Json *method = nullptr;
    // A method without an "enable" field counts as enabled; a disabled one is treated as if it did
    // not exist.
    if (methodId)
        for (Json &m : collection("payment_methods"))
            if (m.is_object() && num(m, "id", -1) == *methodId && num(m, "enable", 1) != 0)
                method = &m;
    if (!method)
        return fail("支付方式不可用");
    // Each checkout states the fee of its own method: one chosen before is
    // dropped. The fee is charged on top of the order's total.
    const int64_t total = num(*order, "total_amount");
    // The percentage is rounded half up before the fixed part is added: 1050 at 3 percent plus 50
    // gives (3150 + 50) / 100 + 50 = 82. total_amount itself is not changed, so a repeated
    // checkout starts from the same base.
    const int64_t handling =
        (total * num(*method, "handling_fee_percent") + 50) / 100 + num(*method, "handling_fee_fixed");
    (*order)["handling_amount"] = handling > 0 ? Json(handling) : Json(nullptr);
    (*order)["payment_id"] = num(*method, "id");
    return raw(Json{{"type", num(*method, "type", 1)}, {"data", baseUrl_ + "/pay/" + *tradeNo}});
}

// Lists the user's own orders, all of them when the request gives no status.
HttpReply PanelApi::orderFetch(Call &c) {
    const auto status = integer(c.params, "status");
    std::vector<Json> list;
    for (const Json &o : collection("orders"))
        if (o.is_object() && num(o, "user_id") == num(*c.user, "id") &&
            (!status || num(o, "status") == *status))
            list.push_back(publicOrder(o));
    // Newest first; orders created in the same second keep their stored order because the sort is
    // stable.
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    return ok(Json(list));
}

HttpReply PanelApi::orderDetail(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    // The owner is part of the match, so another user's trade number gets the same answer as an
    // unknown one.
    for (const Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id")) {
            Json out = publicOrder(o);
            out["try_out_plan_id"] = 0;
            // Only XBoard's answer carries the payment method, cut down to three fields, or null
            // while none has been chosen.
            if (dialect_ == Dialect::XBoard) {
                Json *method =
                    num(o, "payment_id") > 0 ? findById("payment_methods", num(o, "payment_id")) : nullptr;
                out["payment"] = method ? Json{{"id", method->value("id", Json(0))},
                                               {"name", method->value("name", Json(""))},
                                               {"payment", method->value("payment", Json(""))}}
                                        : Json(nullptr);
            }
            return ok(out);
        }
    return fail("订单不存在或已支付");
}

// Answers with the bare status number: 0 while unpaid, 2 after orderCancel, 3 after completeOrder.
HttpReply PanelApi::orderCheck(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    for (const Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id"))
            return ok(num(o, "status"));
    return fail("订单不存在");
}

HttpReply PanelApi::orderCancel(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    // V2Board checks this in the controller, not in a form request.
    if (!tradeNo)
        return dialect_ == Dialect::XBoard ? fail("参数有误", 422) : fail("参数有误");
    for (Json &o : collection("orders")) {
        if (!o.is_object() || text(o, "trade_no") != *tradeNo || num(o, "user_id") != num(*c.user, "id"))
            continue;
        // Only an unpaid order can be cancelled. As the status becomes 2 just below, a second
        // cancel stops here and the balance is returned only once.
        if (num(o, "status") != 0)
            return fail("只可以取消待支付订单");
        o["status"] = 2;
        o["updated_at"] = now();
        // What the balance paid goes back to it.
        if (const int64_t used = num(o, "balance_amount"); used > 0)
            (*c.user)["balance"] = num(*c.user, "balance") + used;
        return ok(true);
    }
    return fail("订单不存在");
}

// Each entry is built field by field, so a field added to the stored record is not sent until it
// is listed here too.
HttpReply PanelApi::paymentMethods(Call &) {
    Json list = Json::array();
    for (const Json &m : collection("payment_methods"))
        if (m.is_object() && num(m, "enable", 1) != 0)
            list.push_back(Json{{"id", m.value("id", Json(0))},
                                {"name", m.value("name", Json(""))},
                                {"payment", m.value("payment", Json(""))},
                                {"icon", m.value("icon", Json(nullptr))},
                                {"handling_fee_fixed", m.value("handling_fee_fixed", Json(nullptr))},
                                {"handling_fee_percent", m.value("handling_fee_percent", Json(nullptr))}});
    return ok(list);
}

// Tests a coupon without using it up; only orderSave lowers limit_use. The plan and period are
// optional here, and a limit on one that was not sent goes untested.
HttpReply PanelApi::couponCheck(Call &c) {
    const auto code = filled(c.params, "code");
    if (!code)
        return invalid("code", "优惠券不能为空");
    for (const Json &cp : collection("coupons")) {
        if (!cp.is_object() || text(cp, "code") != *code)
            continue;
        if (auto problem = couponProblem(cp, integer(c.params, "plan_id"), filled(c.params, "period")))
            return fail(*problem);
        return ok(cp);
    }
    return fail("优惠券无效");
}

HttpReply PanelApi::demoChat(const HttpRequest &request) const {
    HttpReply r;
    const auto chat = text(state_, "crisp_website_id");
    const QUrlQuery query(request.query);
    // A panel without a chat id has no chat page. The empty test matters because a request without
    // website_id yields an empty string, which would equal an empty id.
    if (!chat || chat->empty() || query.queryItemValue(QStringLiteral("website_id")).toStdString() != *chat)
        return raw(Json{{"message", "Not Found"}}, 404);
    // Names only what the page was given, escaped; the messages stay in the page.
    const QString nickname = query.queryItemValue(QStringLiteral("user_nickname"), QUrl::FullyDecoded);
    const QString appName = QString::fromStdString(text(state_, "app_name").value_or("Kerravo"));
    const QString greeting = nickname.isEmpty() ? QStringLiteral("Hello!")
                                                : QStringLiteral("Hello, %1!").arg(nickname.toHtmlEscaped());
    r.contentType = "text/html; charset=utf-8";
    // Both texts go in through one arg() call, which fills the placeholders in a single pass, so a
    // "%1" inside a nickname is not replaced again.
    r.body = QStringLiteral(
                 "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1 support</title>"
                 "<style>body{font-family:sans-serif;margin:0;padding:16px;background:#fff;color:#222}"
                 "#log p{background:#eef;padding:8px;border-radius:8px}</style></head><body>"
                 "<h2>%1 support (local demo)</h2><p id=\"greeting\">%2 This stand-in chat of the demo "
                 "panel answers here; a real service's chat takes its place.</p><div id=\"log\"></div>"
                 "<form id=\"send\"><input id=\"text\" placeholder=\"Message\" autocomplete=\"off\">"
                 "<button>Send</button></form><script>document.getElementById('send').onsubmit=function(e)"
                 "{e.preventDefault();var t=document.getElementById('text');if(!t.value)return;"
                 "var p=document.createElement('p');p.textContent=t.value;"
                 "document.getElementById('log').appendChild(p);t.value='';};</script></body></html>")
                 .arg(appName.toHtmlEscaped(), greeting)
                 .toUtf8();
    return r;
}

// Only an order at status 0 matches, so loading the page again after payment gives the 404 answer
// and does not settle the order twice.
HttpReply PanelApi::demoPay(const std::string &tradeNo) {
    HttpReply r;
    r.contentType = "text/html; charset=utf-8";
    for (Json &o : collection("orders")) {
        if (o.is_object() && text(o, "trade_no") == tradeNo && num(o, "status") == 0) {
            completeOrder(o);
            // The state is saved before the success page is returned.
            persist();
            r.body = "<!DOCTYPE html><html><body><h1>支付成功</h1><p>You can return to the "
                     "client.</p></body></html>";
            return r;
        }
    }
    r.status = 404;
    r.body = "<!DOCTYPE html><html><body><h1>订单不存在或已支付</h1></body></html>";
    return r;
}

} // namespace kerravo::panel
