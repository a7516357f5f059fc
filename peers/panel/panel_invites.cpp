// Invitations and commission: invite codes, commission details and the
// transfer of commission to the balance.

#include "panel_api.h"
#include "panel_paging.h"
#include "panel_secrets.h"

#include <algorithm>

namespace kerravo::panel {

HttpReply PanelApi::inviteFetch(Call &c) {
    // The figures are computed afresh from the stored users and logs on each call; only the
    // commission balance is read from the user.
    const int64_t uid = num(*c.user, "id");
    Json codes = Json::array();
    for (const Json &code : collection("invite_codes"))
        if (code.is_object() && num(code, "user_id") == uid && num(code, "status") == 0) {
            // The change is made on a copy, so the stored code keeps its numeric status while the
            // answer carries the dialect's own kind of false.
            Json shown = code;
            shown["status"] = flag(false);
            codes.push_back(shown);
        }
    int64_t invited = 0, earned = 0;
    // The fallback of -1 keeps users without an inviter from matching a real id.
    for (const Json &u : collection("users"))
        invited += u.is_object() && num(u, "invite_user_id", -1) == uid ? 1 : 0;
    for (const Json &log : collection("commission_logs"))
        earned += log.is_object() && num(log, "invite_user_id") == uid ? num(log, "get_amount") : 0;
    // A rate set on the user wins over the general one, even when it is 0; the general rate falls
    // back to 10.
    const int64_t rate = integer(*c.user, "commission_rate").value_or(num(state_, "commission_rate", 10));
    // As a double, a rate of 10 is written as 10.0 in XBoard's JSON, while the others send 10. The
    // stat array has no keys, so the order of its five values is part of the answer's format.
    const Json rateValue = dialect_ == Dialect::XBoard ? Json(static_cast<double>(rate)) : Json(rate);
    return ok(
        Json{{"codes", codes},
             {"stat", Json::array({invited, earned, 0, rateValue, num(*c.user, "commission_balance")})}});
}

HttpReply PanelApi::inviteSave(Call &c) {
    const int64_t uid = num(*c.user, "id");
    // Only codes with status 0 count towards the limit. With the default of 5, a user holding four
    // may create another, and one holding five is refused.
    int64_t open = 0;
    for (const Json &code : collection("invite_codes"))
        open += code.is_object() && num(code, "user_id") == uid && num(code, "status") == 0 ? 1 : 0;
    if (open >= num(state_, "invite_gen_limit", 5))
        return fail("已达到创建数量上限");
    collection("invite_codes")
        .push_back(Json{{"id", nextId("invite_codes")},
                        {"user_id", uid},
                        {"code", randomHex(4)},
                        {"status", 0},
                        {"pv", 0},
                        {"created_at", now()},
                        {"updated_at", now()}});
    return ok(true);
}

HttpReply PanelApi::inviteDetails(Call &c) {
    const int64_t uid = num(*c.user, "id");
    std::vector<Json> logs;
    for (const Json &log : collection("commission_logs"))
        if (log.is_object() && num(log, "invite_user_id") == uid)
            logs.push_back(Json{{"id", log.value("id", Json(0))},
                                {"trade_no", log.value("trade_no", Json(""))},
                                {"order_amount", num(log, "order_amount")},
                                {"get_amount", num(log, "get_amount")},
                                {"created_at", num(log, "created_at")}});
    // Newest entries come first and equal times keep their stored order. Sorting has to precede
    // paging, or each page would only be a slice of the stored order.
    std::stable_sort(logs.begin(), logs.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    // No envelope in any dialect.
    return raw(pageOf(logs, c.params, 10));
}

// All checks come before the first write, so a refused transfer changes neither balance. The whole
// commission may be moved, but not more: with 500 in commission and 200 in balance, moving 300
// leaves 200 and 500.
HttpReply PanelApi::transfer(Call &c) {
    const auto amount = integer(c.params, "transfer_amount");
    if (!amount)
        return invalid("transfer_amount", "划转金额不能为空");
    if (*amount <= 0)
        return invalid("transfer_amount", "划转金额必须大于0");
    const int64_t commission = num(*c.user, "commission_balance");
    if (*amount > commission)
        return fail("推广佣金余额不足");
    (*c.user)["commission_balance"] = commission - *amount;
    (*c.user)["balance"] = num(*c.user, "balance") + *amount;
    return ok(true);
}

} // namespace kerravo::panel
