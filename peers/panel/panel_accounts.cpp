// Accounts: login, registration, password reset, e-mail codes and the
// guest configuration.

#include "panel_api.h"
#include "panel_secrets.h"

#include <QString>
#include <QUuid>

namespace kerravo::panel {

namespace {

// The field and message of a failed validation, as the panels' form requests
// word it.
struct Problem {
    // The request parameter at fault; invalid() uses it as the key under "errors".
    const char *field;
    // Both members point at string literals, so a Problem can be copied and returned freely.
    const char *message;
};

// Tells a missing address from a malformed one, as each has its own message. An empty result means
// `email` holds a value.
std::optional<Problem> emailProblem(const std::optional<std::string> &email) {
    if (!email)
        return Problem{"email", "邮箱不能为空"};
    if (!validEmail(*email))
        return Problem{"email", "邮箱格式不正确"};
    return std::nullopt;
}

// Reports the first problem found, the address before the password. When it returns nothing, both
// optionals hold values; login, registerUser and forget rely on that when they dereference them
// without another test.
std::optional<Problem> credentialsProblem(const std::optional<std::string> &email,
                                          const std::optional<std::string> &password) {
    if (auto problem = emailProblem(email))
        return problem;
    if (!password || password->empty())
        return Problem{"password", "密码不能为空"};
    // size() counts UTF-8 bytes: seven ASCII letters are refused and eight pass, while three
    // Chinese characters make nine bytes and pass as well.
    if (password->size() < 8)
        return Problem{"password", "密码必须大于8个字符"};
    return std::nullopt;
}

} // namespace

// Checks run in a fixed order: form, lock, password, ban. The lock comes before the password, so a
// locked address is refused even with the right one, and the ban is told only to someone who knew
// the password.
HttpReply PanelApi::login(Call &c) {
    const auto email = filled(c.params, "email");
    const auto password = text(c.params, "password");
    if (const auto problem = credentialsProblem(email, password))
        return invalid(problem->field, problem->message);
    // With "password_limit_count" set, that many wrong passwords lock the address for an hour.
    const int64_t limit = num(state_, "password_limit_count", 0);
    const std::string key = QString::fromStdString(*email).toLower().toStdString();
    if (limit > 0) {
        // Addresses that were tried once and not again would stay in the map, so at 10000 entries
        // those without a failure in the last hour are swept out.
        if (loginFailures_.size() >= 10000)
            std::erase_if(loginFailures_, [](const auto &entry) {
                return entry.second.empty() || entry.second.back() < now() - 3600;
            });
        auto &failures = loginFailures_[key];
        // A sliding window: each failure ages out by itself. With a limit of 3 and failures at
        // seconds 0, 100 and 200, a try at 300 is refused; at 3601 the first has gone, two remain
        // and the next try is let through.
        std::erase_if(failures, [](int64_t at) { return at < now() - 3600; });
        if (static_cast<int64_t>(failures.size()) >= limit)
            return fail("密码错误次数过多，请60分钟后再试", 429);
    }
    Json *user = userByEmail(*email);
    // An unknown address and a wrong password give the same answer and count alike, so the reply
    // does not tell which addresses are registered.
    if (!user || !passwordMatches(*user, *password)) {
        if (limit > 0)
            loginFailures_[key].push_back(now());
        return fail("邮箱或密码错误");
    }
    // A right password clears the count, even when the ban below then refuses the login.
    loginFailures_.erase(key);
    if (truthy(*user, "banned"))
        return fail("该账户已被停止使用");
    (*user)["last_login_at"] = now();
    // "token" is the one stored in the user's record and stays the same from login to login, while
    // "auth_data" comes from a new session.
    return ok(Json{{"token", (*user)["token"]}, {"is_admin", flag(false)}, {"auth_data", newSession(*user)}});
}

// Checks a code and uses it up: a match erases the entry, so the same code fails the second time.
// registerUser and forget share these codes, as an entry does not record what it was asked for.
bool PanelApi::takeEmailCode(const std::string &email, const std::string &code) {
    // Must be lowered exactly as in sendEmailVerify, or the stored entry would not be found.
    const std::string key = QString::fromStdString(email).toLower().toStdString();
    auto it = emailCodes_.find(key);
    // The last second still counts: a code sent at 1000 expires at 1300, is accepted at 1300 and
    // refused at 1301.
    if (it == emailCodes_.end() || it->second.expiresAt < now() || it->second.code != code)
        return false;
    emailCodes_.erase(it);
    return true;
}

// Creates the user and signs them in at once, so the reply has the same shape as that of login.
HttpReply PanelApi::registerUser(Call &c) {
    const auto email = filled(c.params, "email");
    const auto password = text(c.params, "password");
    if (const auto problem = credentialsProblem(email, password))
        return invalid(problem->field, problem->message);
    // contains() comes first because operator[] on a JSON object that is not const would add the
    // missing key to the state. A missing, empty or non-array list lets every domain register.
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
    // An invite code that matches nothing is ignored unless "invite_force" is set; the
    // registration then goes on without an inviter.
    if (const auto invite = filled(c.params, "invite_code")) {
        // Iterates by reference, so the raised "pv" lands in the state itself. The loop does not
        // stop at a match: if two usable entries had the same code, both would be counted and the
        // last one's user would become the inviter.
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
    // Stores a copy, so the local `user` stays usable for the reply below whatever the array does
    // with its storage.
    collection("users").push_back(user);
    return ok(Json{{"token", user["token"]}, {"is_admin", flag(false)}, {"auth_data", newSession(user)}});
}

// Sets a new password for the holder of an e-mailed code. It opens no session, so the user has to
// log in afterwards.
HttpReply PanelApi::forget(Call &c) {
    const auto email = filled(c.params, "email");
    const auto password = text(c.params, "password");
    if (const auto problem = credentialsProblem(email, password))
        return invalid(problem->field, problem->message);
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
    // The map's values are user ids, so this ends the sessions of this user on every device and
    // leaves those of others alone.
    std::erase_if(sessions_, [id](const auto &entry) { return entry.second == id; });
    return ok(true);
}

// Does not look at whether the address is registered, because a new user needs a code before the
// account exists.
HttpReply PanelApi::sendEmailVerify(Call &c) {
    const auto email = filled(c.params, "email");
    if (const auto problem = emailProblem(email))
        return invalid(problem->field, problem->message);
    // With "email_code_interval" set, a second code for the address waits that long.
    const std::string key = QString::fromStdString(*email).toLower().toStdString();
    const int64_t interval = num(state_, "email_code_interval", 0);
    // With an interval of 60 and a code sent at 1000, a request at 1059 is refused and one at 1060
    // gets a new code. Without the setting the interval is 0 and there is no wait.
    if (auto it = emailCodes_.find(key);
        interval > 0 && it != emailCodes_.end() && it->second.sentAt + interval > now())
        return fail("验证码已发送，请过一会再请求", 429);
    const std::string code = randomDigits(6);
    // Codes for many addresses must not pile up: expired ones go first.
    if (emailCodes_.size() >= 1000)
        std::erase_if(emailCodes_, [](const auto &entry) { return entry.second.expiresAt < now(); });
    // Counted again after the sweep: if 10000 or more entries remain, every address is turned away
    // until some have expired.
    if (emailCodes_.size() >= 10000)
        return fail("验证码已发送，请过一会再请求", 429);
    // Replaces an earlier code for the address, which stops working at once. The new one lasts 300
    // seconds.
    emailCodes_[key] = {code, now() + 300, now()};
    // There is no mail server here: the operator reads the code from the log.
    if (announce)
        announce(QStringLiteral("[KerravoPanel] e-mail code for %1: %2")
                     .arg(QString::fromStdString(*email), QString::fromStdString(code)));
    return ok(true);
}

// Answers before sign-in. The switches are sent as 1 or 0 in every dialect, without flag(), which
// would give true or false on XBoard.
HttpReply PanelApi::guestConfig(Call &c) {
    Json suffix = state_.value("email_whitelist_suffix", Json(0));
    // Clients get either a list with entries or the number 0, not an empty list.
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
    // A support chat only when the state names one (no real panel sends
    // these keys): its host is the state's, else this panel's own stand-in.
    if (const auto chat = text(state_, "crisp_website_id"); chat && !chat->empty()) {
        // Without a website id both chat keys are left out of the answer rather than sent as null.
        out["crisp_website_id"] = *chat;
        const auto host = text(state_, "crisp_chat_host");
        out["crisp_chat_host"] = host && !host->empty() ? *host : c.request.header("host").toStdString();
    }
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

} // namespace kerravo::panel
