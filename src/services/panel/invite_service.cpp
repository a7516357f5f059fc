/*
 * Makes the panel's invite and commission calls and reads their answers. Each method of the
 * service awaits a PanelCall through options_.auth, checks the answer, and passes the useful part
 * to a static reader or to a common check for money actions. The outcome is a PanelResult: the
 * value, or a PanelRefusal with a reason where one was found. The readers differ in strictness:
 * one malformed code refuses the whole invite overview, while a commission record that is not an
 * object is skipped.
 */
#include "services/panel/invite_service.h"

#include "l10n/app_messages.h"

#include "services/auth/auth_service.h"
#include "services/panel/network_error.h"

#include <algorithm>

namespace kerravo {

// No member is required: an absent one leaves the field at its default.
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
    // The figures come as a list without names, so the order of these pointers is the format
    // itself. From [10, 500, 20, 15, 300] the rate is 15 and the available commission 300. A
    // shorter list leaves the remaining fields at their defaults, and entries after the fifth are
    // ignored.
    qint64 *fields[] = {&stats.pending, &stats.totalCommission, &stats.pendingCommission,
                        &stats.commissionRate, &stats.availableCommission};
    if (stat.is_array())
        for (std::size_t i = 0; i < 5 && i < stat.size(); ++i)
            *fields[i] = truncatedInt(stat[i]);
    return stats;
}

PanelResult<InviteOverview> InviteOverview::read(const json &data) {
    InviteOverview out;
    // Absent or null codes mean an empty list; any other value that is not a list is a refusal.
    if (const json *codes = member(data, "codes"); codes && !codes->is_null()) {
        if (!codes->is_array())
            return PanelRefusal{QStringLiteral("codes is not a list")};
        const std::size_t count = entriesToRead(*codes, panelListCap, QStringLiteral("[INVITE] 邀请码列表"));
        for (std::size_t i = 0; i < count; ++i) {
            const json &entry = (*codes)[i];
            // One bad entry discards the codes read so far. Entries past the count are not looked
            // at, so they cannot refuse the answer.
            if (!entry.is_object())
                return PanelRefusal{QStringLiteral("a code is not an object")};
            out.codes << InviteCode::fromJson(entry);
        }
    }
    // A "stat" that is absent or not a list is passed over, and the figures keep their defaults.
    if (const json *stat = member(data, "stat"); stat && stat->is_array()) {
        // The types are checked before InviteStats::fromJson() converts them: null is let through,
        // but a string such as "12" refuses the overview.
        for (std::size_t i = 0; i < 5 && i < stat->size(); ++i) {
            const json &v = (*stat)[i];
            if (!v.is_null() && !v.is_number())
                return PanelRefusal{QStringLiteral("a figure is not a number")};
        }
        out.stats = InviteStats::fromJson(*stat);
    }
    return out;
}

// Empty means there was no "data" list, which the caller reports as a refusal; an empty list is a
// valid page without records.
std::optional<CommissionPage> CommissionPage::read(const json &answer, std::size_t limit) {
    const json *data = member(answer, "data");
    if (!data || !data->is_array())
        return std::nullopt;
    CommissionPage out;
    const std::size_t count = entriesToRead(*data, limit, QStringLiteral("[INVITE] 佣金记录"));
    // Skipped entries do not lower the total, so a page may hold fewer records than the panel
    // counted.
    for (std::size_t i = 0; i < count; ++i)
        if ((*data)[i].is_object())
            out.records << CommissionRecord::fromJson((*data)[i]);
    if (const json *total = member(answer, "total"); total && total->is_number())
        out.total = truncatedInt(*total);
    return out;
}

// No value means an entry had an id or method of the wrong type, such as {"id": 3}; input that is
// not a list gives an empty list instead. For objects the first non-null member of id, method and
// key is used: ["bank", {"id": null, "method": "card"}, {"key": "cash"}] gives bank, card and
// cash.
std::optional<QStringList> withdrawMethodIds(const json &list) {
    QStringList ids;
    if (!list.is_array())
        return ids;
    for (const json &entry : list) {
        if (entry.is_string()) {
            ids << jsonText(entry);
            continue;
        }
        // Numbers, nulls and nested lists are dropped without failing the rest.
        if (!entry.is_object())
            continue;
        const json *id = member(entry, "id");
        if (id && !id->is_null()) {
            if (!id->is_string())
                return std::nullopt;
            ids << jsonText(*id);
            continue;
        }
        const json *method = member(entry, "method");
        if (method && !method->is_null()) {
            if (!method->is_string())
                return std::nullopt;
            ids << jsonText(*method);
            continue;
        }
        const json *key = member(entry, "key");
        // An object with none of the three members still adds an empty string. Unlike id and
        // method, key is not checked for its type.
        ids << (key && !key->is_null() ? jsonText(*key) : QString());
    }
    return ids;
}

CommissionConfig CommissionConfig::fromJson(const json &config) {
    CommissionConfig out;
    out.keys = keysOf(config);
    // An absent or empty list leaves withdrawMethods at its default. methodsUnreadable is set only
    // when a list was given but could not be read, so the two cases stay distinct.
    if (const json *listed = member(config, "withdraw_methods");
        listed && listed->is_array() && !listed->empty()) {
        if (const std::optional<QStringList> ids = withdrawMethodIds(*listed))
            out.withdrawMethods = *ids;
        else
            out.methodsUnreadable = true;
    }
    // The first name with a non-null value wins; a null under the first name falls through to the
    // second.
    for (const char *key : {"commission_withdraw_limit", "withdraw_limit"}) {
        const json *v = member(config, key);
        if (!v || v->is_null())
            continue;
        // A number gets two decimals, so 100 becomes "100.00"; a text is only trimmed, so " 100 "
        // becomes "100".
        out.withdrawLimit =
            v->is_number() ? QString::number(v->get<double>(), 'f', 2) : jsonText(*v).trimmed();
        break;
    }
    return out;
}

// Every call dereferences options_.auth, so it must be set.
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
    // isOk() only says that the validator accepted the status, which may also be 204, for example;
    // hence the separate test for 200.
    if (!result.isOk() || result.response().status != 200)
        return nullptr;
    return objectBody(result.response());
}

// The reason depends on how far the call got: a transport error is described from the HttpError,
// an answer that is not a 200 with an object falls back to the "abnormal" text, and a refusal by
// the panel falls back to failureText.
PanelResult<QString> moneyResult(const HttpResult &result, const QString &successText,
                                 const QString &failureText) {
    if (!result.isOk())
        return PanelRefusal{describeHttpClientError(result.error())};
    const HttpResponse &response = result.response();
    const json *body = response.status == 200 ? objectBody(response) : nullptr;
    if (!body)
        return PanelRefusal{messageOr(response.data, appMessages().serverAnswerAbnormal())};
    const json *data = member(*body, "data");
    // A null or false "data" refuses even beside a success status. Otherwise either sign is
    // enough: {"data": true} passes without a status, and a success status passes without "data".
    // An answer with neither is a refusal.
    const bool refused = data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
    if (!refused && (statusIsSuccess(*body) || data))
        return messageOr(*body, successText);
    return PanelRefusal{messageOr(*body, failureText)};
}

} // namespace

QCoro::Task<PanelResult<InviteOverview>> InviteService::fetchInviteCodes() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/invite/fetch", false));
    const json *body = answerObject(result);
    // A refused or failed read carries the panel's reason, if it gave one:
    // the page says it failed, never that there are no codes.
    if (!body)
        co_return refusalOf(result);
    const json *data = member(*body, "data");
    // A null "data" is handed on to the reader; a missing one, or one of another type, is refused
    // without a reason.
    if (!data || !(data->is_object() || data->is_null()))
        co_return PanelRefusal{};
    co_return InviteOverview::read(*data);
}

QCoro::Task<PanelResult<CommissionPage>> InviteService::fetchCommissionDetails(int current, int pageSize) {
    PanelCall call = getCall("/api/v1/user/invite/details", false);
    call.query = {{QStringLiteral("current"), QString::number(current)},
                  {QStringLiteral("pageSize"), QString::number(pageSize)}};
    const HttpResult result = co_await options_.auth->send(std::move(call));
    const json *body = answerObject(result);
    if (!body || !hasKey(*body, "data"))
        co_return PanelRefusal{};
    // Every dialect's panel answers this call without the envelope
    // ({"data": [records], "total"}); an enveloped answer holds that object
    // in its "data".
    if (hasKey(*body, "status") && !statusIsSuccess(*body))
        co_return PanelRefusal{messageOr(*body, QString())};
    // Indexing a const JSON object needs the key to exist, which the hasKey() test above ensures.
    const json &data = (*body)["data"];
    // The reader needs the object that holds both the list and its total: the inner one when
    // "data" is an object, else the body. The limit is at least 1, because a negative pageSize
    // cast to std::size_t would become a huge number; the request itself carries pageSize
    // unchanged.
    std::optional<CommissionPage> page =
        CommissionPage::read(data.is_object() ? data : *body, std::size_t(std::max(1, pageSize)));
    if (!page)
        co_return PanelRefusal{};
    co_return std::move(*page);
}

QCoro::Task<PanelResult<>> InviteService::generateInviteCode() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/invite/save", true));
    const json *body = answerObject(result);
    if (!body)
        co_return PanelRefusal{};
    const json *data = member(*body, "data");
    // For xboard a success status and a "data" member of any value suffice. For the other types
    // the status is not consulted, and "data" must be the boolean true.
    const bool made = options_.auth->client().panelType() == PanelType::xboard
                          ? statusIsSuccess(*body) && hasKey(*body, "data")
                          : data && data->is_boolean() && data->get<bool>();
    if (!made)
        co_return PanelRefusal{messageOr(*body, QString())};
    co_return PanelDone{};
}

QCoro::Task<PanelResult<QString>> InviteService::transferCommission(qint64 amountCents) {
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/transfer");
    // The amount goes out in cents as given: 12.50 is sent as 1250.
    call.body = ordered_json{{"transfer_amount", amountCents}};
    call.dialectOptions = false;
    call.jsonBody = true;
    const HttpResult result = co_await options_.auth->send(std::move(call));
    co_return moneyResult(result, appMessages().commissionTransferSucceeded(),
                          appMessages().commissionTransferFailed());
}

// The texts are taken by value so that the coroutine owns them; a reference could dangle if the
// caller's string were gone when the coroutine resumes.
QCoro::Task<PanelResult<QString>> InviteService::withdrawCommission(QString account, qint64 amountCents,
                                                                    QString method) {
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

QCoro::Task<PanelResult<CommissionConfig>> InviteService::fetchUserCommConfig() {
    const HttpResult result = co_await options_.auth->send(getCall("/api/v1/user/comm/config", true));
    if (!result.isOk() || result.response().status != 200 || !result.response().hasBody())
        co_return refusalOf(result);
    const json parsed = parseApiResponse(result.response());
    // Two readings are tried: the answer as parseApiResponse() presents it, then the raw body. The
    // second needs only an object in "data" and does not look at the status.
    if (parsed.value("success", false) && parsed.contains("data") && parsed["data"].is_object())
        co_return CommissionConfig::fromJson(parsed["data"]);
    const json *body = objectBody(result.response());
    if (const json *data = body ? member(*body, "data") : nullptr; data && data->is_object())
        co_return CommissionConfig::fromJson(*data);
    // The body may be null here, when the answer was not a JSON object; the reason is then empty.
    co_return PanelRefusal{body ? messageOr(*body, QString()) : QString()};
}

} // namespace kerravo
