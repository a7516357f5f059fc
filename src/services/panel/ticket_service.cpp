/*
 * Sends the ticket requests to the panel and turns its answers into tickets, a plain success or a
 * refusal. All five operations go through one shared call, which fetches the token, sends the
 * request and lets through only a status-200 JSON object; each operation then judges the body by
 * its own rule. The shared call holds the state by value, and the operations use only locals after
 * awaiting it, so a service destroyed in the meantime does not pull the client away from a running
 * request.
 */
#include "services/panel/ticket_service.h"
#include "runtime/log.h"

#include <algorithm>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}

// Reads whole JSON numbers only: a missing key, the text "3" and the float 3.0 all give 0.
qint64 intOf(const json &object, const char *key) {
    const json *v = member(object, key);
    return v && v->is_number_integer() ? v->get<qint64>() : 0;
}

// A false or null "data" says the panel did not take it.
bool dataSaysNo(const json &body) {
    const json *data = member(body, "data");
    // A missing "data" is not a no, so {"status":"success"} passes here while {"data":null} does
    // not.
    return data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
}
} // namespace

// Never fails: a field that is missing or of another type keeps its default, and a message entry
// that is no object is left out. A "message" that is not an array leaves the ticket without
// messages.
Ticket Ticket::fromJson(const json &object) {
    Ticket t;
    t.id = intOf(object, "id");
    t.level = intOf(object, "level");
    t.status = intOf(object, "status");
    t.createdAt = intOf(object, "created_at");
    t.updatedAt = intOf(object, "updated_at");
    if (const json *s = member(object, "subject"); s && s->is_string())
        t.subject = jsonText(*s);
    if (const json *messages = member(object, "message"); messages && messages->is_array())
        for (const json &m : *messages) {
            if (!m.is_object())
                continue;
            TicketMessage message;
            if (const json *text = member(m, "message"); text && text->is_string())
                message.message = jsonText(*text);
            message.createdAt = intOf(m, "created_at");
            // Both forms of the flag are read: true or the integer 1 means the user's own message,
            // anything else does not.
            if (const json *me = member(m, "is_me"))
                message.isMe =
                    me->is_boolean() ? me->get<bool>() : (me->is_number_integer() && me->get<qint64>() == 1);
            t.messages << message;
        }
    return t;
}

// The strict comparison is what the sort needs: equal times must compare false in both directions.
// A ticket whose time could not be read has 0 and so sorts behind those with a positive time.
bool compareTicketsByUpdatedDesc(const Ticket &a, const Ticket &b) {
    return a.updatedAt > b.updatedAt;
}

struct TicketService::State {
    PanelServiceEnv env;
    std::unique_ptr<PanelClient> client;

    // The status-200 object answer, or the refusal (logged under
    // `failureLine`) with the panel's own "message" when it gave one.
    static QCoro::Task<PanelResult<json>> call(std::shared_ptr<State> d, PanelCall call, QString firstLine,
                                               QString failureLine);
};

TicketService::TicketService(PanelServiceEnv env) : d_(std::make_shared<State>()) {
    d_->env = std::move(env);
    // The environment must be stored first, since the client's options are made from the stored
    // one.
    d_->client = std::make_unique<PanelClient>(d_->env.clientOptions());
}

TicketService::~TicketService() = default;

// The common path of every ticket request. It is static and owns `d` and `call` by value, because
// both are still needed after the token and the send have been awaited.
QCoro::Task<PanelResult<json>> TicketService::State::call(std::shared_ptr<State> d, PanelCall call,
                                                          QString firstLine, QString failureLine) {
    std::optional<QString> token;
    if (d->env.token)
        token = co_await d->env.token();
    // No token source, no token and an empty token are treated alike: nothing is sent, and the
    // refusal carries no reason.
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[TICKET] 用户未登录"));
        co_return PanelRefusal{};
    }
    // Logged before the send, which moves `call` away along with its path.
    log(firstLine + call.path);
    call.extraHeaders = {{"Authorization", token->toUtf8()}};
    const HttpResult result = co_await d->client->send(std::move(call));
    if (!result.isOk()) {
        log(failureLine + result.error().toString());
        co_return refusalOf(result);
    }
    const HttpResponse &response = result.response();
    // A transport success can still carry another status; the refusal is then made from the whole
    // result, so that the panel's message can be taken from the body.
    if (response.status != 200) {
        log(failureLine + QStringLiteral("HTTP ") + QString::number(response.status));
        co_return refusalOf(result);
    }
    if (!response.data.is_object()) {
        log(failureLine + QStringLiteral("FormatException: 响应不是JSON对象"));
        co_return PanelRefusal{};
    }
    co_return response.data;
}

namespace {
// An answer that says the panel would not: its "status" not "success".
bool refuses(const json &body) {
    // A body without a "status" is not a refusal, so {"data":[]} still goes on to have its list
    // read.
    return hasKey(body, "status") && !statusIsSuccess(body);
}
} // namespace

QCoro::Task<PanelResult<QList<Ticket>>> TicketService::fetchTickets() {
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/ticket/fetch");
    const PanelResult<json> body =
        co_await State::call(d_, std::move(call), QStringLiteral("[TICKET] 获取工单列表: "),
                             QStringLiteral("[TICKET] 获取工单列表失败: "));
    if (!body)
        co_return PanelRefusal{body.error()};
    if (refuses(*body))
        co_return PanelRefusal{messageOr(*body, QString())};
    // The list is taken either from "data" itself or, when that is an object, from its "list":
    // {"data":[...]} and {"data":{"list":[...]}} read the same.
    const json *entries = member(*body, "data");
    if (entries && entries->is_object())
        entries = member(*entries, "list");
    // A list of another shape is no list, not an empty one.
    if (!entries || !entries->is_array()) {
        log(QStringLiteral("[TICKET] 获取工单列表失败: FormatException: 工单列表不是列表"));
        co_return PanelRefusal{};
    }
    QList<Ticket> tickets;
    // Bounds how many entries are read. Entries that are no objects are skipped within that count,
    // so fewer tickets may come out.
    const std::size_t count = entriesToRead(*entries, panelListCap, QStringLiteral("[TICKET] 工单列表"));
    for (std::size_t i = 0; i < count; ++i)
        if ((*entries)[i].is_object())
            tickets << Ticket::fromJson((*entries)[i]);
    // Stable, so that tickets with the same time keep the panel's order.
    std::stable_sort(tickets.begin(), tickets.end(), compareTicketsByUpdatedDesc);
    log(QStringLiteral("[TICKET] 获取工单成功，共 %1 条").arg(tickets.size()));
    co_return tickets;
}

// Uses the same path as the list, with the id in the query deciding which is meant. An answer
// whose "data" is not an object, such as a list, is therefore refused rather than read as an empty
// ticket.
QCoro::Task<PanelResult<Ticket>> TicketService::fetchTicket(qint64 id) {
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/ticket/fetch");
    call.query = {{QStringLiteral("id"), QString::number(id)}};
    const PanelResult<json> body =
        co_await State::call(d_, std::move(call), QStringLiteral("[TICKET] 获取工单详情: "),
                             QStringLiteral("[TICKET] 获取工单详情失败: "));
    if (!body)
        co_return PanelRefusal{body.error()};
    const json *data = member(*body, "data");
    if (refuses(*body) || !data || !data->is_object())
        co_return PanelRefusal{messageOr(*body, QString())};
    co_return Ticket::fromJson(*data);
}

namespace {
PanelCall postCall(const char *path, ordered_json body) {
    PanelCall call;
    call.method = "POST";
    call.path = QString::fromLatin1(path);
    call.body = std::move(body);
    return call;
}
} // namespace

QCoro::Task<PanelResult<>> TicketService::create(QString subject, int level, QString message) {
    ordered_json body = ordered_json::object();
    body["subject"] = toStd(subject);
    body["level"] = level;
    body["message"] = toStd(message);
    const PanelResult<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/save", std::move(body)), QStringLiteral("[TICKET] 创建工单: "),
        QStringLiteral("[TICKET] 创建工单失败: "));
    if (!answer)
        co_return PanelRefusal{answer.error()};
    // Taken when "data" is neither false nor null and there is either a success status or some
    // "data". So {"data":true} and {"status":"success"} pass, while
    // {"status":"success","data":null} and {"message":"x"} are refused.
    if (dataSaysNo(*answer) || !(statusIsSuccess(*answer) || hasKey(*answer, "data")))
        co_return PanelRefusal{messageOr(*answer, QString())};
    log(QStringLiteral("[TICKET] 创建工单成功"));
    co_return PanelDone{};
}

QCoro::Task<PanelResult<>> TicketService::reply(qint64 id, QString message) {
    ordered_json body = ordered_json::object();
    body["id"] = id;
    body["message"] = toStd(message);
    const PanelResult<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/reply", std::move(body)), QStringLiteral("[TICKET] 回复工单: "),
        QStringLiteral("[TICKET] 回复工单失败: "));
    if (!answer)
        co_return PanelRefusal{answer.error()};
    // The same rule as for a new ticket; the refusal has an empty reason when the answer holds no
    // message.
    if (dataSaysNo(*answer) || !(statusIsSuccess(*answer) || hasKey(*answer, "data")))
        co_return PanelRefusal{messageOr(*answer, QString())};
    log(QStringLiteral("[TICKET] 回复工单成功"));
    co_return PanelDone{};
}

QCoro::Task<PanelResult<>> TicketService::close(qint64 id) {
    ordered_json body = ordered_json::object();
    body["id"] = id;
    const PanelResult<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/close", std::move(body)), QStringLiteral("[TICKET] 关闭工单: "),
        QStringLiteral("[TICKET] 关闭工单失败: "));
    if (!answer)
        co_return PanelRefusal{answer.error()};
    const json *data = member(*answer, "data");
    // Unlike create and reply, a success status is enough here whatever "data" says. Without it
    // only a literal true counts: {"data":true} passes, {"data":1} is refused.
    if (!statusIsSuccess(*answer) && !(data && data->is_boolean() && data->get<bool>()))
        co_return PanelRefusal{messageOr(*answer, QString())};
    log(QStringLiteral("[TICKET] 关闭工单成功"));
    co_return PanelDone{};
}

} // namespace kerravo
