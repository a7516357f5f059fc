// Support tickets, and the commission withdrawal, which the panels file as
// a ticket.

#include "panel_api.h"

#include <algorithm>

namespace kerravo::panel {

namespace {

// An open ticket waiting for support, with the user's first message.
Json openTicket(int64_t id, int64_t uid, const std::string &subject, int64_t level,
                const std::string &message) {
    // Status 0 marks the ticket as open, which is what ticketSave and ticketReply test for, and
    // ticketClose turns it into 1. The first message has id 1, so that ticketReply can number the
    // next one from the length of the list.
    return Json{{"id", id},
                {"user_id", uid},
                {"subject", subject},
                {"level", level},
                {"status", 0},
                {"reply_status", 1},
                {"created_at", now()},
                {"updated_at", now()},
                {"message", Json::array({Json{{"id", 1},
                                              {"user_id", uid},
                                              {"message", message},
                                              {"created_at", now()},
                                              {"updated_at", now()}}})}};
}

} // namespace

// With an "id" parameter the reply is that one ticket with its messages; without it, the user's
// tickets as a list, newest first and without the message texts.
HttpReply PanelApi::ticketFetch(Call &c) {
    const int64_t uid = num(*c.user, "id");
    if (c.params.contains("id")) {
        auto id = integer(c.params, "id");
        // An id that is no whole number, an unknown id and another user's ticket all end in the
        // same "not found" reply, so the caller can't tell them apart.
        Json *ticket = id ? findById("tickets", *id) : nullptr;
        if (!ticket || num(*ticket, "user_id") != uid)
            return fail("工单不存在");
        // Works on copies: "ticket_id" and "is_me" are worked out for this reply and must not end
        // up in the stored ticket.
        Json out = *ticket;
        Json messages = Json::array();
        for (const Json &m : ticket->value("message", Json::array())) {
            if (!m.is_object())
                continue;
            Json e = m;
            e["ticket_id"] = num(*ticket, "id");
            e["is_me"] = num(m, "user_id") == uid;
            messages.push_back(e);
        }
        out["message"] = messages;
        return ok(out);
    }
    std::vector<Json> list;
    for (const Json &t : collection("tickets"))
        if (t.is_object() && num(t, "user_id") == uid) {
            // XBoard keeps the key in its list, empty.
            Json entry = without(t, {"message"});
            if (dialect_ == Dialect::XBoard)
                entry["message"] = nullptr;
            list.push_back(std::move(entry));
        }
    // Timestamps are whole seconds, so two tickets can tie; the stable sort then keeps them in
    // stored order.
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    return ok(Json(list));
}

// The parameters are checked in a fixed order (subject, level, message) and the first bad one
// decides the reply. Nothing is stored until all checks have passed.
HttpReply PanelApi::ticketSave(Call &c) {
    const auto subject = filled(c.params, "subject");
    if (!subject)
        return invalid("subject", "工单主题不能为空");
    const auto level = integer(c.params, "level");
    if (!level)
        return invalid("level", "工单级别不能为空");
    if (*level < 0 || *level > 2)
        return invalid("level", "工单级别格式不正确");
    const auto message = filled(c.params, "message");
    if (!message)
        return invalid("message", "消息不能为空");
    const int64_t uid = num(*c.user, "id");
    // One open ticket per user: a single one with status 0 blocks a new one. num() falls back to
    // 0, so a stored ticket without a status counts as open too.
    for (const Json &t : collection("tickets"))
        if (t.is_object() && num(t, "user_id") == uid && num(t, "status") == 0)
            return fail("存在未关闭的工单");
    const int64_t id = nextId("tickets");
    collection("tickets").push_back(openTicket(id, uid, *subject, *level, *message));
    return ok(true);
}

HttpReply PanelApi::ticketReply(Call &c) {
    const auto id = integer(c.params, "id");
    if (!id)
        return invalid("id", "工单ID不能为空");
    const auto message = filled(c.params, "message");
    if (!message)
        return invalid("message", "消息不能为空");
    Json *ticket = findById("tickets", *id);
    const int64_t uid = num(*c.user, "id");
    // The null test must come first, since the owner is read through the pointer.
    if (!ticket || num(*ticket, "user_id") != uid)
        return fail("工单不存在");
    if (num(*ticket, "status") != 0)
        return fail("工单已关闭，无法回复");
    // operator[] adds a null "message" when the key is missing; that, or a value of another type,
    // becomes an empty list before anything is appended.
    Json &messages = (*ticket)["message"];
    if (!messages.is_array())
        messages = Json::array();
    // V2Board lets a user reply again only after support answered.
    if (dialect_ != Dialect::XBoard && !messages.empty() && messages.back().is_object() &&
        num(messages.back(), "user_id") == uid)
        return fail("请等待技术支持回复");
    // Messages are only ever appended, so length plus one is the next free id: with two messages
    // stored, the new one gets 3.
    messages.push_back(Json{{"id", static_cast<int64_t>(messages.size()) + 1},
                            {"user_id", uid},
                            {"message", *message},
                            {"created_at", now()},
                            {"updated_at", now()}});
    (*ticket)["updated_at"] = now();
    (*ticket)["reply_status"] = 1;
    return ok(true);
}

// Closing a ticket that is already closed succeeds as well and just moves "updated_at".
HttpReply PanelApi::ticketClose(Call &c) {
    const auto id = integer(c.params, "id");
    if (!id)
        return invalid("id", "工单ID不能为空");
    Json *ticket = findById("tickets", *id);
    if (!ticket || num(*ticket, "user_id") != num(*c.user, "id"))
        return fail("工单不存在");
    (*ticket)["status"] = 1;
    (*ticket)["updated_at"] = now();
    return ok(true);
}

// Files a ticket and leaves "commission_balance" as it is. The ticket is an open one like those of
// ticketSave, so the user can't save another until it is closed.
HttpReply PanelApi::ticketWithdraw(Call &c) {
    if (truthy(state_, "withdraw_close"))
        return fail("用户提现功能已关闭");
    const auto method = filled(c.params, "withdraw_method");
    if (!method)
        return invalid("withdraw_method", "提现方式不能为空");
    const auto account = filled(c.params, "withdraw_account");
    if (!account)
        return invalid("withdraw_account", "提现账号不能为空");
    // The default methods here must match those userCommConfig sends, or a client would offer a
    // method that this check turns down.
    bool known = false;
    for (const Json &m : state_.value("withdraw_methods", Json::array({"支付宝", "USDT"})))
        known = known || (m.is_string() && m.get<std::string>() == *method);
    if (!known)
        return fail("提现方式不支持");
    const int64_t balance = num(*c.user, "commission_balance");
    // "withdraw_limit" is in yuan, the balance in hundredths. The default of 100 gives 10000, so a
    // balance of 9999 is refused and 10000 passes; the error text divides by 100 again to show
    // yuan.
    const int64_t limit = num(state_, "withdraw_limit", 100) * 100;
    if (balance < limit)
        return fail("当前系统要求的提现门槛佣金需为：" + std::to_string(limit / 100) + "元");
    // The amount is optional: one that integer() can't read counts as not sent. One that is read
    // must lie between 1 and the balance, in hundredths of a yuan.
    if (auto amount = integer(c.params, "withdraw_amount"); amount && (*amount <= 0 || *amount > balance))
        return fail("推广佣金余额不足");
    const int64_t uid = num(*c.user, "id");
    // The amount line below is built from whole numbers: 1205 gives 12, a dot, a padding "0" since
    // 5 is under 10, and 5, so "12.05".
    std::string message = "提现方式：" + *method + "\r\n提现账号：" + *account + "\r\n";
    // The amount the user asked for, when the client sent one, for whoever pays it out.
    if (auto amount = integer(c.params, "withdraw_amount"))
        message += "提现金额：" + std::to_string(*amount / 100) + "." + (*amount % 100 < 10 ? "0" : "") +
                   std::to_string(*amount % 100) + "\r\n";
    // Level 2 is the highest that ticketSave accepts.
    collection("tickets").push_back(
        openTicket(nextId("tickets"), uid, "[提现申请] 本工单由系统发出", 2, message));
    return ok(true);
}

} // namespace kerravo::panel
