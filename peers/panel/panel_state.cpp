// The state the panel serves from: loading and writing back the state file,
// looking records up, and the sessions of signed-in users.

#include "panel_api.h"
#include "panel_secrets.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace kerravo::panel {

// Reads the file and brings it into the shape the rest of the panel expects: the listed
// collections are arrays, and each user has an e-mail, an id, a token and a uuid. On failure it
// returns nullopt and fills error if the caller passed one.
std::optional<Json> PanelApi::loadState(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    // With exceptions turned off, malformed text gives a discarded value, which is no object
    // either, so the test below catches both cases.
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

// Returns the live array inside the state, creating it if it is missing or of another type, so
// changes made through the reference change the state.
Json &PanelApi::collection(const char *name) {
    Json &c = state_[name];
    if (!c.is_array())
        c = Json::array();
    return c;
}

// The pointer leads into the collection's array. Adding a record to the same collection can move
// its elements, so do not keep the pointer across a push_back there.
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

// An empty token is refused up front, so it cannot match a user whose stored token is empty.
Json *PanelApi::userBySubscribeToken(const std::string &token) {
    if (token.empty())
        return nullptr;
    for (Json &user : collection("users"))
        if (user.is_object() && text(user, "token") == token)
            return &user;
    return nullptr;
}

// V2Board clients may send the token as the auth_data query item when the header is empty.
// Whatever arrives is looked up whole among the keys that newSession stored; the JWT is not
// decoded.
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
    // Sessions hold the user's id and not a pointer, so they survive changes to the user list; an
    // id no longer found gives null.
    return findById("users", it->second);
}

// One above the highest id in use: 3 and 7 give 8, and an empty collection gives 1. Nothing is
// reserved, so store the record before asking again.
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
        // Stored without the "Bearer " prefix, because sessionUser strips it before the lookup.
        sessions_[token] = num(user, "id");
        return "Bearer " + token;
    }
    // V2Board hands out an HS256 JWT over the user's id and the session.
    const auto b64 = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray head = b64(R"({"typ":"JWT","alg":"HS256"})");
    // The random session value makes each sign-in's JWT different, even for the same user.
    const QByteArray payload =
        b64(QByteArray::fromStdString(Json{{"id", num(user, "id")}, {"session", token}}.dump()));
    // The signature covers the encoded head and payload joined by the dot, as the JWT format
    // requires.
    const QByteArray signedPart = head + '.' + payload;
    const QByteArray signature =
        b64(QMessageAuthenticationCode::hash(signedPart, jwtKey_, QCryptographicHash::Sha256));
    const std::string jwt = (signedPart + '.' + signature).toStdString();
    sessions_[jwt] = num(user, "id");
    return jwt;
}

// Available means holding a plan, not banned, not expired and with traffic left. A missing or zero
// expiry never ends and a quota of 0 or less is unlimited; usage equal to the quota counts as used
// up.
bool PanelApi::userAvailable(const Json &user) const {
    if (num(user, "plan_id") <= 0 || truthy(user, "banned"))
        return false;
    auto exp = integer(user, "expired_at");
    if (exp && *exp > 0 && *exp < now())
        return false;
    const int64_t total = num(user, "transfer_enable");
    return total <= 0 || num(user, "u") + num(user, "d") < total;
}

// Writes only when the state itself turns on write_back and a path is known. QSaveFile replaces
// the old file at commit, so a write that fails midway leaves the previous state in place.
void PanelApi::persist() {
    if (!truthy(state_, "write_back") || statePath_.isEmpty())
        return;
    QSaveFile file(statePath_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The replace handler swaps invalid UTF-8 for a substitute character; the default one would
    // throw.
    file.write(QByteArray::fromStdString(state_.dump(2, ' ', false, Json::error_handler_t::replace)));
    file.commit();
}

std::string PanelApi::subscribeUrl(const Json &user) const {
    // XBoard serves subscriptions on a web route outside the API.
    if (dialect_ == Dialect::XBoard)
        return baseUrl_ + "/s/" + text(user, "token").value_or("");
    return baseUrl_ + "/api/v1/client/subscribe?token=" + text(user, "token").value_or("");
}

} // namespace kerravo::panel
