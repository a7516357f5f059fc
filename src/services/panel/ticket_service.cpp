#include "services/panel/ticket_service.h"
#include "runtime/log.h"

#include <algorithm>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}

qint64 intOf(const json &object, const char *key) {
    const json *v = member(object, key);
    return v && v->is_number_integer() ? v->get<qint64>() : 0;
}

// A false or null "data" says the panel did not take it.
bool dataSaysNo(const json &body) {
    const json *data = member(body, "data");
    return data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
}
} // namespace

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
            if (const json *me = member(m, "is_me"))
                message.isMe =
                    me->is_boolean() ? me->get<bool>() : (me->is_number_integer() && me->get<qint64>() == 1);
            t.messages << message;
        }
    return t;
}

bool compareTicketsByUpdatedDesc(const Ticket &a, const Ticket &b) {
    return a.updatedAt > b.updatedAt;
}

struct TicketService::State {
    PanelServiceEnv env;
    std::unique_ptr<PanelClient> client;

    // The status-200 object answer, or nothing (logged under `failureLine`).
    // A refusal's own "message" goes to `refusal` when given.
    static QCoro::Task<std::optional<json>> call(std::shared_ptr<State> d, PanelCall call, QString firstLine,
                                                 QString failureLine, QString *refusal = nullptr);
};

TicketService::TicketService(PanelServiceEnv env) : d_(std::make_shared<State>()) {
    d_->env = std::move(env);
    d_->client = std::make_unique<PanelClient>(d_->env.clientOptions());
}

TicketService::~TicketService() = default;

QCoro::Task<std::optional<json>> TicketService::State::call(std::shared_ptr<State> d, PanelCall call,
                                                            QString firstLine, QString failureLine,
                                                            QString *refusal) {
    std::optional<QString> token;
    if (d->env.token)
        token = co_await d->env.token();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[TICKET] 用户未登录"));
        co_return std::nullopt;
    }
    log(firstLine + call.path);
    call.extraHeaders = {{"Authorization", token->toUtf8()}};
    const HttpResult result = co_await d->client->send(std::move(call));
    if (!result.isOk()) {
        log(failureLine + result.error().toString());
        if (const auto &answer = result.error().response; refusal && answer && answer->data.is_object())
            *refusal = messageOr(answer->data, QString());
        co_return std::nullopt;
    }
    const HttpResponse &response = result.response();
    if (response.status != 200) {
        if (refusal && response.data.is_object())
            *refusal = messageOr(response.data, QString());
        co_return std::nullopt;
    }
    if (!response.data.is_object()) {
        log(failureLine + QStringLiteral("FormatException: 响应不是JSON对象"));
        co_return std::nullopt;
    }
    co_return response.data;
}

QCoro::Task<QList<Ticket>> TicketService::fetchTickets() {
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/ticket/fetch");
    const std::optional<json> body =
        co_await State::call(d_, std::move(call), QStringLiteral("[TICKET] 获取工单列表: "),
                             QStringLiteral("[TICKET] 获取工单列表失败: "));
    QList<Ticket> tickets;
    if (!body)
        co_return tickets;
    const json *entries = member(*body, "data");
    if (entries && entries->is_object())
        entries = member(*entries, "list");
    if (entries && entries->is_array()) {
        const std::size_t count = entriesToRead(*entries, panelListCap, QStringLiteral("[TICKET] 工单列表"));
        for (std::size_t i = 0; i < count; ++i)
            if ((*entries)[i].is_object())
                tickets << Ticket::fromJson((*entries)[i]);
    }
    std::stable_sort(tickets.begin(), tickets.end(), compareTicketsByUpdatedDesc);
    log(QStringLiteral("[TICKET] 获取工单成功，共 %1 条").arg(tickets.size()));
    co_return tickets;
}

QCoro::Task<std::optional<Ticket>> TicketService::fetchTicket(qint64 id) {
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/ticket/fetch");
    call.query = {{QStringLiteral("id"), QString::number(id)}};
    const std::optional<json> body =
        co_await State::call(d_, std::move(call), QStringLiteral("[TICKET] 获取工单详情: "),
                             QStringLiteral("[TICKET] 获取工单详情失败: "));
    const json *data = body ? member(*body, "data") : nullptr;
    if (!data || !data->is_object())
        co_return std::nullopt;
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
    QString refusal;
    const std::optional<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/save", std::move(body)), QStringLiteral("[TICKET] 创建工单: "),
        QStringLiteral("[TICKET] 创建工单失败: "), &refusal);
    if (!answer || dataSaysNo(*answer) || !(statusIsSuccess(*answer) || hasKey(*answer, "data"))) {
        if (answer)
            refusal = messageOr(*answer, QString());
        co_return PanelRefusal{refusal};
    }
    log(QStringLiteral("[TICKET] 创建工单成功"));
    co_return PanelDone{};
}

QCoro::Task<PanelResult<>> TicketService::reply(qint64 id, QString message) {
    ordered_json body = ordered_json::object();
    body["id"] = id;
    body["message"] = toStd(message);
    QString refusal;
    const std::optional<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/reply", std::move(body)), QStringLiteral("[TICKET] 回复工单: "),
        QStringLiteral("[TICKET] 回复工单失败: "), &refusal);
    if (!answer || dataSaysNo(*answer) || !(statusIsSuccess(*answer) || hasKey(*answer, "data"))) {
        if (answer)
            refusal = messageOr(*answer, QString());
        co_return PanelRefusal{refusal};
    }
    log(QStringLiteral("[TICKET] 回复工单成功"));
    co_return PanelDone{};
}

QCoro::Task<bool> TicketService::close(qint64 id) {
    ordered_json body = ordered_json::object();
    body["id"] = id;
    const std::optional<json> answer = co_await State::call(
        d_, postCall("/api/v1/user/ticket/close", std::move(body)), QStringLiteral("[TICKET] 关闭工单: "),
        QStringLiteral("[TICKET] 关闭工单失败: "));
    if (!answer)
        co_return false;
    const json *data = member(*answer, "data");
    if (!statusIsSuccess(*answer) && !(data && data->is_boolean() && data->get<bool>()))
        co_return false;
    log(QStringLiteral("[TICKET] 关闭工单成功"));
    co_return true;
}

} // namespace kerravo
