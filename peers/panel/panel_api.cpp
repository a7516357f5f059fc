#include "panel_api.h"
#include "panel_locale.h"

#include "models/json_values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace kerravo::panel {

struct PanelApi::Call {
    const HttpRequest &request;
    Json params = Json::object();
    Json *user = nullptr;
};

namespace {

constexpr int pbkdf2Iterations = 10000;
constexpr int64_t bytesPerGb = 1073741824;
// Nesting deeper than any panel request needs is refused before parsing.
constexpr int maxJsonDepth = 64;

int64_t now() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray dump(const Json &j) {
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string randomHex(int bytes) {
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const auto b = QRandomGenerator::system()->bounded(256);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string randomDigits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + QRandomGenerator::system()->bounded(10));
    return out;
}

std::string hashPassword(const std::string &password, const std::string &saltHex) {
    const QByteArray salt = QByteArray::fromHex(QByteArray::fromStdString(saltHex));
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, QByteArray::fromStdString(password), salt, pbkdf2Iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(pbkdf2Iterations) + "$" + saltHex + "$" +
           key.toHex().toStdString();
}

std::string newPasswordHash(const std::string &password) {
    return hashPassword(password, randomHex(16));
}

bool passwordMatches(const Json &user, const std::string &password) {
    if (!user.contains("password_hash") || !user["password_hash"].is_string())
        return false;
    const std::string stored = user["password_hash"].get<std::string>();
    const QList<QByteArray> parts = QByteArray::fromStdString(stored).split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256" || parts[1].toInt() != pbkdf2Iterations)
        return false;
    return hashPassword(password, parts[2].toStdString()) == stored;
}

Json parseJsonObject(const QByteArray &text) {
    if (jsonNestedDeeperThan(text, maxJsonDepth))
        return Json::object();
    Json parsed = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// Form text as browsers send it: '+' is a blank, pairs joined by '&'.
Json parseForm(const QByteArray &text) {
    Json out = Json::object();
    for (const QByteArray &pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        out[QByteArray::fromPercentEncoding(key).toStdString()] =
            QByteArray::fromPercentEncoding(value).toStdString();
    }
    return out;
}

std::optional<std::string> text(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end() || it->is_null() || it->is_object() || it->is_array())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_boolean())
        return std::string(it->get<bool>() ? "1" : "0");
    return it->dump();
}

// A non-empty text, as Laravel's "required" wants it.
std::optional<std::string> filled(const Json &p, const char *key) {
    auto t = text(p, key);
    if (!t)
        return std::nullopt;
    const QString trimmed = QString::fromStdString(*t).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

std::optional<int64_t> integer(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (it->is_string()) {
        bool ok = false;
        const qlonglong v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

bool truthy(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return s == "1" || s == "true" || s == "on" || s == "yes";
    }
    return false;
}

int64_t num(const Json &obj, const char *key, int64_t fallback = 0) {
    auto v = integer(obj, key);
    return v ? *v : fallback;
}

bool validEmail(const std::string &email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$"));
    return email.size() <= 254 && re.match(QString::fromStdString(email)).hasMatch();
}

Json without(const Json &obj, std::initializer_list<const char *> keys) {
    Json out = obj;
    for (const char *k : keys)
        out.erase(k);
    return out;
}

const std::vector<std::pair<std::string, int>> &pricePeriods() {
    // Price key and the months it buys (0: never expires).
    static const std::vector<std::pair<std::string, int>> periods = {
        {"month_price", 1},     {"quarter_price", 3},     {"half_year_price", 6}, {"year_price", 12},
        {"two_year_price", 24}, {"three_year_price", 36}, {"onetime_price", 0},   {"reset_price", -1}};
    return periods;
}

// XBoard's own names of the price periods.
std::string xboardPeriodName(const std::string &priceKey) {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"month_price", "monthly"},   {"quarter_price", "quarterly"},   {"half_year_price", "half_yearly"},
        {"year_price", "yearly"},     {"two_year_price", "two_yearly"}, {"three_year_price", "three_yearly"},
        {"onetime_price", "onetime"}, {"reset_price", "reset_traffic"}};
    for (const auto &[key, name] : names)
        if (key == priceKey)
            return name;
    return priceKey;
}

std::string priceKeyOf(const std::string &period) {
    for (const auto &[key, months] : pricePeriods()) {
        (void)months;
        if (xboardPeriodName(key) == period)
            return key;
    }
    return period;
}

} // namespace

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

std::optional<Json> PanelApi::loadState(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    Json state = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!state.is_object()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON object").arg(path);
        return std::nullopt;
    }
    for (const char *name : {"users", "plans", "nodes", "payment_methods", "coupons", "gift_cards", "notices",
                             "knowledge", "tickets", "orders", "invite_codes", "commission_logs"}) {
        if (!state.contains(name) || !state[name].is_array())
            state[name] = Json::array();
    }
    int64_t id = 0;
    for (Json &user : state["users"]) {
        if (!user.is_object() || !user.contains("email") || !user["email"].is_string()) {
            if (error)
                *error = QStringLiteral("every user needs an e-mail address");
            return std::nullopt;
        }
        // Seeded passwords arrive in the clear; only their hash is kept (and written back).
        if (user.contains("password") && user["password"].is_string()) {
            user["password_hash"] = newPasswordHash(user["password"].get<std::string>());
            user.erase("password");
        }
        id = std::max(id + 1, num(user, "id", id + 1));
        if (!user.contains("id"))
            user["id"] = id;
        if (!user.contains("token") || !user["token"].is_string())
            user["token"] = randomHex(16);
        if (!user.contains("uuid") || !user["uuid"].is_string())
            user["uuid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    }
    return state;
}

PanelApi::PanelApi(Dialect dialect, Json state, QString statePath, QString templateDir)
    : dialect_(dialect), state_(std::move(state)), statePath_(std::move(statePath)),
      templateDir_(std::move(templateDir)) {
    jwtKey_ = QByteArray::fromStdString(randomHex(32));
    addRoutes();
}

void PanelApi::route(std::string path, std::string method, bool needsUser, Handler handler) {
    routes_.push_back({"/api/v1/" + path, std::move(method), needsUser, handler});
}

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
    route("user/invite/save", "GET", true, &PanelApi::inviteSave);
    route("user/invite/details", "GET", true, &PanelApi::inviteDetails);
    route("user/transfer", "POST", true, &PanelApi::transfer);
    if (dialect_ == Dialect::XBoard)
        route("user/gift-card/redeem", "POST", true, &PanelApi::giftCardRedeem);
    else
        route("user/redeemgiftcard", "POST", true, &PanelApi::giftCardRedeem);
    route("client/app/getVersion", "GET", false, &PanelApi::appVersion);
    route("client/subscribe", "GET", false, &PanelApi::subscribe);
}

Json PanelApi::flag(bool on) const {
    return dialect_ == Dialect::XBoard ? Json(on) : Json(on ? 1 : 0);
}

Json PanelApi::priceValue(int64_t cents) const {
    // XBoard keeps prices in major units and multiplies them by 100 on the
    // way out, so a price like 19.9 arrives as 1989.9999999999998.
    if (dialect_ == Dialect::XBoard)
        return (static_cast<double>(cents) / 100.0) * 100.0;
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

HttpReply PanelApi::ok(Json data, const std::string &message) const {
    if (dialect_ == Dialect::XBoard)
        return raw(
            Json{{"status", "success"}, {"message", message}, {"data", std::move(data)}, {"error", nullptr}});
    return raw(Json{{"data", std::move(data)}});
}

HttpReply PanelApi::fail(const std::string &message, int xboardStatus) const {
    if (dialect_ == Dialect::XBoard)
        return raw(Json{{"status", "fail"}, {"message", message}, {"data", nullptr}, {"error", nullptr}},
                   xboardStatus);
    return raw(Json{{"message", message}}, 500);
}

HttpReply PanelApi::invalid(const std::string &field, const std::string &message) const {
    // Laravel 8 (V2Board) sums up every validation failure in one fixed text;
    // later versions lead with the first field's message.
    const std::string summary = dialect_ == Dialect::V2Board ? "The given data was invalid." : message;
    return raw(Json{{"message", summary}, {"errors", Json{{field, Json::array({message})}}}}, 422);
}

HttpReply PanelApi::unauthenticated() const {
    const std::string message = "未登录或登陆已过期";
    if (dialect_ == Dialect::XBoard)
        return raw(Json{{"status", "fail"}, {"message", message}, {"data", nullptr}, {"error", nullptr}},
                   403);
    return raw(Json{{"message", message}}, 403);
}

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
        Json body = parseJsonObject(reply.body);
        if (body.is_object() && !body.empty()) {
            translateBody(body);
            reply.body = dump(body);
        }
    }
    std::fprintf(stderr, "[KerravoPanel] %s %s %d\n", request.method.constData(),
                 request.path.toUtf8().constData(), reply.status);
    return reply;
}

HttpReply PanelApi::dispatch(const HttpRequest &request) {
    std::string path = request.path.toStdString();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.rfind("/pay/", 0) == 0 && (request.method == "GET" || request.method == "HEAD"))
        return demoPay(path.substr(5));
    if (dialect_ == Dialect::XBoard && path.rfind("/s/", 0) == 0 &&
        (request.method == "GET" || request.method == "HEAD")) {
        Call call{request};
        call.params["token"] = path.substr(3);
        return subscribe(call);
    }

    const std::string method = request.method == "HEAD" ? "GET" : request.method.toStdString();
    if (auto forced = overridden(method, path))
        return *forced;
    const Route *found = nullptr;
    std::vector<std::string> allowed;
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
        HttpReply r =
            raw(Json{{"message", "The " + request.method.toStdString() + " method is not supported for " +
                                     route + ". Supported methods: " + list + "."}},
                405);
        r.headers.emplace_back("Allow", QByteArray::fromStdString(list));
        return r;
    }

    Call call{request};
    for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
        call.params[key.toStdString()] = value.toStdString();
    if (!request.body.isEmpty()) {
        const QByteArray type = request.header("content-type").toLower();
        const QByteArray trimmed = request.body.trimmed();
        const bool looksJson = trimmed.startsWith('{') || trimmed.startsWith('[');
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
        if (truthy(*call.user, "banned"))
            return fail("该账户已被停止使用", 400);
    }
    HttpReply reply = (this->*(found->handler))(call);
    if (method != "GET")
        persist();
    return reply;
}

std::optional<HttpReply> PanelApi::overridden(const std::string &method, const std::string &path) const {
    const Json overrides = state_.value("overrides", Json::array());
    if (!overrides.is_array())
        return std::nullopt;
    for (const Json &o : overrides) {
        if (!o.is_object())
            continue;
        const std::string m = text(o, "method").value_or("*");
        const std::string p = text(o, "path").value_or("*");
        if ((m != "*" && m != method) || (p != "*" && p != path))
            continue;
        HttpReply r;
        r.status = static_cast<int>(std::clamp<int64_t>(num(o, "status", 200), 200, 599));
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

Json &PanelApi::collection(const char *name) {
    Json &c = state_[name];
    if (!c.is_array())
        c = Json::array();
    return c;
}

Json *PanelApi::findById(const char *name, int64_t id) {
    for (Json &item : collection(name))
        if (item.is_object() && num(item, "id", -1) == id)
            return &item;
    return nullptr;
}

Json *PanelApi::userByEmail(const std::string &email) {
    const QString wanted = QString::fromStdString(email).toLower();
    for (Json &user : collection("users"))
        if (user.is_object() && QString::fromStdString(text(user, "email").value_or("")).toLower() == wanted)
            return &user;
    return nullptr;
}

Json *PanelApi::userBySubscribeToken(const std::string &token) {
    if (token.empty())
        return nullptr;
    for (Json &user : collection("users"))
        if (user.is_object() && text(user, "token") == token)
            return &user;
    return nullptr;
}

Json *PanelApi::sessionUser(const HttpRequest &request) {
    std::string value = request.header("authorization").toStdString();
    if (dialect_ == Dialect::XBoard) {
        // XBoard's token is a bearer token; the client sends auth_data verbatim.
        if (value.rfind("Bearer ", 0) != 0)
            return nullptr;
        value = value.substr(7);
    } else if (value.empty()) {
        value = request.query.queryItemValue(QStringLiteral("auth_data"), QUrl::FullyDecoded).toStdString();
    }
    auto it = sessions_.find(value);
    if (value.empty() || it == sessions_.end())
        return nullptr;
    return findById("users", it->second);
}

int64_t PanelApi::nextId(const char *name) {
    int64_t id = 0;
    for (const Json &item : collection(name))
        if (item.is_object())
            id = std::max(id, num(item, "id"));
    return id + 1;
}

std::string PanelApi::newSession(const Json &user) {
    const std::string token = randomHex(24);
    if (dialect_ == Dialect::XBoard) {
        sessions_[token] = num(user, "id");
        return "Bearer " + token;
    }
    // V2Board hands out an HS256 JWT over the user's id and the session.
    const auto b64 = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray head = b64(R"({"typ":"JWT","alg":"HS256"})");
    const QByteArray payload =
        b64(QByteArray::fromStdString(Json{{"id", num(user, "id")}, {"session", token}}.dump()));
    const QByteArray signedPart = head + '.' + payload;
    const QByteArray signature =
        b64(QMessageAuthenticationCode::hash(signedPart, jwtKey_, QCryptographicHash::Sha256));
    const std::string jwt = (signedPart + '.' + signature).toStdString();
    sessions_[jwt] = num(user, "id");
    return jwt;
}

bool PanelApi::userAvailable(const Json &user) const {
    if (num(user, "plan_id") <= 0 || truthy(user, "banned"))
        return false;
    auto exp = integer(user, "expired_at");
    if (exp && *exp > 0 && *exp < now())
        return false;
    const int64_t total = num(user, "transfer_enable");
    return total <= 0 || num(user, "u") + num(user, "d") < total;
}

void PanelApi::persist() {
    if (!truthy(state_, "write_back") || statePath_.isEmpty())
        return;
    QSaveFile file(statePath_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::fromStdString(state_.dump(2, ' ', false, Json::error_handler_t::replace)));
    file.commit();
}

std::string PanelApi::subscribeUrl(const Json &user) const {
    // XBoard serves subscriptions on a web route outside the API.
    if (dialect_ == Dialect::XBoard)
        return baseUrl_ + "/s/" + text(user, "token").value_or("");
    return baseUrl_ + "/api/v1/client/subscribe?token=" + text(user, "token").value_or("");
}

// ---- accounts ----

HttpReply PanelApi::login(Call &c) {
    const auto email = filled(c.params, "email");
    if (!email)
        return invalid("email", "邮箱不能为空");
    if (!validEmail(*email))
        return invalid("email", "邮箱格式不正确");
    const auto password = text(c.params, "password");
    if (!password || password->empty())
        return invalid("password", "密码不能为空");
    if (password->size() < 8)
        return invalid("password", "密码必须大于8个字符");
    // With "password_limit_count" set, that many wrong passwords lock the address for an hour.
    const int64_t limit = num(state_, "password_limit_count", 0);
    const std::string key = QString::fromStdString(*email).toLower().toStdString();
    if (limit > 0) {
        if (loginFailures_.size() >= 10000)
            std::erase_if(loginFailures_, [](const auto &entry) {
                return entry.second.empty() || entry.second.back() < now() - 3600;
            });
        auto &failures = loginFailures_[key];
        std::erase_if(failures, [](int64_t at) { return at < now() - 3600; });
        if (static_cast<int64_t>(failures.size()) >= limit)
            return fail("密码错误次数过多，请60分钟后再试", 429);
    }
    Json *user = userByEmail(*email);
    if (!user || !passwordMatches(*user, *password)) {
        if (limit > 0)
            loginFailures_[key].push_back(now());
        return fail("邮箱或密码错误");
    }
    loginFailures_.erase(key);
    if (truthy(*user, "banned"))
        return fail("该账户已被停止使用");
    (*user)["last_login_at"] = now();
    return ok(Json{{"token", (*user)["token"]}, {"is_admin", flag(false)}, {"auth_data", newSession(*user)}});
}

bool PanelApi::takeEmailCode(const std::string &email, const std::string &code) {
    const std::string key = QString::fromStdString(email).toLower().toStdString();
    auto it = emailCodes_.find(key);
    if (it == emailCodes_.end() || it->second.expiresAt < now() || it->second.code != code)
        return false;
    emailCodes_.erase(it);
    return true;
}

HttpReply PanelApi::registerUser(Call &c) {
    const auto email = filled(c.params, "email");
    if (!email)
        return invalid("email", "邮箱不能为空");
    if (!validEmail(*email))
        return invalid("email", "邮箱格式不正确");
    const auto password = text(c.params, "password");
    if (!password || password->empty())
        return invalid("password", "密码不能为空");
    if (password->size() < 8)
        return invalid("password", "密码必须大于8个字符");
    if (state_.contains("email_whitelist_suffix") && state_["email_whitelist_suffix"].is_array() &&
        !state_["email_whitelist_suffix"].empty()) {
        const std::string suffix = email->substr(email->find('@') + 1);
        bool listed = false;
        for (const Json &s : state_["email_whitelist_suffix"])
            listed = listed || (s.is_string() &&
                                QString::fromStdString(s.get<std::string>())
                                        .compare(QString::fromStdString(suffix), Qt::CaseInsensitive) == 0);
        if (!listed)
            return fail("邮箱后缀不处于白名单中");
    }
    const bool codesOn = truthy(state_, "email_verify");
    if (codesOn) {
        const auto code = filled(c.params, "email_code");
        if (!code)
            return fail("邮箱验证码不能为空");
        if (!takeEmailCode(*email, *code))
            return fail("邮箱验证码有误");
    }
    std::optional<int64_t> inviter;
    if (const auto invite = filled(c.params, "invite_code")) {
        for (Json &code : collection("invite_codes"))
            if (code.is_object() && text(code, "code") == *invite && num(code, "status") == 0) {
                inviter = num(code, "user_id");
                code["pv"] = num(code, "pv") + 1;
            }
        if (!inviter && truthy(state_, "invite_force"))
            return fail("邀请码无效");
    } else if (truthy(state_, "invite_force")) {
        return fail("必须使用邀请码才可以注册");
    }
    if (userByEmail(*email))
        return fail("邮箱已在系统中存在");
    Json user = {{"id", nextId("users")},
                 {"email", *email},
                 {"password_hash", newPasswordHash(*password)},
                 {"balance", 0},
                 {"commission_balance", 0},
                 {"commission_rate", nullptr},
                 {"plan_id", nullptr},
                 {"expired_at", 0},
                 {"transfer_enable", 0},
                 {"u", 0},
                 {"d", 0},
                 {"banned", 0},
                 {"token", randomHex(16)},
                 {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                 {"invite_user_id", inviter ? Json(*inviter) : Json(nullptr)},
                 {"created_at", now()},
                 {"last_login_at", now()}};
    collection("users").push_back(user);
    return ok(Json{{"token", user["token"]}, {"is_admin", flag(false)}, {"auth_data", newSession(user)}});
}

HttpReply PanelApi::forget(Call &c) {
    const auto email = filled(c.params, "email");
    if (!email)
        return invalid("email", "邮箱不能为空");
    if (!validEmail(*email))
        return invalid("email", "邮箱格式不正确");
    const auto password = text(c.params, "password");
    if (!password || password->empty())
        return invalid("password", "密码不能为空");
    if (password->size() < 8)
        return invalid("password", "密码必须大于8个字符");
    const auto code = filled(c.params, "email_code");
    if (!code)
        return invalid("email_code", "邮箱验证码不能为空");
    if (!takeEmailCode(*email, *code))
        return fail("邮箱验证码有误");
    Json *user = userByEmail(*email);
    if (!user)
        return fail("该邮箱不存在系统中");
    (*user)["password_hash"] = newPasswordHash(*password);
    // Sessions opened with the old password end.
    const int64_t id = num(*user, "id");
    std::erase_if(sessions_, [id](const auto &entry) { return entry.second == id; });
    return ok(true);
}

HttpReply PanelApi::sendEmailVerify(Call &c) {
    const auto email = filled(c.params, "email");
    if (!email)
        return invalid("email", "邮箱不能为空");
    if (!validEmail(*email))
        return invalid("email", "邮箱格式不正确");
    // With "email_code_interval" set, a second code for the address waits that long.
    const std::string key = QString::fromStdString(*email).toLower().toStdString();
    const int64_t interval = num(state_, "email_code_interval", 0);
    if (auto it = emailCodes_.find(key);
        interval > 0 && it != emailCodes_.end() && it->second.sentAt + interval > now())
        return fail("验证码已发送，请过一会再请求", 429);
    const std::string code = randomDigits(6);
    // Codes for many addresses must not pile up: expired ones go first.
    if (emailCodes_.size() >= 1000)
        std::erase_if(emailCodes_, [](const auto &entry) { return entry.second.expiresAt < now(); });
    if (emailCodes_.size() >= 10000)
        return fail("验证码已发送，请过一会再请求", 429);
    emailCodes_[key] = {code, now() + 300, now()};
    // There is no mail server here: the operator reads the code from the log.
    if (announce)
        announce(QStringLiteral("[KerravoPanel] e-mail code for %1: %2")
                     .arg(QString::fromStdString(*email), QString::fromStdString(code)));
    return ok(true);
}

HttpReply PanelApi::guestConfig(Call &) {
    Json suffix = state_.value("email_whitelist_suffix", Json(0));
    if (!suffix.is_array() || suffix.empty())
        suffix = 0;
    Json out{{"tos_url", state_.value("tos_url", Json(nullptr))},
             {"is_email_verify", truthy(state_, "email_verify") ? 1 : 0},
             {"is_invite_force", truthy(state_, "invite_force") ? 1 : 0},
             {"email_whitelist_suffix", suffix},
             {"is_recaptcha", 0},
             {"recaptcha_site_key", nullptr},
             {"app_name", state_.value("app_name", Json("Kerravo"))},
             {"app_description", state_.value("app_description", Json(""))},
             {"app_url", state_.value("app_url", Json(nullptr))},
             {"logo", state_.value("logo", Json(nullptr))}};
    if (dialect_ == Dialect::XBoard) {
        // XBoard's captcha settings beside the older reCAPTCHA pair.
        out["is_captcha"] = 0;
        out["captcha_type"] = "recaptcha";
        out["recaptcha_v3_site_key"] = nullptr;
        out["recaptcha_v3_score_threshold"] = 0.5;
        out["turnstile_site_key"] = nullptr;
    }
    return ok(out);
}

// ---- user data ----

Json PanelApi::publicPlan(const Json &plan) const {
    Json out = without(plan, {"internal"});
    Json prices = Json::object();
    for (const auto &[key, months] : pricePeriods()) {
        (void)months;
        auto price = integer(plan, key.c_str());
        const Json value = price ? priceValue(*price) : Json(nullptr);
        out[key] = value;
        if (!value.is_null())
            prices[xboardPeriodName(key)] = value;
    }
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
        out.erase(key);
        if (auto price = integer(plan, key.c_str()))
            prices[xboardPeriodName(key)] = static_cast<double>(*price) / 100.0;
    }
    for (const char *key : {"show", "sell", "renew"})
        out[key] = flag(num(plan, key, 1) != 0);
    out["prices"] = prices;
    return out;
}

HttpReply PanelApi::userInfo(Call &c) {
    const Json &u = *c.user;
    Json out;
    for (const char *key :
         {"email", "transfer_enable", "device_limit", "last_login_at", "created_at", "banned", "auto_renewal",
          "remind_expire", "remind_traffic", "expired_at", "balance", "commission_balance", "plan_id",
          "discount", "commission_rate", "telegram_id", "uuid"})
        out[key] = u.value(key, Json(nullptr));
    out["balance"] = num(u, "balance");
    out["commission_balance"] = num(u, "commission_balance");
    for (const char *key : {"banned", "remind_expire", "remind_traffic"})
        out[key] = flag(truthy(u, key));
    // XBoard casts the rate to a float; V2Board sends what it stores.
    if (const auto rate = integer(u, "commission_rate"); rate && dialect_ == Dialect::XBoard)
        out["commission_rate"] = static_cast<double>(*rate);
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
    out["u"] = num(u, "u");
    out["d"] = num(u, "d");
    out["transfer_enable"] = num(u, "transfer_enable");
    // The panels look the plan up only for a user who has one.
    if (num(u, "plan_id") > 0) {
        Json *plan = findById("plans", num(u, "plan_id"));
        out["plan"] = plan ? rawPlan(*plan) : Json(nullptr);
    }
    out["subscribe_url"] = subscribeUrl(u);
    out["reset_day"] = u.value("reset_day", Json(nullptr));
    out["next_reset_at"] = u.value("next_reset_at", Json(nullptr));
    return ok(out);
}

HttpReply PanelApi::userCommConfig(Call &) {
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
    if (!userAvailable(*c.user))
        return ok(list);
    int64_t id = 0;
    for (const Json &node : collection("nodes")) {
        if (!node.is_object())
            continue;
        ++id;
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

// ---- notices, knowledge, tickets ----

HttpReply PanelApi::noticeFetch(Call &c) {
    std::vector<Json> shown;
    for (const Json &n : collection("notices"))
        if (n.is_object() && num(n, "show", 1) != 0)
            shown.push_back(n);
    std::stable_sort(shown.begin(), shown.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    const int64_t current = std::max<int64_t>(1, integer(c.params, "current").value_or(1));
    const int64_t pageSize = std::clamp<int64_t>(integer(c.params, "pageSize").value_or(5), 1, 100);
    Json page = Json::array();
    for (int64_t i = (current - 1) * pageSize;
         i < static_cast<int64_t>(shown.size()) && i < current * pageSize; ++i)
        page.push_back(shown[static_cast<size_t>(i)]);
    // This answer has no envelope in any dialect.
    return raw(Json{{"data", page}, {"total", shown.size()}});
}

HttpReply PanelApi::knowledgeFetch(Call &c) {
    if (c.params.contains("id")) {
        auto id = integer(c.params, "id");
        Json *article = id ? findById("knowledge", *id) : nullptr;
        if (!article || num(*article, "show", 1) == 0)
            return fail("文章不存在");
        return ok(without(*article, {"show", "sort"}));
    }
    const std::string language = filled(c.params, "language").value_or("zh-CN");
    const std::string keyword = filled(c.params, "keyword").value_or("");
    Json grouped = Json::object();
    for (const Json &a : collection("knowledge")) {
        if (!a.is_object() || num(a, "show", 1) == 0 || text(a, "language").value_or("zh-CN") != language)
            continue;
        if (!keyword.empty() && text(a, "title").value_or("").find(keyword) == std::string::npos &&
            text(a, "body").value_or("").find(keyword) == std::string::npos)
            continue;
        const std::string category = text(a, "category").value_or("");
        Json item{{"id", a.value("id", Json(0))},
                  {"category", category},
                  {"title", a.value("title", Json(""))},
                  {"updated_at", a.value("updated_at", Json(0))}};
        // XBoard's list items carry their body too.
        if (dialect_ == Dialect::XBoard)
            item["body"] = a.value("body", Json(""));
        grouped[category].push_back(item);
    }
    // An empty grouping comes out as a list, as the panels send it.
    return ok(grouped.empty() ? Json::array() : grouped);
}

HttpReply PanelApi::ticketFetch(Call &c) {
    const int64_t uid = num(*c.user, "id");
    if (c.params.contains("id")) {
        auto id = integer(c.params, "id");
        Json *ticket = id ? findById("tickets", *id) : nullptr;
        if (!ticket || num(*ticket, "user_id") != uid)
            return fail("工单不存在");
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
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    return ok(Json(list));
}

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
    for (const Json &t : collection("tickets"))
        if (t.is_object() && num(t, "user_id") == uid && num(t, "status") == 0)
            return fail("存在未关闭的工单");
    const int64_t id = nextId("tickets");
    collection("tickets").push_back(Json{{"id", id},
                                         {"user_id", uid},
                                         {"subject", *subject},
                                         {"level", *level},
                                         {"status", 0},
                                         {"reply_status", 1},
                                         {"created_at", now()},
                                         {"updated_at", now()},
                                         {"message", Json::array({Json{{"id", 1},
                                                                       {"user_id", uid},
                                                                       {"message", *message},
                                                                       {"created_at", now()},
                                                                       {"updated_at", now()}}})}});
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
    if (!ticket || num(*ticket, "user_id") != uid)
        return fail("工单不存在");
    if (num(*ticket, "status") != 0)
        return fail("工单已关闭，无法回复");
    Json &messages = (*ticket)["message"];
    if (!messages.is_array())
        messages = Json::array();
    // V2Board lets a user reply again only after support answered.
    if (dialect_ != Dialect::XBoard && !messages.empty() && messages.back().is_object() &&
        num(messages.back(), "user_id") == uid)
        return fail("请等待技术支持回复");
    messages.push_back(Json{{"id", static_cast<int64_t>(messages.size()) + 1},
                            {"user_id", uid},
                            {"message", *message},
                            {"created_at", now()},
                            {"updated_at", now()}});
    (*ticket)["updated_at"] = now();
    (*ticket)["reply_status"] = 1;
    return ok(true);
}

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

HttpReply PanelApi::ticketWithdraw(Call &c) {
    if (truthy(state_, "withdraw_close"))
        return fail("用户提现功能已关闭");
    const auto method = filled(c.params, "withdraw_method");
    if (!method)
        return invalid("withdraw_method", "提现方式不能为空");
    const auto account = filled(c.params, "withdraw_account");
    if (!account)
        return invalid("withdraw_account", "提现账号不能为空");
    bool known = false;
    for (const Json &m : state_.value("withdraw_methods", Json::array({"支付宝", "USDT"})))
        known = known || (m.is_string() && m.get<std::string>() == *method);
    if (!known)
        return fail("提现方式不支持");
    const int64_t balance = num(*c.user, "commission_balance");
    const int64_t limit = num(state_, "withdraw_limit", 100) * 100;
    if (balance < limit)
        return fail("当前系统要求的提现门槛佣金需为：" + std::to_string(limit / 100) + "元");
    if (auto amount = integer(c.params, "withdraw_amount"); amount && (*amount <= 0 || *amount > balance))
        return fail("推广佣金余额不足");
    const int64_t uid = num(*c.user, "id");
    std::string message = "提现方式：" + *method + "\r\n提现账号：" + *account + "\r\n";
    // The amount the user asked for, when the client sent one, for whoever pays it out.
    if (auto amount = integer(c.params, "withdraw_amount"))
        message += "提现金额：" + std::to_string(*amount / 100) + "." + (*amount % 100 < 10 ? "0" : "") +
                   std::to_string(*amount % 100) + "\r\n";
    collection("tickets").push_back(Json{{"id", nextId("tickets")},
                                         {"user_id", uid},
                                         {"subject", "[提现申请] 本工单由系统发出"},
                                         {"level", 2},
                                         {"status", 0},
                                         {"reply_status", 1},
                                         {"created_at", now()},
                                         {"updated_at", now()},
                                         {"message", Json::array({Json{{"id", 1},
                                                                       {"user_id", uid},
                                                                       {"message", message},
                                                                       {"created_at", now()},
                                                                       {"updated_at", now()}}})}});
    return ok(true);
}

// ---- orders and payment ----

std::optional<std::string> PanelApi::couponProblem(const Json &coupon, std::optional<int64_t> planId,
                                                   const std::optional<std::string> &period) const {
    if (auto limit = integer(coupon, "limit_use"); limit && *limit <= 0)
        return "优惠券已无可用次数";
    if (auto start = integer(coupon, "started_at"); start && *start > now())
        return "优惠券还未到可用时间";
    if (auto end = integer(coupon, "ended_at"); end && *end > 0 && *end < now())
        return "优惠券已过期";
    const Json plans = coupon.value("limit_plan_ids", Json(nullptr));
    if (planId && plans.is_array() && !plans.empty()) {
        bool listed = false;
        for (const Json &p : plans)
            listed = listed || integer(Json{{"v", p}}, "v") == planId;
        if (!listed)
            return "该订阅无法使用此优惠码";
    }
    const Json periods = coupon.value("limit_period", Json(nullptr));
    if (period && periods.is_array() && !periods.empty()) {
        bool listed = false;
        for (const Json &p : periods)
            listed = listed || (p.is_string() && p.get<std::string>() == *period);
        if (!listed)
            return "该订阅周期无法使用此优惠码";
    }
    return std::nullopt;
}

int64_t PanelApi::couponDiscount(const Json &coupon, int64_t amount) {
    const int64_t value = num(coupon, "value");
    const int64_t discount = num(coupon, "type", 1) == 2 ? (amount * value + 50) / 100 : value;
    return std::clamp<int64_t>(discount, 0, amount);
}

Json PanelApi::publicOrder(const Json &order) {
    Json out = order;
    Json *plan = num(order, "plan_id") > 0 ? findById("plans", num(order, "plan_id")) : nullptr;
    out["plan"] = plan ? publicPlan(*plan) : Json(nullptr);
    return out;
}

HttpReply PanelApi::orderSave(Call &c) {
    Json &user = *c.user;
    auto period = filled(c.params, "period");
    if (!period)
        return invalid("period", "订阅周期不能为空");
    if (dialect_ == Dialect::XBoard)
        period = priceKeyOf(*period);
    const bool deposit = *period == "deposit";
    const auto planId = integer(c.params, "plan_id");
    if (!planId && !deposit)
        return invalid("plan_id", "套餐ID不能为空");
    if (!deposit && std::none_of(pricePeriods().begin(), pricePeriods().end(),
                                 [&](const auto &p) { return p.first == *period; }))
        return invalid("period", "订阅周期格式有误");
    const int64_t uid = num(user, "id");
    for (const Json &o : collection("orders"))
        if (o.is_object() && num(o, "user_id") == uid && (num(o, "status") == 0 || num(o, "status") == 1))
            return fail("您有未付款或开通中的订单，请稍后再试或将其取消");

    Json order = {
        {"id", nextId("orders")},
        {"user_id", uid},
        {"plan_id", deposit ? 0 : *planId},
        {"coupon_id", nullptr},
        {"payment_id", nullptr},
        {"period", *period},
        {"trade_no", QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() +
                         randomDigits(8)},
        {"total_amount", 0},
        {"handling_amount", nullptr},
        {"balance_amount", nullptr},
        {"discount_amount", nullptr},
        {"surplus_amount", nullptr},
        {"refund_amount", nullptr},
        {"status", 0},
        {"commission_status", 0},
        {"commission_balance", 0},
        {"paid_at", nullptr},
        {"created_at", now()},
        {"updated_at", now()}};
    int64_t total = 0;
    if (deposit) {
        const auto amount = integer(c.params, "deposit_amount");
        if (!amount || *amount <= 0)
            return fail("充值金额必须大于0");
        if (*amount > 9999999)
            return fail("充值金额不能超过99999.99");
        order["type"] = 9;
        order["deposit_amount"] = *amount;
        total = *amount;
    } else {
        Json *plan = findById("plans", *planId);
        if (!plan)
            return fail("该订阅不存在");
        const auto price = integer(*plan, period->c_str());
        if (!price)
            return fail("该订阅周期无法进行购买");
        if (*period == "reset_price") {
            if (!userAvailable(user) &&
                !(num(user, "plan_id") == *planId && num(user, "transfer_enable") > 0))
                return fail("订阅已过期或无有效订阅，无法购买重置包");
            if (num(user, "plan_id") != *planId)
                return fail("该订阅无法购买重置包");
            order["type"] = 4;
        } else if (num(user, "plan_id") == *planId && userAvailable(user)) {
            order["type"] = 2;
        } else if (userAvailable(user)) {
            order["type"] = 3;
        } else {
            order["type"] = 1;
        }
        total = *price;
        if (const auto code = filled(c.params, "coupon_code")) {
            Json *coupon = nullptr;
            for (Json &cp : collection("coupons"))
                if (cp.is_object() && text(cp, "code") == *code)
                    coupon = &cp;
            if (!coupon)
                return fail("优惠券无效");
            if (auto problem = couponProblem(*coupon, planId, period))
                return fail(*problem);
            const int64_t discount = couponDiscount(*coupon, total);
            order["coupon_id"] = num(*coupon, "id");
            order["discount_amount"] = discount;
            total -= discount;
            if (auto limit = integer(*coupon, "limit_use"))
                (*coupon)["limit_use"] = *limit - 1;
        }
    }
    // The balance pays what it can only when the user chose it.
    if (!deposit && truthy(c.params, "use_balance")) {
        const int64_t balance = num(user, "balance");
        const int64_t used = std::min(balance, total);
        if (used > 0) {
            user["balance"] = balance - used;
            order["balance_amount"] = used;
            total -= used;
        }
    }
    order["total_amount"] = total;
    const std::string tradeNo = order["trade_no"].get<std::string>();
    collection("orders").push_back(std::move(order));
    return ok(tradeNo);
}

void PanelApi::completeOrder(Json &order) {
    order["status"] = 3;
    order["paid_at"] = now();
    order["updated_at"] = now();
    Json *user = findById("users", num(order, "user_id"));
    if (!user)
        return;
    const std::string period = text(order, "period").value_or("");
    if (period == "deposit") {
        (*user)["balance"] = num(*user, "balance") + num(order, "deposit_amount");
        return;
    }
    Json *plan = findById("plans", num(order, "plan_id"));
    if (!plan)
        return;
    if (period == "reset_price") {
        (*user)["u"] = 0;
        (*user)["d"] = 0;
    } else {
        int months = 0;
        for (const auto &[key, m] : pricePeriods())
            if (key == period)
                months = m;
        const bool renew = num(*user, "plan_id") == num(*plan, "id") && userAvailable(*user);
        if (!renew) {
            (*user)["u"] = 0;
            (*user)["d"] = 0;
        }
        (*user)["plan_id"] = num(*plan, "id");
        (*user)["transfer_enable"] = num(*plan, "transfer_enable") * bytesPerGb;
        if (months <= 0) {
            (*user)["expired_at"] = nullptr;
        } else {
            const int64_t current = num(*user, "expired_at");
            const int64_t start = renew && current > now() ? current : now();
            (*user)["expired_at"] = QDateTime::fromSecsSinceEpoch(start).addMonths(months).toSecsSinceEpoch();
        }
    }
    // The inviter earns a share of what was paid.
    const int64_t paid = num(order, "total_amount") + num(order, "balance_amount");
    if (Json *inviter =
            integer(*user, "invite_user_id") ? findById("users", num(*user, "invite_user_id")) : nullptr;
        inviter && paid > 0) {
        const int64_t rate =
            integer(*inviter, "commission_rate").value_or(num(state_, "commission_rate", 10));
        const int64_t earned = paid * rate / 100;
        if (earned > 0) {
            (*inviter)["commission_balance"] = num(*inviter, "commission_balance") + earned;
            order["commission_balance"] = earned;
            order["commission_status"] = 2;
            collection("commission_logs")
                .push_back(Json{{"id", nextId("commission_logs")},
                                {"invite_user_id", num(*inviter, "id")},
                                {"user_id", num(*user, "id")},
                                {"trade_no", order["trade_no"]},
                                {"order_amount", paid},
                                {"get_amount", earned},
                                {"created_at", now()},
                                {"updated_at", now()}});
        }
    }
}

HttpReply PanelApi::orderCheckout(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    Json *order = nullptr;
    for (Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id"))
            order = &o;
    if (!order || num(*order, "status") != 0)
        return fail("订单不存在或已支付");
    if (num(*order, "total_amount") <= 0) {
        completeOrder(*order);
        // Paid from the balance (or free): no payment step follows.
        return raw(Json{{"type", -1}, {"data", true}});
    }
    const auto methodId = integer(c.params, "method");
    Json *method = nullptr;
    if (methodId)
        for (Json &m : collection("payment_methods"))
            if (m.is_object() && num(m, "id", -1) == *methodId && num(m, "enable", 1) != 0)
                method = &m;
    if (!method)
        return fail("支付方式不可用");
    // Each checkout states the fee of its own method: one chosen before is
    // dropped. The fee is charged on top of the order's total.
    const int64_t total = num(*order, "total_amount");
    const int64_t handling =
        (total * num(*method, "handling_fee_percent") + 50) / 100 + num(*method, "handling_fee_fixed");
    (*order)["handling_amount"] = handling > 0 ? Json(handling) : Json(nullptr);
    (*order)["payment_id"] = num(*method, "id");
    return raw(Json{{"type", num(*method, "type", 1)}, {"data", baseUrl_ + "/pay/" + *tradeNo}});
}

HttpReply PanelApi::orderFetch(Call &c) {
    const auto status = integer(c.params, "status");
    std::vector<Json> list;
    for (const Json &o : collection("orders"))
        if (o.is_object() && num(o, "user_id") == num(*c.user, "id") &&
            (!status || num(o, "status") == *status))
            list.push_back(publicOrder(o));
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    return ok(Json(list));
}

HttpReply PanelApi::orderDetail(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    for (const Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id")) {
            Json out = publicOrder(o);
            out["try_out_plan_id"] = 0;
            if (dialect_ == Dialect::XBoard) {
                Json *method =
                    num(o, "payment_id") > 0 ? findById("payment_methods", num(o, "payment_id")) : nullptr;
                out["payment"] = method ? Json{{"id", method->value("id", Json(0))},
                                               {"name", method->value("name", Json(""))},
                                               {"payment", method->value("payment", Json(""))}}
                                        : Json(nullptr);
            }
            return ok(out);
        }
    return fail("订单不存在或已支付");
}

HttpReply PanelApi::orderCheck(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    if (!tradeNo)
        return invalid("trade_no", "订单号不能为空");
    for (const Json &o : collection("orders"))
        if (o.is_object() && text(o, "trade_no") == *tradeNo && num(o, "user_id") == num(*c.user, "id"))
            return ok(num(o, "status"));
    return fail("订单不存在");
}

HttpReply PanelApi::orderCancel(Call &c) {
    const auto tradeNo = filled(c.params, "trade_no");
    // V2Board checks this in the controller, not in a form request.
    if (!tradeNo)
        return dialect_ == Dialect::XBoard ? fail("参数有误", 422) : fail("参数有误");
    for (Json &o : collection("orders")) {
        if (!o.is_object() || text(o, "trade_no") != *tradeNo || num(o, "user_id") != num(*c.user, "id"))
            continue;
        if (num(o, "status") != 0)
            return fail("只可以取消待支付订单");
        o["status"] = 2;
        o["updated_at"] = now();
        // What the balance paid goes back to it.
        if (const int64_t used = num(o, "balance_amount"); used > 0)
            (*c.user)["balance"] = num(*c.user, "balance") + used;
        return ok(true);
    }
    return fail("订单不存在");
}

HttpReply PanelApi::paymentMethods(Call &) {
    Json list = Json::array();
    for (const Json &m : collection("payment_methods"))
        if (m.is_object() && num(m, "enable", 1) != 0)
            list.push_back(Json{{"id", m.value("id", Json(0))},
                                {"name", m.value("name", Json(""))},
                                {"payment", m.value("payment", Json(""))},
                                {"icon", m.value("icon", Json(nullptr))},
                                {"handling_fee_fixed", m.value("handling_fee_fixed", Json(nullptr))},
                                {"handling_fee_percent", m.value("handling_fee_percent", Json(nullptr))}});
    return ok(list);
}

HttpReply PanelApi::couponCheck(Call &c) {
    const auto code = filled(c.params, "code");
    if (!code)
        return invalid("code", "优惠券不能为空");
    for (const Json &cp : collection("coupons")) {
        if (!cp.is_object() || text(cp, "code") != *code)
            continue;
        if (auto problem = couponProblem(cp, integer(c.params, "plan_id"), filled(c.params, "period")))
            return fail(*problem);
        return ok(cp);
    }
    return fail("优惠券无效");
}

HttpReply PanelApi::demoPay(const std::string &tradeNo) {
    HttpReply r;
    r.contentType = "text/html; charset=utf-8";
    for (Json &o : collection("orders")) {
        if (o.is_object() && text(o, "trade_no") == tradeNo && num(o, "status") == 0) {
            completeOrder(o);
            persist();
            r.body = "<!DOCTYPE html><html><body><h1>支付成功</h1><p>You can return to the "
                     "client.</p></body></html>";
            return r;
        }
    }
    r.status = 404;
    r.body = "<!DOCTYPE html><html><body><h1>订单不存在或已支付</h1></body></html>";
    return r;
}

// ---- invitations, commission, gift cards ----

HttpReply PanelApi::inviteFetch(Call &c) {
    const int64_t uid = num(*c.user, "id");
    Json codes = Json::array();
    for (const Json &code : collection("invite_codes"))
        if (code.is_object() && num(code, "user_id") == uid && num(code, "status") == 0) {
            Json shown = code;
            shown["status"] = flag(false);
            codes.push_back(shown);
        }
    int64_t invited = 0, earned = 0;
    for (const Json &u : collection("users"))
        invited += u.is_object() && num(u, "invite_user_id", -1) == uid ? 1 : 0;
    for (const Json &log : collection("commission_logs"))
        earned += log.is_object() && num(log, "invite_user_id") == uid ? num(log, "get_amount") : 0;
    const int64_t rate = integer(*c.user, "commission_rate").value_or(num(state_, "commission_rate", 10));
    const Json rateValue = dialect_ == Dialect::XBoard ? Json(static_cast<double>(rate)) : Json(rate);
    return ok(
        Json{{"codes", codes},
             {"stat", Json::array({invited, earned, 0, rateValue, num(*c.user, "commission_balance")})}});
}

HttpReply PanelApi::inviteSave(Call &c) {
    const int64_t uid = num(*c.user, "id");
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
    std::stable_sort(logs.begin(), logs.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    const int64_t current = std::max<int64_t>(1, integer(c.params, "current").value_or(1));
    const int64_t pageSize = std::clamp<int64_t>(integer(c.params, "pageSize").value_or(10), 1, 100);
    Json page = Json::array();
    for (int64_t i = (current - 1) * pageSize;
         i < static_cast<int64_t>(logs.size()) && i < current * pageSize; ++i)
        page.push_back(logs[static_cast<size_t>(i)]);
    // No envelope in any dialect.
    return raw(Json{{"data", page}, {"total", logs.size()}});
}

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

HttpReply PanelApi::giftCardRedeem(Call &c) {
    const char *field = dialect_ == Dialect::XBoard ? "code" : "giftcard";
    const auto code = filled(c.params, field);
    if (!code)
        return invalid(field, "兑换码不能为空");
    Json *card = nullptr;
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

// ---- client endpoints: version and subscription ----

HttpReply PanelApi::appVersion(Call &c) {
    const auto token = filled(c.params, "token");
    if (!token)
        return raw(Json{{"message", "token is null"}}, 403);
    if (!userBySubscribeToken(*token))
        return raw(Json{{"message", "token is error"}}, 403);
    Json version = state_.value("version", Json::object());
    Json out;
    for (const char *key : {"windows_version", "windows_download_url", "macos_version", "macos_download_url",
                            "android_version", "android_download_url"})
        out[key] = version.is_object() ? version.value(key, Json("")) : Json("");
    return ok(out);
}

namespace {

// A YAML double-quoted scalar (JSON's string form is one).
std::string quoted(const std::string &s) {
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool topLevelKey(const QString &line) {
    return !line.isEmpty() && !line.front().isSpace() && line.front() != u'#' && line.front() != u'-';
}

} // namespace

QString PanelApi::templateFile(Dialect dialect) {
    return dialect == Dialect::XBoard ? QStringLiteral("xboard-default.clash.yaml")
                                      : QStringLiteral("v2board-default.clash.yaml");
}

std::string PanelApi::subscriptionDocument(const Json &user) const {
    QFile in(templateDir_ + u'/' + templateFile(dialect_));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QString tmpl = QString::fromUtf8(in.readAll());

    std::vector<Json> nodes;
    if (userAvailable(user))
        for (const Json &node : state_.value("nodes", Json::array()))
            if (node.is_object() && node.contains("name") && node["name"].is_string())
                nodes.push_back(without(node, {"id", "tags", "rate", "show"}));
    QString appName = QString::fromStdString(state_.value("app_name", Json("Kerravo")).is_string()
                                                 ? state_["app_name"].get<std::string>()
                                                 : std::string("Kerravo"));
    appName.remove(QRegularExpression(QStringLiteral("[\"\\\\\\r\\n]")));
    if (appName.isEmpty())
        appName = QStringLiteral("Kerravo");

    QStringList out;
    bool inGroups = false;
    for (QString line : tmpl.split(u'\n')) {
        if (topLevelKey(line))
            inGroups = line.startsWith(QLatin1String("proxy-groups:"));
        if (line.trimmed() == QLatin1String("proxies:") && topLevelKey(line)) {
            if (nodes.empty()) {
                out << QStringLiteral("proxies: []");
                continue;
            }
            out << line;
            for (const Json &node : nodes)
                out << QStringLiteral("  - ") +
                           QString::fromStdString(node.dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        if (inGroups) {
            const qsizetype start = line.indexOf(QLatin1String("proxies: ["));
            const qsizetype end = start < 0 ? -1 : line.indexOf(u']', start);
            if (end > start) {
                const qsizetype open = start + 10;
                const QString existing = line.mid(open, end - open).trimmed();
                QStringList items;
                if (!existing.isEmpty())
                    items << existing;
                for (const Json &node : nodes)
                    items << QString::fromStdString(quoted(node["name"].get<std::string>()));
                // A group with no member at all would make the document unusable.
                if (items.isEmpty())
                    items << QStringLiteral("DIRECT");
                line = line.left(open) + items.join(QStringLiteral(", ")) + line.mid(end);
            }
        }
        out << line;
    }
    return out.join(u'\n').replace(QLatin1String("$app_name"), appName).toStdString();
}

HttpReply PanelApi::subscribe(Call &c) {
    const auto token = filled(c.params, "token");
    if (!token)
        return raw(Json{{"message", "token is null"}}, 403);
    const Json *user = userBySubscribeToken(*token);
    if (!user)
        return dialect_ == Dialect::XBoard ? fail("token is error", 403)
                                           : raw(Json{{"message", "token is error"}}, 403);
    // A banned user, one without traffic left or with an expired plan gets
    // nothing: XBoard refuses with an empty 403, V2Board answers an empty 200.
    if (!userAvailable(*user)) {
        HttpReply empty;
        empty.status = dialect_ == Dialect::XBoard ? 403 : 200;
        empty.contentType = "text/html; charset=utf-8";
        return empty;
    }
    HttpReply r;
    r.body = QByteArray::fromStdString(subscriptionDocument(*user));
    if (r.body.isEmpty())
        return raw(Json{{"message", "Server Error"}}, 500);
    r.contentType = "text/yaml; charset=utf-8";
    const QByteArray expire = integer(*user, "expired_at").value_or(0) > 0
                                  ? QByteArray::number(static_cast<qlonglong>(num(*user, "expired_at")))
                                  : QByteArray();
    r.headers.emplace_back(
        "subscription-userinfo",
        "upload=" + QByteArray::number(static_cast<qlonglong>(num(*user, "u"))) +
            "; download=" + QByteArray::number(static_cast<qlonglong>(num(*user, "d"))) + "; total=" +
            QByteArray::number(static_cast<qlonglong>(num(*user, "transfer_enable"))) + "; expire=" + expire);
    r.headers.emplace_back("profile-update-interval", QByteArray::number(static_cast<qlonglong>(
                                                          num(state_, "subscribe_update_interval", 24))));
    const std::string name = state_.value("app_name", Json("Kerravo")).is_string()
                                 ? state_["app_name"].get<std::string>()
                                 : std::string("Kerravo");
    r.headers.emplace_back("content-disposition", "attachment;filename*=UTF-8''" +
                                                      QUrl::toPercentEncoding(QString::fromStdString(name)));
    return r;
}

} // namespace kerravo::panel
