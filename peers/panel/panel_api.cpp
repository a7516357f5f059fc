// The router: the routes of the dialect, the answer shapes, the parameters
// of a request and the sign-in check before a handler runs. The handlers
// live beside it, one file per area (panel_accounts.cpp, panel_orders.cpp, ...).

#include "panel_api.h"
#include "panel_form.h"
#include "panel_locale.h"
#include "panel_secrets.h"

#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace kerravo::panel {

// Ignores case and takes two spellings for Xiao. Other text, the empty one included, gives no
// value, which main() turns into a usage error.
std::optional<Dialect> parseDialect(const QString &text) {
    const QString t = text.toLower();
    if (t == QLatin1String("xboard"))
        return Dialect::XBoard;
    if (t == QLatin1String("v2board"))
        return Dialect::V2Board;
    if (t == QLatin1String("xiao") || t == QLatin1String("xiaov2board"))
        return Dialect::Xiao;
    return std::nullopt;
}

PanelApi::PanelApi(Dialect dialect, Json state, QString statePath, QString templateDir)
    : dialect_(dialect), state_(std::move(state)), statePath_(std::move(statePath)),
      templateDir_(std::move(templateDir)) {
    // Drawn afresh for each instance and not taken from the loaded state.
    jwtKey_ = QByteArray::fromStdString(randomHex(32));
    // Must run after dialect_ is set, because the gift card path depends on it.
    addRoutes();
}

// Adds the common prefix, so the paths given in addRoutes() have no leading slash. With
// `needsUser` set, dispatch() finds the user before it calls the handler.
void PanelApi::route(std::string path, std::string method, bool needsUser, Handler handler) {
    routes_.push_back({"/api/v1/" + path, std::move(method), needsUser, handler});
}

// Handlers registered with false run without a session check and find no user in their Call; those
// with true can count on one that is not banned.
void PanelApi::addRoutes() {
    route("passport/auth/login", "POST", false, &PanelApi::login);
    route("passport/auth/register", "POST", false, &PanelApi::registerUser);
    route("passport/auth/forget", "POST", false, &PanelApi::forget);
    route("passport/comm/sendEmailVerify", "POST", false, &PanelApi::sendEmailVerify);
    route("guest/comm/config", "GET", false, &PanelApi::guestConfig);
    route("user/info", "GET", true, &PanelApi::userInfo);
    route("user/getSubscribe", "GET", true, &PanelApi::getSubscribe);
    route("user/comm/config", "GET", true, &PanelApi::userCommConfig);
    route("user/plan/fetch", "GET", true, &PanelApi::planFetch);
    route("user/server/fetch", "GET", true, &PanelApi::serverFetch);
    route("user/stat/getTrafficLog", "GET", true, &PanelApi::trafficLog);
    route("user/notice/fetch", "GET", true, &PanelApi::noticeFetch);
    route("user/knowledge/fetch", "GET", true, &PanelApi::knowledgeFetch);
    route("user/ticket/fetch", "GET", true, &PanelApi::ticketFetch);
    route("user/ticket/save", "POST", true, &PanelApi::ticketSave);
    route("user/ticket/reply", "POST", true, &PanelApi::ticketReply);
    route("user/ticket/close", "POST", true, &PanelApi::ticketClose);
    route("user/ticket/withdraw", "POST", true, &PanelApi::ticketWithdraw);
    route("user/order/save", "POST", true, &PanelApi::orderSave);
    route("user/order/checkout", "POST", true, &PanelApi::orderCheckout);
    route("user/order/fetch", "GET", true, &PanelApi::orderFetch);
    route("user/order/detail", "GET", true, &PanelApi::orderDetail);
    route("user/order/check", "GET", true, &PanelApi::orderCheck);
    route("user/order/cancel", "POST", true, &PanelApi::orderCancel);
    route("user/order/getPaymentMethod", "GET", true, &PanelApi::paymentMethods);
    route("user/coupon/check", "POST", true, &PanelApi::couponCheck);
    route("user/invite/fetch", "GET", true, &PanelApi::inviteFetch);
    // A GET route, so dispatch() does not call persist() after it as it does for the POST routes.
    route("user/invite/save", "GET", true, &PanelApi::inviteSave);
    route("user/invite/details", "GET", true, &PanelApi::inviteDetails);
    route("user/transfer", "POST", true, &PanelApi::transfer);
    // One handler under two paths. A dialect answers 404 on the path of the other.
    if (dialect_ == Dialect::XBoard)
        route("user/gift-card/redeem", "POST", true, &PanelApi::giftCardRedeem);
    else
        route("user/redeemgiftcard", "POST", true, &PanelApi::giftCardRedeem);
    route("client/app/getVersion", "GET", false, &PanelApi::appVersion);
    route("client/subscribe", "GET", false, &PanelApi::subscribe);
}

// XBoard sends real booleans where the other dialects send 1 and 0, so handlers pass yes-or-no
// answers through here.
Json PanelApi::flag(bool on) const {
    return dialect_ == Dialect::XBoard ? Json(on) : Json(on ? 1 : 0);
}

// Turns whole cents into the number this dialect would send. The result may be a fraction just
// beside the true amount, so it is for replies and not for further sums.
Json PanelApi::priceValue(int64_t cents) const {
    // XBoard keeps prices in major units and multiplies them by 100 on the
    // way out, so a price like 19.9 arrives as 1989.9999999999998.
    if (dialect_ == Dialect::XBoard)
        return (static_cast<double>(cents) / 100.0) * 100.0;
    // Gives 1990 as 1989.9999999, which a client that cuts off instead of rounding reads as 1989.
    // XBoard has returned already, so the setting has no effect there.
    if (truthy(state_, "float_prices"))
        return static_cast<double>(cents) - 0.0000001;
    return cents;
}

HttpReply PanelApi::raw(const Json &body, int status) {
    HttpReply r;
    r.status = status;
    r.body = dump(body);
    return r;
}

// Wraps a successful answer. `message` goes out on XBoard alone; the others send just "data".
HttpReply PanelApi::ok(Json data, const std::string &message) const {
    if (dialect_ == Dialect::XBoard)
        return raw(
            Json{{"status", "success"}, {"message", message}, {"data", std::move(data)}, {"error", nullptr}});
    return raw(Json{{"data", std::move(data)}});
}

// `xboardStatus` counts on XBoard alone. Elsewhere each refusal is a 500, so the 429 of a locked
// login arrives as 500 on V2Board and the client has to go by the message.
HttpReply PanelApi::fail(const std::string &message, int xboardStatus) const {
    if (dialect_ == Dialect::XBoard)
        return raw(Json{{"status", "fail"}, {"message", message}, {"data", nullptr}, {"error", nullptr}},
                   xboardStatus);
    return raw(Json{{"message", message}}, 500);
}

// For input that fails validation: 422 in every dialect and without XBoard's envelope. A missing
// reset code gives "errors": {"email_code": ["..."]}, the message being the one item of a list.
HttpReply PanelApi::invalid(const std::string &field, const std::string &message) const {
    // Laravel 8 (V2Board) sums up every validation failure in one fixed text;
    // later versions lead with the first field's message.
    const std::string summary = dialect_ == Dialect::V2Board ? "The given data was invalid." : message;
    return raw(Json{{"message", summary}, {"errors", Json{{field, Json::array({message})}}}}, 422);
}

// 403 in all dialects; XBoard differs in the envelope alone.
HttpReply PanelApi::unauthenticated() const {
    const std::string message = "未登录或登陆已过期";
    if (dialect_ == Dialect::XBoard)
        return raw(Json{{"status", "fail"}, {"message", message}, {"data", nullptr}, {"error", nullptr}},
                   403);
    return raw(Json{{"message", message}}, 403);
}

// The entry point the HTTP server calls. The answer is built first and translated afterwards, so
// handlers write Chinese texts and need not know the client's locale.
HttpReply PanelApi::handle(const HttpRequest &request) {
    HttpReply reply;
    try {
        reply = dispatch(request);
    } catch (const std::exception &) {
        // Whatever a request did to a handler, the server answers and goes on.
        reply = raw(Json{{"message", "Server Error"}}, 500);
    }
    // The panels set their locale from the request; only zh-CN has a
    // language file, every other locale answers the English source texts.
    if (!chineseLocale(request.header("content-language")) && reply.contentType.contains("json")) {
        // Parsed again from the finished text, so forced answers and the 500 above are translated
        // as well. A body that is no object, or an empty one, goes out untouched.
        Json body = parseJsonObject(reply.body);
        if (body.is_object() && !body.empty()) {
            translateBody(body);
            reply.body = dump(body);
        }
    }
    // Standard error, because standard output carries the base address and the announced codes.
    // The path is logged without its query.
    std::fprintf(stderr, "[KerravoPanel] %s %s %d\n", request.method.constData(),
                 request.path.toUtf8().constData(), reply.status);
    return reply;
}

// The order decides who answers: pages outside the API first, then forced answers, then the route
// table. Parameters are collected before the sign-in check, and the handler runs last.
HttpReply PanelApi::dispatch(const HttpRequest &request) {
    std::string path = request.path.toStdString();
    // Drops one trailing slash, so "/api/v1/user/info/" finds its route; the size test keeps "/"
    // whole.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // rfind() with position 0 is a prefix test, and substr(5) is what follows "/pay/".
    if (path.rfind("/pay/", 0) == 0 && (request.method == "GET" || request.method == "HEAD"))
        return demoPay(path.substr(5));
    if (path == "/chat/embed" && (request.method == "GET" || request.method == "HEAD"))
        return demoChat(request);
    // The test address of the subscription's groups: nothing, quickly.
    if (path == "/generate_204" && (request.method == "GET" || request.method == "HEAD")) {
        HttpReply empty;
        empty.status = 204;
        // A 204 has no body, hence no type to declare; the empty type also keeps handle() from
        // trying to translate it.
        empty.contentType.clear();
        return empty;
    }
    // XBoard's short subscription address: "/s/abc" becomes the parameter token=abc for the same
    // handler as client/subscribe. It returns before overridden() is asked, so a forced answer
    // cannot replace it.
    if (dialect_ == Dialect::XBoard && path.rfind("/s/", 0) == 0 &&
        (request.method == "GET" || request.method == "HEAD")) {
        Call call{request};
        call.params["token"] = path.substr(3);
        return subscribe(call);
    }

    // HEAD is routed as GET, which also spares it the persist() at the end.
    const std::string method = request.method == "HEAD" ? "GET" : request.method.toStdString();
    // Asked before the route table and the sign-in check, so a forced answer also works for
    // unknown paths and without a session.
    if (auto forced = overridden(method, path))
        return *forced;
    const Route *found = nullptr;
    std::vector<std::string> allowed;
    // Goes on after a match to gather every method of the path: none means 404, some but not the
    // wanted one means 405.
    for (const Route &r : routes_) {
        if (r.path != path)
            continue;
        allowed.push_back(r.method);
        if (r.method == method)
            found = &r;
    }
    if (allowed.empty())
        return raw(Json{{"message", "Not Found"}}, 404);
    if (!found) {
        std::string list;
        for (const std::string &m : allowed)
            list += (list.empty() ? "" : ", ") + m + (m == "GET" ? ", HEAD" : "");
        // V2Board runs Laravel 8, whose text does not name the route.
        const std::string route = dialect_ == Dialect::V2Board ? "this route" : "route " + path.substr(1);
        // Names the method as sent. On XBoard, DELETE on /api/v1/user/info gives "The DELETE
        // method is not supported for route api/v1/user/info. Supported methods: GET, HEAD."
        HttpReply r =
            raw(Json{{"message", "The " + request.method.toStdString() + " method is not supported for " +
                                     route + ". Supported methods: " + list + "."}},
                405);
        r.headers.emplace_back("Allow", QByteArray::fromStdString(list));
        return r;
    }

    Call call{request};
    // Query values arrive as strings, and of a repeated name the last one stays. The body is read
    // afterwards and wins over the query where both have a name.
    for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
        call.params[key.toStdString()] = value.toStdString();
    if (!request.body.isEmpty()) {
        const QByteArray type = request.header("content-type").toLower();
        const QByteArray trimmed = request.body.trimmed();
        const bool looksJson = trimmed.startsWith('{') || trimmed.startsWith('[');
        // A declared JSON type decides; without one, a body starting with '{' or '[' is taken as
        // JSON unless it is declared a form. So {"a":1} sent as text/plain is read as JSON, but
        // sent as x-www-form-urlencoded it goes to parseForm().
        const Json body = type.contains("json") || (looksJson && !type.contains("x-www-form-urlencoded"))
                              ? parseJsonObject(request.body)
                              : parseForm(request.body);
        for (auto it = body.begin(); it != body.end(); ++it)
            call.params[it.key()] = it.value();
    }
    if (found->needsUser) {
        call.user = sessionUser(request);
        if (!call.user)
            return unauthenticated();
        // Tested on each request, so a ban takes effect at once for sessions that are already
        // open.
        if (truthy(*call.user, "banned"))
            return fail("该账户已被停止使用", 400);
    }
    HttpReply reply = (this->*(found->handler))(call);
    // Runs after every handler that was not reached by GET or HEAD, including one that answered
    // with a refusal. If the handler throws, this is skipped and handle() answers 500.
    if (method != "GET")
        persist();
    return reply;
}

// Looks for an answer forced by the state's "overrides"; the first entry that fits wins, so narrow
// entries belong before broad ones.
std::optional<HttpReply> PanelApi::overridden(const std::string &method, const std::string &path) const {
    const Json overrides = state_.value("overrides", Json::array());
    if (!overrides.is_array())
        return std::nullopt;
    for (const Json &o : overrides) {
        if (!o.is_object())
            continue;
        // A missing method or path means any. HEAD has become GET by now, so an entry for "HEAD"
        // would not match. Paths are compared whole, with the /api/v1/ prefix and without a
        // trailing slash.
        const std::string m = text(o, "method").value_or("*");
        const std::string p = text(o, "path").value_or("*");
        if ((m != "*" && m != method) || (p != "*" && p != path))
            continue;
        HttpReply r;
        // Keeps the status within 200 to 599: 0 becomes 200 and 700 becomes 599.
        r.status = static_cast<int>(std::clamp<int64_t>(num(o, "status", 200), 200, 599));
        // "text" wins over "body" and is sent as it stands, as HTML unless "content_type" says
        // otherwise; this can imitate an error page from a proxy. Without it, "body" goes out as
        // JSON, {} if missing.
        if (auto body = text(o, "text")) {
            r.body = QByteArray::fromStdString(*body);
            r.contentType =
                QByteArray::fromStdString(text(o, "content_type").value_or("text/html; charset=utf-8"));
        } else {
            r.body = dump(o.value("body", Json::object()));
        }
        return r;
    }
    return std::nullopt;
}

} // namespace kerravo::panel
