// Gift-card redemption.

#include "panel_api.h"

namespace kerravo::panel {

// Every refusal returns before the card is marked as used, so a failed attempt leaves both the
// card and the user unchanged. A new card type must keep that order. The parameter's name depends
// on the dialect, and the error for a missing code names the same field.
HttpReply PanelApi::giftCardRedeem(Call &c) {
    const char *field = dialect_ == Dialect::XBoard ? "code" : "giftcard";
    const auto code = filled(c.params, field);
    if (!code)
        return invalid(field, "兑换码不能为空");
    Json *card = nullptr;
    // The loop runs to the end, so of several cards with the same code the last one counts.
    for (Json &g : collection("gift_cards"))
        if (g.is_object() && text(g, "code") == *code)
            card = &g;
    if (!card)
        return fail("兑换码无效");
    if (truthy(*card, "used"))
        return fail("该兑换码已被使用");
    Json &user = *c.user;
    const int64_t type = num(*card, "type", 1);
    const int64_t value = num(*card, "value");
    switch (type) {
    case 1: // balance, in cents
        user["balance"] = num(user, "balance") + value;
        break;
    case 2: { // days added to the plan
        if (num(user, "plan_id") <= 0)
            return fail("该兑换码需要有效的订阅");
        // Days are added to whichever is later, the current expiry or now. A plan with 10 days
        // left and a 30-day card ends 40 days from now; one that has lapsed ends 30 days from now.
        const int64_t start = std::max(num(user, "expired_at"), now());
        user["expired_at"] = start + value * 86400;
        break;
    }
    case 3: // traffic, in GB
        user["transfer_enable"] = num(user, "transfer_enable") + value * bytesPerGb;
        break;
    case 4: // traffic reset
        user["u"] = 0;
        user["d"] = 0;
        break;
    default:
        return fail("兑换码无效");
    }
    (*card)["used"] = true;
    (*card)["user_id"] = num(user, "id");
    // XBoard describes the reward under a key that depends on the type, with traffic converted to
    // bytes as it was credited. The other dialects send type and value beside data, without the
    // usual envelope.
    if (dialect_ == Dialect::XBoard) {
        Json rewards = Json::object();
        if (type == 1)
            rewards["balance"] = value;
        else if (type == 2)
            rewards["expire_days"] = value;
        else if (type == 3)
            rewards["transfer_enable"] = value * bytesPerGb;
        else
            rewards["reset_package"] = true;
        return ok(Json{{"type", type},
                       {"value", value},
                       {"template_name", card->value("name", Json("礼品卡"))},
                       {"rewards", rewards}},
                  "兑换成功");
    }
    return raw(Json{{"data", true}, {"type", type}, {"value", value}});
}

} // namespace kerravo::panel
