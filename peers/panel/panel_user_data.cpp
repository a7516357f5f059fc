// The signed-in user's data: the user record, the subscription, the
// configuration, plans, nodes and the traffic log.

#include "panel_api.h"
#include "panel_periods.h"

#include <QCryptographicHash>
#include <QString>

namespace kerravo::panel {

// Turns a stored plan into what clients see. Each period key is present in the result, null where
// the plan has no price, so a client can tell "not offered" from a price of 0.
Json PanelApi::publicPlan(const Json &plan) const {
    Json out = without(plan, {"internal"});
    Json prices = Json::object();
    for (const auto &[key, months] : pricePeriods()) {
        (void)months;
        auto price = integer(plan, key.c_str());
        const Json value = price ? priceValue(*price) : Json(nullptr);
        out[key] = value;
        // The map leaves out periods without a price, while the flat keys above keep them as null.
        if (!value.is_null())
            prices[xboardPeriodName(key)] = value;
    }
    // A flag missing from the stored plan counts as on, through the fallback of 1. planFetch uses
    // the same default for "show".
    for (const char *key : {"show", "sell", "renew"})
        out[key] = flag(num(plan, key, 1) != 0);
    // XBoard also sends the prices as one map under its own period names.
    if (dialect_ == Dialect::XBoard)
        out["prices"] = prices;
    return out;
}

// XBoard's plan as stored: prices in major units under its period names,
// none of the "*_price" keys.
Json PanelApi::rawPlan(const Json &plan) const {
    if (dialect_ != Dialect::XBoard)
        return publicPlan(plan);
    Json out = without(plan, {"internal"});
    Json prices = Json::object();
    for (const auto &[key, months] : pricePeriods()) {
        (void)months;
        // The flat key goes whether or not it holds a usable price; erasing a key that isn't there
        // does nothing.
        out.erase(key);
        // Stored prices are in hundredths: 1999 becomes 19.99. A period without a price gets no
        // entry at all.
        if (auto price = integer(plan, key.c_str()))
            prices[xboardPeriodName(key)] = static_cast<double>(*price) / 100.0;
    }
    for (const char *key : {"show", "sell", "renew"})
        out[key] = flag(num(plan, key, 1) != 0);
    out["prices"] = prices;
    return out;
}

// Copies a fixed list of fields, so anything else in the user record stays out of the reply. A
// missing field is sent as null, and the lines after the loop replace those that need a fixed
// type.
HttpReply PanelApi::userInfo(Call &c) {
    const Json &u = *c.user;
    Json out;
    for (const char *key :
         {"email", "transfer_enable", "device_limit", "last_login_at", "created_at", "banned", "auto_renewal",
          "remind_expire", "remind_traffic", "expired_at", "balance", "commission_balance", "plan_id",
          "discount", "commission_rate", "telegram_id", "uuid"})
        out[key] = u.value(key, Json(nullptr));
    // The two balances are sent as numbers even when the record lacks them: missing or null
    // becomes 0.
    out["balance"] = num(u, "balance");
    out["commission_balance"] = num(u, "commission_balance");
    for (const char *key : {"banned", "remind_expire", "remind_traffic"})
        out[key] = flag(truthy(u, key));
    // XBoard casts the rate to a float; V2Board sends what it stores.
    if (const auto rate = integer(u, "commission_rate"); rate && dialect_ == Dialect::XBoard)
        out["commission_rate"] = static_cast<double>(*rate);
    // The avatar address holds the MD5 of the lower-case email in hex. Without the lower-casing,
    // the same address typed in another case would get another picture.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text(u, "email").value_or("")).toLower(),
                                 QCryptographicHash::Md5)
            .toHex();
    out["avatar_url"] = "https://cravatar.cn/avatar/" + digest.toStdString() + "?s=64&d=identicon";
    return ok(out);
}

HttpReply PanelApi::getSubscribe(Call &c) {
    const Json &u = *c.user;
    Json out;
    for (const char *key : {"plan_id", "token", "expired_at", "u", "d", "transfer_enable", "email", "uuid",
                            "device_limit", "speed_limit"})
        out[key] = u.value(key, Json(nullptr));
    // These three replace the nulls the loop may have left, so a client can work out used and
    // remaining traffic without a null check.
    out["u"] = num(u, "u");
    out["d"] = num(u, "d");
    out["transfer_enable"] = num(u, "transfer_enable");
    // The panels look the plan up only for a user who has one.
    if (num(u, "plan_id") > 0) {
        // This gives three outcomes: a user without a plan gets no "plan" key, a plan id that is
        // no longer found gives null, and otherwise the stored form from rawPlan is sent.
        Json *plan = findById("plans", num(u, "plan_id"));
        out["plan"] = plan ? rawPlan(*plan) : Json(nullptr);
    }
    out["subscribe_url"] = subscribeUrl(u);
    out["reset_day"] = u.value("reset_day", Json(nullptr));
    out["next_reset_at"] = u.value("next_reset_at", Json(nullptr));
    return ok(out);
}

HttpReply PanelApi::userCommConfig(Call &) {
    // The fallbacks for the withdrawal methods and the limit repeat those in ticketWithdraw.
    // Change them together, or the client shows terms that the withdrawal doesn't follow.
    Json config =
        Json{{"is_telegram", 0},
             {"telegram_discuss_link", nullptr},
             {"stripe_pk", nullptr},
             {"withdraw_methods", state_.value("withdraw_methods", Json::array({"支付宝", "USDT"}))},
             {"withdraw_close", truthy(state_, "withdraw_close") ? 1 : 0},
             {"currency", state_.value("currency", Json("CNY"))},
             {"currency_symbol", state_.value("currency_symbol", Json("¥"))},
             {"commission_distribution_enable", 0},
             {"commission_distribution_l1", nullptr},
             {"commission_distribution_l2", nullptr},
             {"commission_distribution_l3", nullptr}};
    // This fork also tells its users the withdrawal limit (in yuan).
    if (dialect_ == Dialect::Xiao)
        config["commission_withdraw_limit"] = num(state_, "withdraw_limit", 100);
    return ok(config);
}

// Asking by id also returns a plan whose "show" is 0; the list leaves such plans out.
HttpReply PanelApi::planFetch(Call &c) {
    if (c.params.contains("id")) {
        auto id = integer(c.params, "id");
        Json *plan = id ? findById("plans", *id) : nullptr;
        if (!plan)
            return fail("该订阅不存在");
        return ok(publicPlan(*plan));
    }
    Json list = Json::array();
    for (const Json &plan : collection("plans"))
        if (plan.is_object() && num(plan, "show", 1) != 0)
            list.push_back(publicPlan(plan));
    return ok(list);
}

HttpReply PanelApi::serverFetch(Call &c) {
    Json list = Json::array();
    // A user who may not use the service gets an empty list with a success reply, not an error.
    if (!userAvailable(*c.user))
        return ok(list);
    int64_t id = 0;
    for (const Json &node : collection("nodes")) {
        if (!node.is_object())
            continue;
        // Counts the object entries, including those that carry their own id. "cache_key" uses
        // this count, and "id" falls back to it, so reordering the stored nodes changes both.
        ++id;
        // The rate is sent as text. A number gets two decimals, 1.5 becoming "1.50"; a stored text
        // goes out unchanged, and a missing rate is "1".
        Json rate = node.value("rate", Json("1"));
        if (rate.is_number())
            rate = QString::number(rate.get<double>(), 'f', 2).toStdString();
        list.push_back(Json{{"id", node.value("id", Json(id))},
                            {"type", node.value("type", Json(""))},
                            {"name", node.value("name", Json(""))},
                            {"host", node.value("server", Json(""))},
                            {"port", node.value("port", Json(0))},
                            {"rate", rate},
                            {"tags", node.value("tags", Json::array())},
                            {"is_online", 1},
                            {"cache_key", "server_" + std::to_string(id)},
                            {"last_check_at", now()}});
    }
    return ok(list);
}

HttpReply PanelApi::trafficLog(Call &c) {
    Json list = Json::array();
    // A log that is no array gives an empty list. The user's id is added to copies of the entries,
    // so the stored log stays without it.
    const Json logs = c.user->value("traffic_log", Json::array());
    if (logs.is_array())
        for (const Json &entry : logs)
            if (entry.is_object()) {
                Json e = entry;
                e["user_id"] = num(*c.user, "id");
                list.push_back(e);
            }
    return ok(list);
}

} // namespace kerravo::panel
