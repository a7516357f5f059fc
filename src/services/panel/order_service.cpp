/*
 * Runs the order calls of a signed-in user: listing, detail, cancelling, coupon check, creation
 * and checkout. Each request passes through State::send, which waits for a silent re-login; most
 * then go through State::exchange, which logs the answer and turns failures into one PanelRefusal,
 * while createOrder and checkout judge their answers themselves because a failed exchange can
 * still mean success there. Creation ends in creationAnswer, which takes the trade number and
 * loads the full record with State::detail. The client is shared by all calls, and its error
 * interceptor drops a failing address and reports a rejected session.
 */
#include "services/panel/order_service.h"
#include "runtime/log.h"

#include "services/auth/auth_service.h"
#include "services/panel/network_error.h"

#include "l10n/app_messages.h"

#include <algorithm>
#include <cmath>

#include <functional>
#include <optional>

namespace kerravo {

namespace {

const QString tag = QStringLiteral("[ORDER_SERVICE]");

void log(const QString &text) {
    debugLine(tag + text);
}

PanelRefusal failure(const QString &text) {
    return PanelRefusal{text};
}

PanelRefusal failureOf(const HttpError &error) {
    return PanelRefusal{describeHttpClientError(error)};
}

// A coupon code is never logged.
QString bodyForLog(const ordered_json &body) {
    // Masks a copy, so the body that is sent keeps the real code. Only a top-level "coupon_code"
    // is covered: checkCoupon sends its code under "code" and does not log its body.
    ordered_json shown = body;
    if (shown.is_object() && shown.contains("coupon_code"))
        shown["coupon_code"] = "***";
    return fromStd(shown.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QString encodedKind(const PanelBody &body) {
    return body.kind == PanelBody::Kind::form ? QStringLiteral("String") : QStringLiteral("Map");
}

// Header names only: "Authorization" carries the session.
QString headerNames(const PanelRequestOptions &options) {
    QStringList names;
    for (const auto &[name, value] : options.headers)
        names << QString::fromLatin1(name);
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A false or null "data" says the panel did not do it.
bool dataSaysNo(const json &body) {
    // An absent "data" is not a no, so callers have to test for it themselves: {"data": false} and
    // {"data": null} give true, while {}, {"data": 0} and {"data": "x"} give false.
    const json *data = member(body, "data");
    return data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
}

QString wrongBodyText() {
    // not a catalogue text: the failure's own detail, classified for the user
    return describeHttpClientError(
        OtherError{QStringLiteral("FormatException"), QStringLiteral("FormatException: 响应不是JSON对象")});
}

} // namespace

// Reads one payment method leniently: an unreadable id becomes 0 and an unreadable name stays
// empty, so the entry is still listed.
PaymentMethod PaymentMethod::fromJson(const json &object) {
    PaymentMethod m;
    if (const json *id = member(object, "id"))
        m.id = panelWhole(*id).value_or(0);
    if (const json *name = member(object, "name"); name && name->is_string())
        m.name = jsonText(*name);
    // The fee may be a number or a numeric text such as "2.5". Text that is no number converts to
    // 0, and zero, negative or non-finite values leave both fee fields at their defaults.
    // feePercentText keeps the value as the panel wrote it, next to the parsed double.
    if (const json *p = member(object, "handling_fee_percent"); p && !p->is_null()) {
        double percent = 0;
        if (p->is_number())
            percent = p->get<double>();
        else if (p->is_string())
            percent = jsonText(*p).trimmed().toDouble();
        if (std::isfinite(percent) && percent > 0) {
            m.feePercent = percent;
            m.feePercentText = jsonText(*p);
        }
    }
    // A negative fixed fee is raised to 0 so that it cannot lower the price.
    if (const json *fixed = member(object, "handling_fee_fixed"))
        m.feeFixed = std::max<qint64>(0, panelWhole(*fixed).value_or(0));
    return m;
}

// Unreadable type and value become 0, and a negative value is raised to 0 so that a coupon cannot
// add to the price.
Coupon Coupon::fromJson(const json &object) {
    Coupon c;
    if (const json *name = member(object, "name"); name && !name->is_null())
        c.name = jsonText(*name);
    if (const json *type = member(object, "type"))
        c.type = panelWhole(*type).value_or(0);
    if (const json *value = member(object, "value"))
        c.value = std::max<qint64>(0, panelWhole(*value).value_or(0));
    return c;
}

// The coroutines here are static and take State as a shared_ptr by value: the reference then lives
// in the coroutine's own frame and outlasts the service if that is destroyed during a request.
struct OrderService::State {
    Options options;
    std::unique_ptr<PanelClient> client;

    static QCoro::Task<HttpResult> send(std::shared_ptr<State> d, PanelCall call);

    // The envelope the order calls share. A failed exchange is logged after
    // `failedLine` and answered as the panel failure; an answer is logged
    // (its summary after `responseLine`, or by `logAnswer`); an answer other
    // than a 200 with a body fails with the panel's message, else "服务器响应异常"
    // (naming the status when `nameStatus`); with `objectBody` a body that is
    // not a JSON object fails as a format error (logged after `failedLine`
    // when `logFormatFailure`).
    struct Exchange {
        QString failedLine;
        QString responseLine;
        std::function<void(const HttpResponse &)> logAnswer;
        bool nameStatus = false;
        bool objectBody = true;
        bool logFormatFailure = false;
    };
    struct Answer {
        std::optional<PanelRefusal> failure; // set: what the call answers
        // Holds the panel's answer whenever one came, even if failure is set because of its
        // status; it stays default after a failed exchange.
        HttpResponse response;
        json body; // the object body (with `objectBody`)
    };
    static QCoro::Task<Answer> exchange(std::shared_ptr<State> d, PanelCall call, Exchange how);
    // A panel list: the exchange, then the body's "data" as the entries (the
    // array itself, or the object's "list"). A body without "data" fails with
    // its message, else `missing` (logged after `missingLine`). The order
    // list also reads the object's "data" and refuses a member of another
    // shape (`orderListForm`); elsewhere that reads as no entries.
    struct Listing {
        QString missing;
        QString missingLine;
        bool orderListForm = false;
    };
    static QCoro::Task<PanelResult<json>> list(std::shared_ptr<State> d, PanelCall call, Exchange how,
                                               Listing listing);
    // Used by fetchOrderDetail, by creationAnswer after a successful save, and by createOrder when
    // an error answer names an order.
    static QCoro::Task<PanelResult<OrderRecord>> detail(std::shared_ptr<State> d, QString tradeNo);
    static QCoro::Task<PanelResult<OrderRecord>> creationAnswer(std::shared_ptr<State> d,
                                                                HttpResponse response, QString fallback,
                                                                QString successLine, QString failureLine);
    // An order of a kind the page does not configure (traffic reset,
    // deposit): saved, its answer logged by `logAnswer`, a refusal naming
    // the status, then `creationAnswer`.
    struct Creation {
        QString failedLine;
        std::function<void(const HttpResponse &)> logAnswer;
        QString fallback, successLine, failureLine;
    };
    static QCoro::Task<PanelResult<OrderRecord>> create(std::shared_ptr<State> d, ordered_json body,
                                                        Creation creation);
};

OrderService::OrderService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
    PanelClient::Options o =
        d_->options.env.clientOptions({Clock::Duration(30'000), Clock::Duration(0), Clock::Duration(30'000)});
    // Captured as a raw pointer by the token callback and by the interceptor, so a non-null
    // AuthService has to outlive this service and the requests still running. The callback looks
    // the token up when it is called, so it does not hold on to the one known at construction.
    AuthService *auth = d_->options.auth;
    o.authorization = [auth] { return auth ? auth->cachedToken() : std::nullopt; };
    // Has to be taken before o is moved into the client below. Without a getBaseUrl of its own the
    // interceptor uses the dynamic source.
    PanelAddressSource address = o.address.getBaseUrl ? o.address : PanelAddressSource::dynamic();
    d_->client = std::make_unique<PanelClient>(std::move(o));
    // Only adds side effects: the error is passed on unchanged, so the caller still gets its own
    // failure to report.
    d_->client->http().addErrorInterceptor([address, auth](HttpError error,
                                                           HttpRequest request) -> QCoro::Task<ErrorStep> {
        // The inner lambda captures nothing and receives everything as parameters, because a
        // coroutine copies its parameters into its frame while captures stay in the lambda object.
        // With captures, a suspended coroutine could read them after that object is gone.
        return [](auto address, auto auth, HttpError error, HttpRequest request) -> QCoro::Task<ErrorStep> {
            // These three kinds say that the address did not answer, so it is dropped. Other
            // kinds, among them an HTTP error status, leave it in place.
            if (error.kind == HttpErrorKind::connectionError ||
                error.kind == HttpErrorKind::connectionTimeout ||
                error.kind == HttpErrorKind::receiveTimeout) {
                log(QStringLiteral(" 网络错误，清除当前BaseUrl"));
                if (address.clearCurrentBaseUrl)
                    address.clearCurrentBaseUrl();
            }
            // A 401 from the login or register path is about the credentials just entered, not
            // about the stored session, so those two paths must not trigger onTokenInvalid.
            const QString path = request.logPath();
            if (error.response && error.response->status == 401 &&
                !path.contains(QLatin1String("/passport/auth/login")) &&
                !path.contains(QLatin1String("/passport/auth/register"))) {
                log(QStringLiteral(" 🔴 检测到 401（Token 失效）: ") + path);
                if (auth)
                    auth->onTokenInvalid();
            }
            co_return ErrorStep::pass(std::move(error));
        }(address, auth, std::move(error), std::move(request));
    });
    log(QStringLiteral(" 订单服务已初始化（直连模式）"));
}

OrderService::~OrderService() = default;

// The single way out for requests of this service. A call that went to the client directly would
// skip the wait below and could leave with a token that is being replaced.
QCoro::Task<HttpResult> OrderService::State::send(std::shared_ptr<State> d, PanelCall call) {
    // A silent re-login under way stores a new token: wait for it rather
    // than send the emptied one.
    if (AuthService *auth = d->options.auth; auth && auth->reloginInProgress())
        co_await auth->waitForRelogin();
    HttpResult result = co_await d->client->send(std::move(call));
    co_return result;
}

namespace {
// An answer other than a 200 with a body: the status is named, whatever the
// body says.
QString statusText(const HttpResponse &response) {
    return appMessages().serverAnswerStatus(QString::number(response.status));
}

// The "message" of a refusal's JSON object, when it names one.
std::optional<QString> refusalReason(const HttpResponse &response) {
    // Gives none for a 200, an empty body, a body that is no object, and a "message" that is
    // missing, not a text or empty. A 422 with {"message": "Invalid coupon"} gives "Invalid
    // coupon".
    if (response.status == 200 || !response.hasBody())
        return std::nullopt;
    const json *body = objectBody(response);
    const json *message = body ? member(*body, "message") : nullptr;
    if (!message || !message->is_string() || message->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(message->get<std::string>());
}
} // namespace

// Sends the call and sorts the outcome in order: transport failure, wrong status or empty body,
// wrong body type, usable answer. Callers have to test failure first; body is filled only on the
// last path and only with objectBody set.
QCoro::Task<OrderService::State::Answer> OrderService::State::exchange(std::shared_ptr<State> d,
                                                                       PanelCall call, Exchange how) {
    const HttpResult result = co_await send(d, std::move(call));
    Answer answer;
    if (!result.isOk()) {
        log(how.failedLine + result.error().toString());
        answer.failure = failureOf(result.error());
        co_return answer;
    }
    // Copied into the answer because result ends with this coroutine, while callers read the
    // response afterwards.
    answer.response = result.response();
    const HttpResponse &response = answer.response;
    if (how.logAnswer)
        how.logAnswer(response);
    else
        log(how.responseLine + bodySummary(response));
    if (response.status != 200 || !response.hasBody()) {
        // A refusal that gives its reason ("Invalid coupon") is shown in the
        // panel's words; only an answer without one is called abnormal.
        if (const std::optional<QString> reason = refusalReason(response))
            answer.failure = failure(*reason);
        else
            answer.failure =
                failure(how.nameStatus ? statusText(response) : appMessages().serverAnswerAbnormal());
        co_return answer;
    }
    if (how.objectBody) {
        // A 200 whose body is an array or a bare text ends here. Callers that cope with such
        // bodies themselves, as create does, switch objectBody off.
        const json *body = objectBody(response);
        if (!body) {
            if (how.logFormatFailure)
                log(how.failedLine + wrongBodyText());
            answer.failure = failure(wrongBodyText());
            co_return answer;
        }
        answer.body = *body;
    }
    co_return answer;
}

QCoro::Task<PanelResult<json>> OrderService::State::list(std::shared_ptr<State> d, PanelCall call,
                                                         Exchange how, Listing listing) {
    // Copied now because how is moved into the exchange on the next line, and the text is needed
    // again further down.
    const QString failedLine = how.failedLine;
    const Answer answer = co_await exchange(d, std::move(call), std::move(how));
    if (answer.failure)
        co_return *answer.failure;
    // Finds the entries in {"data": [...]}, in {"data": {"list": [...]}} and, for the order list,
    // in {"data": {"data": [...]}}. "list" is looked for first, and the inner "data" only when
    // "list" is absent.
    const json *data = member(answer.body, "data");
    if (!data) {
        const QString text = messageOr(answer.body, listing.missing);
        log(listing.missingLine + text);
        co_return failure(text);
    }
    const json *inner = data;
    if (data->is_object()) {
        inner = member(*data, "list");
        if (!inner && listing.orderListForm)
            inner = member(*data, "data");
    }
    if (inner && inner->is_array())
        co_return *inner;
    // Applies to the order list: {"data": {"list": 5}} is a format error, whereas a null member
    // counts as no entries. For the payment methods the same odd shape gives an empty list.
    if (listing.orderListForm && inner && data->is_object() && !inner->is_null()) {
        log(failedLine + wrongBodyText());
        co_return failure(wrongBodyText());
    }
    co_return json::array();
}

// Asks for the first page only, so a caller that wants more orders has to raise pageSize. A
// pageSize of 0 or less is sent as given, but reading is bounded with at least 1; without that, a
// negative value would turn into a huge unsigned bound.
QCoro::Task<PanelResult<OrderPage>> OrderService::fetchOrders(int pageSize) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 获取订单列表: current=1, pageSize=") + QString::number(pageSize));
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/order/fetch");
    call.query = {{QStringLiteral("current"), QStringLiteral("1")},
                  {QStringLiteral("pageSize"), QString::number(pageSize)}};
    call.dialectOptions = false;
    // not a catalogue text: the lines it logs
    State::Exchange how{.failedLine = QStringLiteral(" ❌ 获取订单列表异常: "),
                        .responseLine = QStringLiteral(" 订单列表响应: "),
                        .logFormatFailure = true};
    // not a catalogue text: the line it logs when the list is missing
    State::Listing listing{.missing = appMessages().orderListFailed(),
                           .missingLine = QStringLiteral(" ❌ 获取订单列表失败: "),
                           .orderListForm = true};
    const PanelResult<json> list =
        co_await State::list(d, std::move(call), std::move(how), std::move(listing));
    if (!list)
        co_return PanelRefusal{list.error()};
    // Counts what the panel sent, before the cut to the page size, so the logged number can be
    // larger than the number of orders returned.
    const auto count = static_cast<qint64>(list->size());
    log(QStringLiteral(" ✅ 获取订单列表成功，共 %1 条记录").arg(count));
    // No more than the page asked for, whatever the panel sent.
    const std::size_t read =
        entriesToRead(*list, std::size_t(std::max(1, pageSize)), tag + QStringLiteral(" 订单列表"));
    OrderPage page;
    for (std::size_t i = 0; i < read; ++i) {
        const json &entry = (*list)[i];
        // Entries that are no object are counted and not just dropped, so page.entries() still
        // equals the number of entries read, even if some were unusable.
        if (entry.is_object())
            page.orders << readOrderRecord(entry);
        else
            ++page.skipped;
    }
    co_return page;
}

// Entries that are not objects are left out without being counted. A null "data" comes back from
// State::list as an empty array, so it means no payment methods, not a failure.
QCoro::Task<PanelResult<QList<PaymentMethod>>> OrderService::fetchPaymentMethods() {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 获取支付方式列表..."));
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/order/getPaymentMethod");
    // not a catalogue text: the lines it logs
    State::Exchange how{.failedLine = QStringLiteral(" ❌ 获取支付方式异常: "),
                        .responseLine = QStringLiteral(" 支付方式响应: ")};
    // not a catalogue text: the line it logs when the list is missing
    State::Listing listing{.missing = appMessages().paymentMethodsFailed(),
                           .missingLine = QStringLiteral(" ❌ 获取支付方式失败: ")};
    const PanelResult<json> list =
        co_await State::list(d, std::move(call), std::move(how), std::move(listing));
    if (!list)
        co_return PanelRefusal{list.error()};
    log(QStringLiteral(" ✅ 获取到 %1 种支付方式").arg(static_cast<qint64>(list->size())));
    QList<PaymentMethod> methods;
    for (const json &entry : *list)
        if (entry.is_object())
            methods << PaymentMethod::fromJson(entry);
    co_return methods;
}

QCoro::Task<PanelResult<OrderRecord>> OrderService::fetchOrderDetail(QString tradeNo) {
    // Not a coroutine itself: it hands the task on, and State::detail holds its own reference to
    // State from the start.
    return State::detail(d_, std::move(tradeNo));
}

QCoro::Task<PanelResult<OrderRecord>> OrderService::State::detail(std::shared_ptr<State> d, QString tradeNo) {
    log(QStringLiteral(" 获取订单详情: ") + tradeNo);
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/order/detail");
    call.query = {{QStringLiteral("trade_no"), tradeNo}};
    call.dialectOptions = false;
    // not a catalogue text: the lines it logs
    Exchange how{.failedLine = QStringLiteral(" ❌ 获取订单详情异常: "),
                 .responseLine = QStringLiteral(" 订单详情响应: ")};
    const Answer answer = co_await exchange(d, std::move(call), std::move(how));
    if (answer.failure)
        co_return *answer.failure;
    const json *body = &answer.body;
    // The presence of "data" decides about success; a 200 without it is a refusal in the panel's
    // own words, or in the general text when it gives none.
    if (const json *data = member(*body, "data")) {
        log(QStringLiteral(" ✅ 获取订单详情成功"));
        co_return readOrderRecord(*data);
    }
    const QString text = messageOr(*body, appMessages().orderDetailFailed());
    log(QStringLiteral(" ❌ 获取订单详情失败: ") + text);
    co_return failure(text);
}

QCoro::Task<PanelResult<>> OrderService::cancelOrder(QString tradeNo) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 取消订单: ") + tradeNo);
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/order/cancel");
    call.body = ordered_json{{"trade_no", toStd(tradeNo)}};
    // not a catalogue text: the lines it logs
    State::Exchange how{.failedLine = QStringLiteral(" ❌ 取消订单异常: "),
                        .responseLine = QStringLiteral(" 取消订单响应: ")};
    const State::Answer answer = co_await State::exchange(d, std::move(call), std::move(how));
    if (answer.failure)
        co_return *answer.failure;
    const json *body = &answer.body;
    // A false or null "data" outweighs a success status. {"data": true} and {"status": "success"}
    // without "data" both count as cancelled, while {"status": "success", "data": false} does not.
    if (!dataSaysNo(*body) && (statusIsSuccess(*body) || hasKey(*body, "data"))) {
        log(QStringLiteral(" ✅ 订单取消成功"));
        co_return PanelDone{};
    }
    const QString text = messageOr(*body, appMessages().walletCancelOrderFailed());
    log(QStringLiteral(" ❌ 取消订单失败: ") + text);
    co_return failure(text);
}

QCoro::Task<PanelResult<Coupon>> OrderService::checkCoupon(QString code) {
    std::shared_ptr<State> d = d_;
    // The code is masked here too, and a refusal logs the panel's message without the code that
    // was tried.
    log(QStringLiteral(" 检查优惠券: ***"));
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/coupon/check");
    call.body = ordered_json{{"code", toStd(code)}};
    // not a catalogue text: the lines it logs
    State::Exchange how{.failedLine = QStringLiteral(" ❌ 检查优惠券异常: "),
                        .responseLine = QStringLiteral(" 优惠券检查响应: ")};
    const State::Answer answer = co_await State::exchange(d, std::move(call), std::move(how));
    if (answer.failure)
        co_return *answer.failure;
    const json *body = &answer.body;
    // "data" has to be present and not say no, because it is also what the coupon is read from; a
    // bare success status is not enough here, unlike in cancelOrder.
    if (const json *data = member(*body, "data"); data && !dataSaysNo(*body)) {
        log(QStringLiteral(" ✅ 优惠券有效"));
        co_return Coupon::fromJson(*data);
    }
    const QString text = messageOr(*body, appMessages().couponInvalid());
    log(QStringLiteral(" ❌ 优惠券检查失败: ") + text);
    co_return failure(text);
}

// Second half of each creation: the "data" of a save answer is the trade number itself, which is
// then exchanged for the full order. Both create and createOrder come here after a 200 with a
// body.
QCoro::Task<PanelResult<OrderRecord>>
OrderService::State::creationAnswer(std::shared_ptr<State> d, HttpResponse response, QString fallback,
                                    QString successLine, QString failureLine) {
    // Neither caller has checked that the body is an object. Anything else is replaced by an empty
    // object, which has no "data" and therefore ends in the fallback text.
    const json body = response.data.is_object() ? response.data : json::object();
    QString tradeNo;
    if (const json *data = member(body, "data"); data && !data->is_null()) {
        tradeNo = jsonText(*data);
        log(successLine + tradeNo);
    }
    // Covers a missing or null "data" and an empty text: without a trade number there is nothing
    // to pay, so the call fails with the panel's message or the fallback.
    if (tradeNo.isEmpty()) {
        const QString text = messageOr(body, fallback);
        log(failureLine + text);
        co_return failure(text);
    }
    const PanelResult<OrderRecord> order = co_await detail(d, tradeNo);
    if (order)
        co_return *order;
    // The order exists by now, so a failed detail request must not turn into a failed creation,
    // which could lead the user to order twice. The bare record carries the trade number, which is
    // what checkout needs; its other fields hold defaults.
    OrderRecord bare;
    bare.tradeNo = tradeNo;
    co_return bare;
}

// Saves a body that the caller has already completed. The Creation brings the log lines and the
// fallback text, so traffic reset and deposit differ in data alone.
QCoro::Task<PanelResult<OrderRecord>> OrderService::State::create(std::shared_ptr<State> d, ordered_json body,
                                                                  Creation creation) {
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/order/save");
    call.body = std::move(body);
    // objectBody is off because creationAnswer deals with a body that is no object and answers
    // with the creation's own fallback, not with a format error.
    Exchange how{.failedLine = creation.failedLine,
                 .logAnswer = creation.logAnswer,
                 .nameStatus = true,
                 .objectBody = false};
    const Answer reply = co_await exchange(d, std::move(call), std::move(how));
    if (reply.failure)
        co_return *reply.failure;
    PanelResult<OrderRecord> answer = co_await creationAnswer(d, reply.response, creation.fallback,
                                                              creation.successLine, creation.failureLine);
    co_return answer;
}

// Does not use create(): it logs the request in detail, treats a 400 separately and, when the
// exchange fails, looks into the error answer for an order that was made anyway.
QCoro::Task<PanelResult<OrderRecord>> OrderService::createOrder(int planId, QString period,
                                                                QString couponCode, bool useBalance) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 创建订单: planId=%1, period=%2, couponCode=%3, useBalance=")
            .arg(planId)
            .arg(period, couponCode.isEmpty() ? QStringLiteral("null") : QStringLiteral("***")) +
        (useBalance ? QStringLiteral("true") : QStringLiteral("false")));
    ordered_json body = ordered_json::object();
    body["plan_id"] = planId;
    body["period"] = toStd(period);
    // Optional settings are left out when unused: no coupon means no "coupon_code" key, and
    // without use of the balance "use_balance" is missing instead of being sent as 0.
    if (!couponCode.isEmpty())
        body["coupon_code"] = toStd(couponCode);
    if (useBalance) {
        body["use_balance"] = "1";
        log(QStringLiteral(" 启用余额支付"));
    }
    // Built for the log alone, which shows the header names; the call below does not receive these
    // options.
    const PanelRequestOptions options = d->client->builder().buildOptions();
    log(QStringLiteral(" 请求数据: ") + bodyForLog(body));
    log(QStringLiteral(" 请求头: ") + headerNames(options));
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/order/save");
    // Copied, not moved, because the 400 branch logs the body again.
    call.body = body;
    const HttpResult result = co_await State::send(d, std::move(call));
    if (result.isOk()) {
        const HttpResponse &response = result.response();
        log(QStringLiteral(" 订单创建响应: StatusCode=") + QString::number(response.status));
        log(QStringLiteral(" 响应数据: ") + bodySummary(response));
        if (response.status == 200 && response.hasBody()) {
            // not a catalogue text: the lines it logs
            PanelResult<OrderRecord> answer = co_await State::creationAnswer(
                d, response, appMessages().createOrderFailed(), QStringLiteral(" ✅ 订单创建成功: "),
                QStringLiteral(" ❌ 订单创建失败: "));
            co_return answer;
        }
        // A 400 is answered with the panel's message or the text about invalid parameters, and the
        // sent body is logged with it. Other statuses go on to the line below, which names the
        // status.
        if (response.status == 400 && response.hasBody()) {
            const QString text = messageOr(response.data, appMessages().requestParamsInvalid());
            log(QStringLiteral(" ❌ 400错误: ") + text + QStringLiteral(", 请求参数: ") + bodyForLog(body));
            co_return failure(text);
        }
        log(QStringLiteral(" ❌ 服务器响应异常: StatusCode=") + QString::number(response.status));
        co_return failure(statusText(response));
    }
    // An HTTP error can carry the panel's answer. That answer is searched for an existing order
    // first, then for a message, and only after that does the general transport text apply.
    const HttpError error = result.error();
    log(QStringLiteral(" ❌ 创建订单异常: ") + error.toString());
    if (error.response) {
        const json &data = error.response->data;
        log(QStringLiteral(" 500响应数据: ") + bodySummary(*error.response));
        log(QStringLiteral(" 响应数据类型: ") + jsonKind(data));
        bool parseFailed = false;
        if (data.is_object()) {
            log(QStringLiteral(" 响应包含的键: ") + keysOf(data));
            // Here "data" has to be an object with a "trade_no", unlike the 200 answer, where
            // "data" is the trade number itself.
            const json *order = member(data, "data");
            if (order && order->is_object()) {
                log(QStringLiteral(" 订单数据包含的键: ") + keysOf(*order));
                if (const json *trade = member(*order, "trade_no")) {
                    // A trade number that is not a text makes the whole answer count as
                    // unreadable: parseFailed skips the message below, and the call ends in the
                    // general error text.
                    if (!trade->is_string()) {
                        log(QStringLiteral(" 解析500响应失败: trade_no 不是文本"));
                        parseFailed = true;
                    } else {
                        const QString tradeNo = jsonText(*trade);
                        log(QStringLiteral(" ⚠️ 虽然返回500，但订单已创建: ") + tradeNo);
                        debugLine(QStringLiteral("[ORDER_SERVICE] 正在获取订单详情..."));
                        // The order is reported as created only if its detail can be loaded. If
                        // not, control goes on to the panel's message, so the caller gets a
                        // failure.
                        const PanelResult<OrderRecord> detail = co_await State::detail(d, tradeNo);
                        log(QStringLiteral(" 订单详情获取结果: ") +
                            (detail ? QStringLiteral("成功") : QStringLiteral("失败")));
                        if (detail) {
                            debugLine(QStringLiteral("[ORDER_SERVICE] ✅ 订单详情获取成功，跳转支付页面"));
                            co_return *detail;
                        }
                        log(QStringLiteral(" ⚠️ 订单详情获取失败: ") + detail.error());
                    }
                }
            }
        }
        // A body with {"message": "Plan sold out"} yields that text, and one without a message
        // yields the general server error.
        if (!parseFailed) {
            QString text = appMessages().serverError();
            if (const json *message = member(data, "message"); message && !message->is_null())
                text = jsonText(*message);
            log(QStringLiteral(" 最终错误信息: ") + text);
            co_return failure(text);
        }
    }
    // Reached when the error carried no answer, or when its trade number was unreadable.
    co_return failureOf(error);
}

// A traffic reset goes to the same save path as a plan order; the period "reset_price" is what
// sets it apart, and neither a coupon nor the balance is sent.
QCoro::Task<PanelResult<OrderRecord>> OrderService::createResetTrafficOrder(int planId) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 创建流量重置订单: planId=%1, useBalance=null").arg(planId));
    ordered_json body = ordered_json::object();
    body["plan_id"] = planId;
    body["period"] = "reset_price";
    log(QStringLiteral(" 流量重置请求数据: ") + bodyForLog(body));
    // not a catalogue text: the lines it logs
    State::Creation creation{.failedLine = QStringLiteral(" ❌ 创建流量重置订单异常: "),
                             .logAnswer =
                                 [](const HttpResponse &response) {
                                     log(QStringLiteral(" 流量重置订单响应: StatusCode=") +
                                         QString::number(response.status));
                                     log(QStringLiteral(" 响应数据: ") + bodySummary(response));
                                 },
                             .fallback = appMessages().resetTrafficOrderFailed(),
                             // not a catalogue text: the lines it logs
                             .successLine = QStringLiteral(" ✅ 流量重置订单创建成功: "),
                             .failureLine = QStringLiteral(" ❌ 流量重置订单创建失败: ")};
    PanelResult<OrderRecord> answer = co_await State::create(d, std::move(body), std::move(creation));
    co_return answer;
}

// Formats cents as yuan with at least one decimal: 1000 gives "10.0", 1050 gives "10.5" and 1234
// gives "12.34". The 'g' format drops trailing zeros, hence the added ".0"; a number in exponent
// form is left as it is, since ".0" after an exponent would not be a number.
QString OrderService::yuanText(qint64 cents) {
    QString text = QString::number(static_cast<double>(cents) / 100.0, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// A deposit is an order without a plan: "plan_id" is 0, the period is "deposit" and the amount
// goes out in cents. The yuan text appears in the log only.
QCoro::Task<PanelResult<OrderRecord>> OrderService::createDepositOrder(qint64 amountCents) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" ========== 创建充值订单 =========="));
    log(QStringLiteral(" 充值金额: %1 分 (%2 元)").arg(amountCents).arg(yuanText(amountCents)));
    ordered_json body = ordered_json::object();
    body["period"] = "deposit";
    body["deposit_amount"] = amountCents;
    body["plan_id"] = 0;
    log(QStringLiteral(" 原始参数: ") + bodyForLog(body));
    // This encoding and the options below serve the log lines; create() gets the plain body, and
    // the client works from that.
    const PanelBody encoded = d->client->builder().encodeBody(body);
    const PanelRequestOptions options = d->client->builder().buildOptions();
    log(QStringLiteral(" 转换后请求数据: ") + QString::fromUtf8(encoded.bytes));
    log(QStringLiteral(" 请求类型: ") + encodedKind(encoded));
    log(QStringLiteral(" Content-Type: ") + PanelConfigService::contentTypeFor(d->client->panelType()));
    log(QStringLiteral(" 请求URL: /api/v1/user/order/save"));
    // not a catalogue text: the lines it logs
    State::Creation creation{.failedLine = QStringLiteral(" ❌ 创建充值订单异常: "),
                             .logAnswer =
                                 [](const HttpResponse &response) {
                                     log(QStringLiteral(" 响应状态码: ") + QString::number(response.status));
                                     // Collects names only, so header values such as cookies stay
                                     // out of the log.
                                     QStringList headerNamesSeen;
                                     for (const auto &[name, value] : response.headers)
                                         headerNamesSeen << QString::fromLatin1(name);
                                     log(QStringLiteral(" 响应Headers: ") +
                                         headerNamesSeen.join(QStringLiteral(", ")));
                                     log(QStringLiteral(" 响应数据: ") + bodySummary(response));
                                 },
                             .fallback = appMessages().walletCreateOrderFailed(),
                             // not a catalogue text: the lines it logs
                             .successLine = QStringLiteral(" ✅ 充值订单创建成功: "),
                             .failureLine = QStringLiteral(" ❌ 充值订单创建失败: ")};
    PanelResult<OrderRecord> answer = co_await State::create(d, std::move(body), std::move(creation));
    co_return answer;
}

// Starts payment of an existing order. Three outcomes count as success: a 200 with "type" and
// "data", a 200 with a success status, and an error answer whose "type" is -1. All three pass the
// whole body to readCheckout.
QCoro::Task<PanelResult<Checkout>> OrderService::checkout(QString tradeNo, int method,
                                                          std::optional<qint64> balanceAmount) {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral(" 订单结账: tradeNo=%1, method=%2, balanceAmount=").arg(tradeNo).arg(method) +
        (balanceAmount ? QString::number(*balanceAmount) : QStringLiteral("null")));
    const PanelType type = d->client->panelType();
    log(QStringLiteral(" 当前面板类型: ") + panelTypeDisplayName(type));
    ordered_json body = ordered_json::object();
    body["trade_no"] = toStd(tradeNo);
    // XBoard gets the method as an integer, other panels as text: method 3 is sent as 3 or as "3".
    // Method 0, used for an order with nothing left to pay, is omitted for XBoard and sent as "0"
    // elsewhere.
    if (type == PanelType::xboard) {
        if (method == 0)
            debugLine(QStringLiteral("[ORDER_SERVICE] XBoard 0元订单，不传递method参数"));
        else
            body["method"] = method;
    } else {
        body["method"] = toStd(QString::number(method));
    }
    if (balanceAmount && *balanceAmount > 0)
        log(QStringLiteral(" 用户选择余额抵扣: %1 分").arg(*balanceAmount));
    debugLine(QStringLiteral("[ORDER_SERVICE] ========== 结账请求详情 =========="));
    log(QStringLiteral(" 订单号: ") + tradeNo);
    log(QStringLiteral(" 支付方式ID: ") + QString::number(method));
    log(QStringLiteral(" 面板类型: ") + panelTypeDisplayName(type));
    log(QStringLiteral(" 请求参数: ") + bodyForLog(body));
    // Encoded here to show in the log what the client's builder makes of the body; the call itself
    // takes the unencoded one.
    const PanelBody encoded = d->client->builder().encodeBody(body);
    log(QStringLiteral(" 请求数据格式: ") + encodedKind(encoded));
    log(QStringLiteral(" 请求数据内容: ") + QString::fromUtf8(encoded.bytes));
    log(QStringLiteral(" 请求头: ") + headerNames(d->client->builder().buildOptions()));
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/order/checkout");
    call.body = body;
    const HttpResult result = co_await State::send(d, std::move(call));
    if (result.isOk()) {
        const HttpResponse &response = result.response();
        debugLine(QStringLiteral("[ORDER_SERVICE] ========== 结账响应详情 =========="));
        log(QStringLiteral(" 响应状态码: ") + QString::number(response.status));
        log(QStringLiteral(" 响应数据: ") + bodySummary(response));
        log(QStringLiteral(" 响应数据类型: ") + jsonKind(response.data));
        if (response.status == 200 && response.hasBody()) {
            // This call does not pass through exchange, so it has to check for an object itself
            // before looking up keys.
            const json *body200 = objectBody(response);
            if (!body200)
                co_return failure(wrongBodyText());
            log(QStringLiteral(" 响应包含的键: ") + keysOf(*body200));
            // This form is tested first. An answer that lacks one of the two keys can still pass
            // through the success status below; with neither, the 200 is a refusal with the
            // panel's message.
            if (hasKey(*body200, "type") && hasKey(*body200, "data")) {
                debugLine(QStringLiteral("[ORDER_SERVICE] ✅ 结账成功"));
                log(QStringLiteral(" type: %1").arg(jsonText((*body200)["type"])));
                co_return readCheckout(*body200);
            }
            if (statusIsSuccess(*body200)) {
                debugLine(QStringLiteral("[ORDER_SERVICE] ✅ 结账成功 (XBoard格式)"));
                co_return readCheckout(*body200);
            }
            log(QStringLiteral(" ❌ 结账响应格式异常，完整数据: ") + bodySummary(response));
            co_return failure(messageOr(*body200, appMessages().checkoutAnswerAbnormal()));
        }
        log(QStringLiteral(" ❌ 服务器响应状态码异常: ") + QString::number(response.status));
        // A body that is there but no object is a format error; in the other cases the panel's
        // message is used, or the general text in its place.
        if (response.hasBody() && !response.data.is_object())
            co_return failure(wrongBodyText());
        const QString text = messageOr(response.data, appMessages().serverAnswerAbnormal());
        log(QStringLiteral(" 错误信息: ") + text);
        co_return failure(text);
    }
    // Unlike createOrder, which looks for an order number in the error answer, this looks for a
    // payment result.
    const HttpError &error = result.error();
    debugLine(QStringLiteral("[ORDER_SERVICE] ========== 订单结账异常 =========="));
    log(QStringLiteral(" 异常类型: ") + httpErrorKindText(error.kind));
    log(QStringLiteral(" 异常信息: ") + error.toString());
    if (error.response) {
        const json &data = error.response->data;
        log(QStringLiteral(" 错误状态码: ") + QString::number(error.response->status));
        log(QStringLiteral(" 错误响应数据: ") + bodySummary(*error.response));
        log(QStringLiteral(" 错误响应数据类型: ") + jsonKind(data));
        if (data.is_object()) {
            const json *type = member(data, "type");
            // A numeric "type" of -1 means the balance has paid the order, although the exchange
            // failed; treating it as an error could make the user pay again. The number may be -1
            // or -1.0, but the text "-1" does not match.
            if (type && type->is_number() && type->get<double>() == -1) {
                debugLine(QStringLiteral("[ORDER_SERVICE] 余额支付成功（从错误响应中解析）"));
                co_return readCheckout(data);
            }
            co_return failure(messageOr(data, appMessages().paymentFailedText()));
        }
    }
    // Left for errors without an answer, such as a lost connection, and for answers whose body is
    // no object.
    co_return failureOf(error);
}

} // namespace kerravo
