#include "services/panel/invite_service.h"

#include "l10n/app_messages.h"

#include "services/auth/auth_service.h"
#include "services/panel/network_error.h"

namespace kerravo {

InviteCode InviteCode::fromJson(const json &object) {
    InviteCode code;
    if (const json *c = member(object, "code"))
        code.code = jsonText(*c);
    if (const json *pv = member(object, "pv"))
        code.pv = truncatedInt(*pv);
    if (const json *status = member(object, "status"))
        code.status = status->is_boolean() ? status->get<bool>()
                                           : (status->is_number_integer() && status->get<qint64>() == 1);
    return code;
}

CommissionRecord CommissionRecord::fromJson(const json &object) {
    CommissionRecord record;
    if (const json *t = member(object, "trade_no"))
        record.tradeNo = jsonText(*t);
    if (const json *v = member(object, "order_amount"))
        record.orderAmount = truncatedInt(*v);
    if (const json *v = member(object, "get_amount"))
        record.getAmount = truncatedInt(*v);
    if (const json *v = member(object, "created_at"))
        record.createdAt = truncatedInt(*v);
    return record;
}

InviteStats InviteStats::fromJson(const json &stat) {
    InviteStats stats;
    qint64 *fields[] = {&stats.pending, &stats.totalCommission, &stats.pendingCommission,
                        &stats.commissionRate, &stats.availableCommission};
    if (stat.is_array())
        for (std::size_t i = 0; i < 5 && i < stat.size(); ++i)
            *fields[i] = truncatedInt(stat[i]);
    return stats;
}

InviteService::InviteService(Options options) : options_(std::move(options)) {}

namespace {

PanelCall getCall(const char *path, bool dialectOptions) {
    PanelCall call;
    call.path = QString::fromLatin1(path);
    call.dialectOptions = dialectOptions;
    return call;
}

// A status-200 answer whose body is a JSON object.
const json *answerObject(const HttpResult &result) {
    if (!result.isOk() || result.response().status != 200)
        return nullptr;
    return objectBody(result.response());
}

json moneyResult(const HttpResult &result, const QString &successText, const QString &failureText) {
    if (!result.isOk())
        return panelFailure(result.error());
    const HttpResponse &response = result.response();
    const json *body = response.status == 200 ? objectBody(response) : nullptr;
    if (!body)
        return {{"success", false},
                {"error", toStd(messageOr(response.data, appMessages().serverAnswerAbnormal()))}};
    const json *data = member(*body, "data");
    const bool refused = data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
    if (!refused && (statusIsSuccess(*body) || data))
        return {{"success", true}, {"message", toStd(messageOr(*body, successText))}};
    return {{"success", false}, {"error", toStd(messageOr(*body, failureText))}};
}

} // namespace

QCoro::Task<std::optional<json>> InviteService::fetchInviteCodes() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/invite/fetch", false));
    const json *body = answerObject(result);
    const json *data = body ? member(*body, "data") : nullptr;
    if (!data || !(data->is_object() || data->is_null()))
        co_return std::nullopt;
    co_return *data;
}

QCoro::Task<std::optional<json>> InviteService::fetchCommissionDetails(int current, int pageSize) {
    PanelCall call = getCall("/api/v1/user/invite/details", false);
    call.query = {{QStringLiteral("current"), QString::number(current)},
                  {QStringLiteral("pageSize"), QString::number(pageSize)}};
    const HttpResult result = co_await options_.auth->send(std::move(call));
    const json *body = answerObject(result);
    if (!body || !hasKey(*body, "data"))
        co_return std::nullopt;
    // Every dialect's panel answers this call without the envelope
    // ({"data": [records], "total"}); an enveloped answer holds that object
    // in its "data".
    if (hasKey(*body, "status") && !statusIsSuccess(*body))
        co_return std::nullopt;
    const json &data = (*body)["data"];
    if (data.is_object())
        co_return data;
    if (data.is_array())
        co_return *body;
    co_return std::nullopt;
}

QCoro::Task<bool> InviteService::generateInviteCode() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/invite/save", true));
    const json *body = answerObject(result);
    if (!body)
        co_return false;
    if (options_.auth->client().panelType() == PanelType::xboard)
        co_return statusIsSuccess(*body) && hasKey(*body, "data");
    const json *data = member(*body, "data");
    co_return data && data->is_boolean() && data->get<bool>();
}

QCoro::Task<json> InviteService::transferCommission(qint64 amountCents) {
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/transfer");
    call.body = ordered_json{{"transfer_amount", amountCents}};
    call.dialectOptions = false;
    call.jsonBody = true;
    const HttpResult result = co_await options_.auth->send(std::move(call));
    co_return moneyResult(result, appMessages().commissionTransferSucceeded(),
                          appMessages().commissionTransferFailed());
}

QCoro::Task<json> InviteService::withdrawCommission(QString account, qint64 amountCents, QString method) {
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/ticket/withdraw");
    call.body = ordered_json{{"withdraw_amount", amountCents},
                             {"withdraw_account", toStd(account)},
                             {"withdraw_method", toStd(method)}};
    call.dialectOptions = false;
    call.jsonBody = true;
    const HttpResult result = co_await options_.auth->send(std::move(call));
    co_return moneyResult(result, appMessages().withdrawSuccess(), appMessages().withdrawRequestFailed());
}

QCoro::Task<json> InviteService::fetchUserCommConfig() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/comm/config", true));
    if (!result.isOk() || result.response().status != 200 || !result.response().hasBody())
        co_return json::object();
    const json parsed = parseApiResponse(result.response());
    if (parsed.value("success", false) && parsed.contains("data") && parsed["data"].is_object())
        co_return parsed["data"];
    const json *body = objectBody(result.response());
    if (const json *data = body ? member(*body, "data") : nullptr; data && data->is_object())
        co_return *data;
    co_return json::object();
}

} // namespace kerravo
