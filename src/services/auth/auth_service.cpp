/*
 * Keeps the user's session with the panel: it signs in, registers, resets passwords, stores the
 * token and signs in again silently when the panel reports the session as invalid. The work runs
 * on one shared State, which suspended coroutines keep alive and in which they look for a
 * destroyed service or a sign-out. Session and guest requests go through send, whose answers
 * checkAnswer inspects; a not-logged-in answer leads to onTokenInvalid and then silentRelogin.
 * Logins go straight to a PanelClient, and loginWithFallback repeats them over other addresses
 * while the outcome is still open.
 */
#include "services/auth/auth_service.h"

#include "models/json_values.h"
#include "services/auth/auth_service_state.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "runtime/event_bus.h"
#include "runtime/local_time_text.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/network_error.h"
#include "services/panel/panel_values.h"
#include "state/preferences_store.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace kerravo {

using auth_service_detail::firstText;
using auth_service_detail::textIs;

namespace {

// checkAnswer and send recognise the login by a piece of this path, so a changed path has to be
// changed there as well.
const QString loginPath = QStringLiteral("/api/v1/passport/auth/login");
// What every dialect's panel says when the request carries no valid session.
// not a catalogue text: matched against the panel's answer
const QString notLoggedInMessage = QStringLiteral("未登录");

// Least time between the starts of two silent re-logins, so a panel that keeps refusing fresh
// tokens cannot cause a login loop. After a start at 100'000 ms, a refusal at 120'000 is ignored
// and one at 130'000 may start the next.
constexpr qint64 reloginGuardMs = 30'000;

QString nowText(Clock &clock) {
    return localDateTimeText(clock.nowUs(), QLatin1Char(' '));
}

// Recognises a web page sent in place of the panel's JSON. The search is case-sensitive, so a
// further spelling has to be listed to be found.
bool looksLikeHtml(const QString &text) {
    return text.contains(QLatin1String("<html")) || text.contains(QLatin1String("<!DOCTYPE")) ||
           text.contains(QLatin1String("<HTML")) || text.contains(QLatin1String("<head"));
}

// Accepts the token as a bare string or inside an object, where "token" goes before "access_token"
// and a null member counts as absent: {"token": null, "access_token": "abc"} gives "abc". A value
// of another shape is turned into text as a whole.
QString tokenFrom(const json &authData) {
    if (authData.is_string())
        return jsonText(authData);
    if (authData.is_object()) {
        if (authData.contains("token") && !authData["token"].is_null())
            return jsonText(authData["token"]);
        if (authData.contains("access_token") && !authData["access_token"].is_null())
            return jsonText(authData["access_token"]);
    }
    return jsonText(authData);
}

json techDetails(const QString &text) {
    return json{{"tech_details", text.toStdString()}};
}

} // namespace

AuthService::AuthService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
    if (!d_->options.address.getBaseUrl)
        d_->options.address = PanelAddressSource::dynamic();
    if (!d_->options.urlList)
        d_->options.urlList = [](QString failed) -> QCoro::Task<QStringList> {
            QStringList list = co_await DynamicBaseUrlService::instance().getUrlList(failed);
            co_return list;
        };
    if (!d_->options.forceSwitchBaseUrl)
        d_->options.forceSwitchBaseUrl = [](QString url) {
            DynamicBaseUrlService::instance().forceSwitchBaseUrl(url);
        };

    // The base address a login picked is reused for 180 s, then asked afresh.
    std::weak_ptr<State> weak = d_;
    // State owns this source and the client, so their lambdas hold State weakly. A strong pointer
    // would close a cycle and State would never be freed.
    PanelAddressSource source;
    source.getBaseUrl = [weak]() -> QCoro::Task<PanelAddressSource::Answer> {
        // The weak pointer is passed as a parameter because a coroutine copies its parameters into
        // its own frame, while captures stay in the lambda object, which may be gone when the
        // coroutine resumes.
        return [](auto weak) -> QCoro::Task<PanelAddressSource::Answer> {
            std::shared_ptr<State> d = weak.lock();
            if (!d)
                co_return PanelAddressSource::Answer{QString(), appMessages().apiAddressUnavailable()};
            // An address stored at 1'000'000 ms serves up to 1'179'999; at 1'180'000 the services
            // are asked again.
            if (d->currentBaseUrl && d->currentBaseUrlAtMs &&
                d->clock().nowMs() - *d->currentBaseUrlAtMs < 180'000)
                co_return PanelAddressSource::Answer{*d->currentBaseUrl, QString()};
            // The address services may take long on a bad network: past 20 s
            // the address in use serves, or the request fails unsent.
            QCoro::Task<PanelAddressSource::Answer> asking = d->options.address.getBaseUrl();
            QCoro::Task<std::optional<PanelAddressSource::Answer>> limited =
                withTimeLimit(std::move(asking), d->clock(), addressLookupLimit);
            const std::optional<PanelAddressSource::Answer> found = co_await std::move(limited);
            if (!weak.lock())
                co_return PanelAddressSource::Answer{QString(), appMessages().apiAddressUnavailable()};
            // A passed time limit becomes an empty answer, so it takes the same branch as services
            // that found nothing. The old address then serves even past its 180 s, and its time is
            // not renewed, so the next request asks again.
            PanelAddressSource::Answer answer = found.value_or(PanelAddressSource::Answer{});
            if (answer.url.isEmpty()) {
                if (d->currentBaseUrl)
                    co_return PanelAddressSource::Answer{*d->currentBaseUrl, QString()};
                co_return PanelAddressSource::Answer{QString(), appMessages().apiAddressUnavailable()};
            }
            d->currentBaseUrl = answer.url;
            d->currentBaseUrlAtMs = d->clock().nowMs();
            co_return answer;
        }(weak);
    };
    // Clears both layers: with the cached copy alone gone, the source underneath could hand back
    // the address that was to be forgotten.
    source.clearCurrentBaseUrl = [weak] {
        if (std::shared_ptr<State> d = weak.lock()) {
            d->currentBaseUrl.reset();
            d->currentBaseUrlAtMs.reset();
            if (d->options.address.clearCurrentBaseUrl)
                d->options.address.clearCurrentBaseUrl();
        }
    };
    d_->source = source;
    PanelClient::Options clientOptions;
    clientOptions.limits = {Clock::Duration(30'000), Clock::Duration(30'000), Clock::Duration(30'000)};
    clientOptions.address = source;
    // A stored token goes out as stored, an empty one included.
    clientOptions.authorization = [weak]() -> std::optional<QString> {
        // The token is read when the client asks for it, not when the client is built, so a token
        // saved later is used without building a new client.
        std::shared_ptr<State> d = weak.lock();
        return d ? d->token : std::nullopt;
    };
    clientOptions.panelConfig = d_->options.panelConfig;
    clientOptions.clock = d_->options.clock;
    d_->client = std::make_unique<PanelClient>(std::move(clientOptions));
}

AuthService::~AuthService() {
    // Suspended coroutines still hold State after this, but the service itself is gone. They must
    // test this flag after resuming and before using a member function, as send does before
    // checkAnswer.
    d_->gone = true;
}

PanelClient &AuthService::client() {
    return *d_->client;
}

const SecretAccess &AuthService::secrets() const {
    return d_->options.secrets;
}

PreferencesStore *AuthService::preferences() const {
    return d_->options.preferences;
}

void AuthService::resetBaseUrl() {
    if (d_->source.clearCurrentBaseUrl)
        d_->source.clearCurrentBaseUrl();
}

Clock &AuthService::clock() const {
    return d_->clock();
}

// The value in memory, without a look at the secret store. It is unset after a sign-out and an
// empty string after a session was given up, so callers must allow for both.
std::optional<QString> AuthService::cachedToken() const {
    return d_->token;
}

bool AuthService::reloginInProgress() const {
    return d_->reloginInProgress;
}

// Tells a lost session from other refusals. A 401 counts whatever its body says; a 403 may also
// refuse a single action of a signed-in user, so it counts only with the panel's not-logged-in
// wording.
bool AuthService::isUnauthenticated(const HttpResponse &response) {
    if (response.status == 401)
        return true;
    if (response.status != 403)
        return false;
    // The panel words its refusal in the language the request asked for:
    // Chinese by default, "Unauthenticated" in English.
    const QString message = firstText(response.data, {"message"});
    return message.contains(notLoggedInMessage) ||
           message.contains(QLatin1String("Unauthenticated"), Qt::CaseInsensitive);
}

// Starts a re-login when an answer shows that the session is lost. Login and registration are left
// out, since a refusal there concerns the data entered and not the stored token.
void AuthService::checkAnswer(const PanelCall &call, const HttpResult &result) {
    if (call.path.contains(QLatin1String("/passport/auth/login")) ||
        call.path.contains(QLatin1String("/passport/auth/register")))
        return;
    // An answer can come as a normal result or attached to an error, so both places are searched.
    // A failure without an answer, such as a lost connection, says nothing about the session.
    const HttpResponse *response = nullptr;
    if (result.isOk())
        response = &result.response();
    else if (result.error().response)
        response = &*result.error().response;
    if (response && isUnauthenticated(*response))
        onTokenInvalid();
}

// Returns at once when no re-login runs. The result of the wait is not passed on: the caller goes
// ahead with whatever token is in place by then, whether the re-login worked or not.
QCoro::Task<> AuthService::waitForRelogin() {
    std::shared_ptr<State> d = d_;
    if (!d->reloginInProgress || !d->reloginDone)
        co_return;
    // A copy of its own is needed, because the end of the re-login empties reloginDone in State
    // while this coroutine is still waiting on the object.
    const std::shared_ptr<Completion<bool>> done = d->reloginDone;
    // The re-login ends by its own limit; the margin only guards against a
    // waiter outliving a lost completion.
    co_await done->wait(d->clock(), reloginLimit + Clock::Duration(5'000));
}

QCoro::Task<HttpResult> AuthService::send(PanelCall call) {
    std::shared_ptr<State> d = d_;
    const bool account = call.path.contains(QLatin1String("/passport/auth/login")) ||
                         call.path.contains(QLatin1String("/passport/auth/register"));
    // A request that carries the session belongs to it: after a logout it is
    // not sent, and one still on its way when the session ends is cut.
    const bool ofSession = call.authorized && !account;
    const auto ended = [] {
        return HttpResult::fail(HttpError{HttpErrorKind::cancel, QStringLiteral("cancelled")});
    };
    // signedOut stays set from a sign-out until saveToken stores a token that is not empty.
    if (ofSession && d->signedOut)
        co_return ended();
    // The number is taken before the wait below, so a sign-out during the wait shows. If it was 2
    // and is 3 afterwards, the request ends as cancelled, even when a new sign-in has meanwhile
    // cleared signedOut.
    const int session = d->sessionsEnded;
    if (!account && d->reloginInProgress) {
        co_await waitForRelogin();
        if (d->gone)
            co_return ended();
    }
    if (ofSession && d->sessionsEnded != session)
        co_return ended();
    // Must be a copy: clearSession puts a fresh token into State when it cancels this one, and the
    // hook has to be removed from the token it was added to.
    CancelToken sessionStop = d->sessionStop;
    // Joins two reasons to stop in one token, as a call carries just one: the request is cut when
    // the session ends or when the caller cancels.
    CancelToken stop;
    int sessionHook = -1, callerHook = -1;
    std::optional<CancelToken> callerStop = call.cancelToken;
    if (ofSession) {
        sessionHook = sessionStop.onCancel([stop]() mutable { stop.cancel(); });
        if (callerStop)
            callerHook = callerStop->onCancel([stop]() mutable { stop.cancel(); });
        call.cancelToken = stop;
    }
    // The call is moved into the client, but checkAnswer still needs its path.
    const PanelCall sent = call;
    HttpResult result = co_await d->client->send(std::move(call));
    // The session's token outlives the request, so a hook left behind would pile up with each
    // request sent.
    if (ofSession) {
        sessionStop.removeCallback(sessionHook);
        if (callerStop)
            callerStop->removeCallback(callerHook);
    }
    // An answer that belongs to an ended session is not judged, so a late 401 cannot start a
    // re-login against the session that followed. The test of gone comes first, since checkAnswer
    // is a member of the service.
    if (!d->gone && !(ofSession && d->sessionsEnded != session))
        checkAnswer(sent, result);
    co_return result;
}

// Reads the token from the secret store and brings the copy in memory up to date with it. Without
// a read hook the copy in memory is the answer.
QCoro::Task<std::optional<QString>> AuthService::getToken() {
    std::shared_ptr<State> d = d_;
    if (!d->options.secrets.read) {
        // QCoro moves from what co_return is given: hand it a copy, not the member.
        std::optional<QString> held = d->token;
        co_return held;
    }
    std::optional<QString> token = co_await d->options.secrets.read(tokenKey);
    if (!d->gone)
        d->token = token;
    co_return token;
}

// An empty token counts as none, because a session that was given up leaves an empty string in the
// store.
QCoro::Task<bool> AuthService::hasToken() {
    const std::optional<QString> token = co_await getToken();
    co_return token && !token->isEmpty();
}

// Memory is changed before the write suspends, so a request sent in the meantime already carries
// the new token. An empty token drops the session but leaves signedOut as it was; silentRelogin
// relies on this when it clears the old token before its login.
QCoro::Task<> AuthService::saveToken(QString token) {
    std::shared_ptr<State> d = d_;
    if (!token.isEmpty())
        d->signedOut = false;
    d->token = token;
    if (d->options.secrets.write)
        co_await d->options.secrets.write(tokenKey, token);
}

void AuthService::saveUserEmail(const QString &email) {
    if (d_->options.preferences)
        d_->options.preferences->setString(userEmailKey, email);
}

// Makes one login attempt through the given client and stores the token if it succeeds. The flag
// at the end of each LoginAttempt is what loginWithFallback goes by after a failure: true settles
// the matter, false lets it try another address.
QCoro::Task<LoginAttempt> AuthService::login(PanelClient &client, QString email, QString password,
                                             std::optional<CancelToken> stop) {
    std::shared_ptr<State> d = d_;
    const LoginAttempt stopped{{false, appMessages().loginFailed(), std::nullopt}, true};
    if (stop && stop->isCancelled())
        co_return stopped;
    Clock &clock = d->clock();
    // The request ends with the attempt: when the limit passes it is
    // cancelled, never left to answer (or be sent again) later.
    CancelToken attempt;
    // The caller's stop is forwarded to a token of this attempt, so the time limit can cancel the
    // request without cancelling the caller's token, which loginWithFallback shares between
    // attempts.
    const int stopHook = stop ? stop->onCancel([attempt]() mutable { attempt.cancel(); }) : 0;
    PanelCall call;
    call.method = "POST";
    call.path = loginPath;
    call.body = ordered_json{{"email", email.toStdString()}, {"password", password.toStdString()}};
    call.cancelToken = attempt;
    QCoro::Task<HttpResult> sending = client.send(std::move(call));
    QCoro::Task<std::optional<HttpResult>> limited =
        withTimeLimit(std::move(sending), clock, loginAttemptLimit);
    std::optional<HttpResult> answered = co_await std::move(limited);
    if (stop)
        stop->removeCallback(stopHook);
    if (!answered)
        attempt.cancel();
    // Comes before the timeout branch so that a cancelled login is not reported as a timeout. The
    // outcome is definitive, so no other address is tried after it.
    if (d->gone || (stop && stop->isCancelled()))
        co_return stopped;
    if (!answered)
        co_return LoginAttempt{{false, appMessages().loginTimeoutTryingOther(),
                                techDetails(appMessages().loginDetailTimeout(nowText(clock)))},
                               false};
    HttpResult result = std::move(*answered);

    if (result.isOk()) {
        const HttpResponse &response = result.response();
        const json &body = response.data;
        const QString status = QString::number(response.status);
        // Text in place of decoded JSON means a web page, JSON that was served as text, or
        // something unknown. Only JSON with a message settles the login; the other two leave it
        // open for another address.
        if (body.is_string()) {
            const QString text = jsonText(body);
            if (looksLikeHtml(text))
                co_return LoginAttempt{
                    {false, appMessages().loginInterceptedTryingOther(),
                     techDetails(appMessages().loginDetailHtmlBlock(status, nowText(clock)))},
                    false};
            // With the last argument false the parser throws nothing on malformed text. It returns
            // a discarded value, which is not an object and so falls through to the abnormal
            // answer.
            const json decoded = json::parse(text.toStdString(), nullptr, false);
            if (decoded.is_object() && (decoded.contains("message") || decoded.contains("msg"))) {
                const QString message = firstText(decoded, {"message", "msg"});
                co_return LoginAttempt{{false, message, std::nullopt}, true};
            }
            co_return LoginAttempt{{false, appMessages().serverAnswerAbnormal(), std::nullopt}, false};
        }
        if (response.status == 200) {
            // Each member is tested before it is read, because operator[] on a const json has
            // undefined behaviour when the key is absent.
            if (body.is_object() && body.contains("data") && body["data"].is_object() &&
                body["data"].contains("auth_data") && !body["data"]["auth_data"].is_null()) {
                // The token is saved before the state change is announced, so a listener that
                // sends a request at once already has it.
                co_await saveToken(tokenFrom(body["data"]["auth_data"]));
                if (d->gone)
                    co_return LoginAttempt{{false, appMessages().loginFailed(), std::nullopt}, true};
                saveUserEmail(email);
                d->bus().emitLoginStateChanged(true);
                co_return LoginAttempt{{true, appMessages().loginSucceeded(), body}, false};
            }
            // A 200 without auth_data is the panel's own refusal, so it is definitive and carries
            // the panel's message when there is one.
            QString message =
                body.is_object() && body.contains("message") ? jsonText(body["message"]) : QString();
            if (message.isEmpty())
                message = appMessages().loginFailed();
            co_return LoginAttempt{{false, message, std::nullopt}, true};
        }
        const json details = techDetails(appMessages().loginDetailStatus(status));
        // Words from the panel settle the attempt whatever the status. Thus a 403 with {"message":
        // "banned"} ends the login here, while a 403 without text reaches the switch and goes on
        // to another address.
        const QString message = firstText(body, {"message", "msg", "error"});
        if (!message.isEmpty())
            co_return LoginAttempt{{false, message, details}, true};
        switch (response.status) {
        case 400:
        case 401:
            co_return LoginAttempt{{false, appMessages().loginWrongCredentials(), details}, true};
        case 403:
            co_return LoginAttempt{{false, appMessages().loginDeniedTryingOther(), details}, false};
        case 422:
            co_return LoginAttempt{{false, appMessages().requestParamsInvalid(), details}, true};
        case 429:
            co_return LoginAttempt{{false, appMessages().tooManyRequests(), details}, true};
        default:
            co_return LoginAttempt{{false, appMessages().serverErrorStatus(status), details}, true};
        }
    }

    // From here the client reported an error. Its own timeouts get the same text as the passed
    // limit above, so the user sees one kind of timeout.
    const HttpError &error = result.error();
    if (error.kind == HttpErrorKind::receiveTimeout || error.kind == HttpErrorKind::connectionTimeout)
        co_return LoginAttempt{{false, appMessages().loginTimeoutTryingOther(),
                                techDetails(appMessages().loginDetailTimeout(nowText(clock)))},
                               false};
    const NetworkErrorInfo info = classifyHttpClientError(error);
    const QString details = appMessages().loginDetailError(
        httpErrorKindText(error.kind), networkErrorTypeText(info.kind), info.detail, nowText(clock));
    // An error can still carry an answer. A message in it is the panel's verdict and ends the
    // login; without one, something else may have answered, so another address may still work.
    if (error.response) {
        const json &body = error.response->data;
        const QString message = firstText(body, {"message", "msg", "error"});
        if (!message.isEmpty())
            co_return LoginAttempt{{false, message, std::nullopt}, true};
        const QString text = body.is_string() ? jsonText(body) : QString();
        const bool html = text.contains(QLatin1String("<html")) || text.contains(QLatin1String("<!DOCTYPE"));
        co_return LoginAttempt{{false,
                                html ? appMessages().connectionIntercepted() : appMessages().netUnknown(),
                                techDetails(details)},
                               false};
    }
    co_return LoginAttempt{{false, withSwitchNetworkHint(info), techDetails(details)}, false};
}

namespace {

// Accepts true and the string "true"; the number 1 and the string "1" do not count.
bool isTrue(const json &value) {
    return (value.is_boolean() && value.get<bool>()) ||
           (value.is_string() && value.get<std::string>() == "true");
}

// Compares as double, so 0 and 0.0 both match an expected 0, while the string "0" does not. A
// missing key gives false, and so does a body that is no object.
bool numberIs(const json &body, const char *key, double expected) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number() && it->get<double>() == expected;
}

// A request any visitor may make (codes, the reset, the registration form's
// configuration): it carries no session, so a sign-out never cuts it.
PanelCall guestCall(const QString &path, ordered_json body = ordered_json::object()) {
    PanelCall call;
    // The method follows from the body: without fields it is a GET, as for the guest
    // configuration, otherwise a POST.
    call.method = body.empty() ? "GET" : "POST";
    call.path = path;
    call.body = std::move(body);
    call.authorized = false;
    return call;
}

// Maps the panel's refusal to a text of the app; the first matching group wins, so the order
// matters. "Invalid invite code" matches "invite" in the first group; were the third group tested
// earlier, its "code" would report a wrong email code instead. Text that matches no group is
// returned unchanged.
QString registerServerText(QString text) {
    const auto any = [&](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (text.contains(QString::fromUtf8(w)))
                return true;
        return false;
    };
    // not a catalogue text: the panel's words
    if (any({"邀请码", "invite", "invitation", "必填", "required"}))
        return appMessages().registerInviteCodeRequiredError();
    // not a catalogue text: the panel's words
    if (any({"邮箱已存在", "已注册", "already exists"}))
        return appMessages().registerEmailTaken();
    // not a catalogue text: the panel's words
    if (any({"验证码", "verify", "code"}))
        return appMessages().registerEmailCodeInvalid();
    // not a catalogue text: the panel's words
    if (any({"密码", "password"}))
        return appMessages().registerPasswordInvalid();
    return text;
}

// What a failed code or reset request says: the panel's reason when its
// answer carries one (V2Board refuses with a 500), else the error's own text.
QString errorText(const HttpError &error) {
    if (error.response && error.response->data.is_object())
        if (const QString said = firstText(error.response->data, {"message"}); !said.isEmpty())
            return said;
    return error.toString();
}

AuthResult judgeEmailVerify(const HttpResult &result) {
    if (!result.isOk())
        return AuthResult{false, errorText(result.error()), std::nullopt};
    const json &body = result.response().data;
    if (result.response().status == 200 && body.is_object()) {
        QString message = firstText(body, {"message"});
        if (!body.contains("message") || body["message"].is_null())
            message = appMessages().emailCodeSent();
        // The panels mark success in different ways and one mark is enough: {"code": 0},
        // {"status": "ok"} and {"data": true} each pass, as does a message with one of the success
        // phrases.
        const bool ok =
            numberIs(body, "code", 0) || textIs(body, "status", {"success", "ok"}) ||
            (body.contains("data") && isTrue(body["data"])) || message.contains(QStringLiteral("操作成功")) ||
            message.contains(QStringLiteral("已发送")) || message.contains(QStringLiteral("发送成功")) ||
            message.contains(QLatin1String("success"));
        return AuthResult{ok, message, body};
    }
    const QString message = firstText(body, {"message"});
    return AuthResult{false, message.isEmpty() ? appMessages().sendFailed() : message, std::nullopt};
}

// Turns the outcome of a registration into a result for the user. Errors are sorted by how much
// came back: no answer gives a network hint, a JSON object gives the panel's reason, and another
// body is judged by its status.
AuthResult judgeRegister(const HttpResult &result) {
    if (!result.isOk()) {
        const HttpError &error = result.error();
        if (!error.response)
            return AuthResult{false, withSwitchNetworkHint(classifyHttpClientError(error)), std::nullopt};
        const json &data = error.response->data;
        if (data.is_object()) {
            QString text = firstText(data, {"message", "msg", "error"});
            if (text.isEmpty())
                text = appMessages().registerFailed();
            return AuthResult{false, registerServerText(text), std::nullopt};
        }
        // Reached only when the body is not a JSON object; a 500 that carries one was answered
        // above with the panel's own reason.
        if (error.response->status == 500)
            return AuthResult{false, appMessages().registerServerError(), std::nullopt};
        return AuthResult{false, appMessages().networkErrorStatus(QString::number(error.response->status)),
                          std::nullopt};
    }
    const json &data = result.response().data;
    if (data.is_string())
        return AuthResult{false, appMessages().connectionAbnormalSwitch(), std::nullopt};
    if (result.response().status == 200 && data.is_object()) {
        QString message = firstText(data, {"message", "msg"});
        // A token in "data" proves success by itself; otherwise one of the success codes is
        // enough, for example {"code": 200} or {"ret": 1}. The returned message falls back to the
        // app's text only when the panel sent none.
        const bool ok = (data.contains("data") && data["data"].is_object() &&
                         (data["data"].contains("token") || data["data"].contains("auth_data"))) ||
                        numberIs(data, "code", 0) || numberIs(data, "code", 200) ||
                        textIs(data, "status", {"success"}) || numberIs(data, "ret", 1);
        if (message.isEmpty())
            message = ok ? appMessages().registerSucceeded() : appMessages().registerFailed();
        return AuthResult{ok, message, data};
    }
    const QString message = firstText(data, {"message", "msg"});
    return AuthResult{false, message.isEmpty() ? appMessages().registerFailed() : message, std::nullopt};
}

// Builds the body shared by registration and password reset. The invite code is written under
// three key spellings, and left out entirely when empty, which is how the reset calls this.
ordered_json accountBody(const QString &email, const QString &password, const QString &emailCode,
                         const QString &inviteCode) {
    ordered_json body = ordered_json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["email_code"] = emailCode.toStdString();
    if (!inviteCode.isEmpty())
        for (const char *key : {"invite_code", "inviteCode", "invitation_code"})
            body[key] = inviteCode.toStdString();
    return body;
}

AuthResult judgeReset(const HttpResult &result) {
    if (!result.isOk())
        return AuthResult{false, errorText(result.error()), std::nullopt};
    const json &body = result.response().data;
    if (result.response().status == 200 && body.is_object()) {
        // Success as the panels write it: "code" 0, the XBoard envelope, or a
        // true "data"; a refusal never carries the success text.
        const bool ok = numberIs(body, "code", 0) || textIs(body, "status", {"success"}) ||
                        (body.contains("data") && isTrue(body["data"]) && !textIs(body, "status", {"fail"}));
        QString message = firstText(body, {"message"});
        if (message.isEmpty())
            message = ok ? appMessages().passwordResetSucceeded() : appMessages().resetFailed();
        return AuthResult{ok, message, body};
    }
    const QString message = firstText(body, {"message"});
    return AuthResult{false, message.isEmpty() ? appMessages().resetFailed() : message, std::nullopt};
}

} // namespace

QCoro::Task<AuthResult> AuthService::sendEmailVerify(QString email) {
    ordered_json body = ordered_json::object();
    body["email"] = email.toStdString();
    PanelCall call = guestCall(QStringLiteral("/api/v1/passport/comm/sendEmailVerify"), std::move(body));
    // Guest calls are never cut by a sign-out, but send still holds them back while a silent
    // re-login runs.
    HttpResult result = co_await send(std::move(call));
    co_return judgeEmailVerify(result);
}

QCoro::Task<AuthResult> AuthService::registerAccount(QString email, QString password, QString emailCode,
                                                     QString inviteCode) {
    ordered_json body = accountBody(email, password, emailCode, inviteCode);
    PanelCall call = guestCall(QStringLiteral("/api/v1/passport/auth/register"), std::move(body));
    call.extraHeaders.append(std::pair<QByteArray, QByteArray>("User-Agent", "Kerravo/1.0"));
    HttpResult result = co_await send(std::move(call));
    co_return judgeRegister(result);
}

QCoro::Task<AuthResult> AuthService::resetPassword(QString email, QString password, QString emailCode) {
    PanelCall call = guestCall(QStringLiteral("/api/v1/passport/auth/forget"),
                               accountBody(email, password, emailCode, QString()));
    HttpResult result = co_await send(std::move(call));
    co_return judgeReset(result);
}

// Each failure, from a lost connection to an answer of the wrong shape, becomes an empty object.
// The caller therefore cannot tell a failed fetch from an empty configuration.
QCoro::Task<json> AuthService::fetchGuestConfig() {
    PanelCall call = guestCall(QStringLiteral("/api/v1/guest/comm/config"));
    HttpResult result = co_await send(std::move(call));
    if (!result.isOk() || result.response().status != 200)
        co_return json::object();
    const json parsed = parseApiResponse(result.response());
    if (parsed.value("success", false) && parsed.contains("data") && parsed["data"].is_object())
        co_return parsed["data"];
    co_return json::object();
}

// Only the host is judged, so the port and path make no difference. The pattern checks the shape
// of four number groups and not their range; host names and IPv6 literals give false.
bool AuthService::isIpAddressUrl(const QString &url) {
    const QUrl parsed(url);
    if (!parsed.isValid())
        return false;
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return ipv4.match(parsed.host()).hasMatch();
}

// A higher score is tried earlier: literal IPv4 addresses, then ordinary names, then addresses
// with a Cloudflare marker anywhere in the URL. The IP test comes first, so a marker in the path
// of a literal address does not lower its score.
int AuthService::fallbackScore(const QString &url) {
    if (isIpAddressUrl(url))
        return 100;
    const QString lower = url.toLower();
    for (const char *marker : {"cloudflare", ".workers.dev", ".pages.dev", ".cf"})
        if (lower.contains(QLatin1String(marker)))
            return 0;
    return 50;
}

// Tries the address in use first and asks for others only when that attempt neither succeeded nor
// settled the matter.
QCoro::Task<AuthResult> AuthService::loginWithFallback(QString email, QString password,
                                                       std::optional<CancelToken> stop) {
    std::shared_ptr<State> d = d_;
    const LoginAttempt first = co_await login(*d->client, email, password, stop);
    if (first.result.success || first.definitive || d->gone)
        co_return first.result;

    // Must be read before the reset below: the list lookup is told which address failed, and the
    // loop skips it.
    const QString failed = d->currentBaseUrl.value_or(QString());
    d->currentBaseUrl.reset();
    d->currentBaseUrlAtMs.reset();
    if (d->options.address.clearCurrentBaseUrl)
        d->options.address.clearCurrentBaseUrl();

    QStringList list = co_await d->options.urlList(failed);
    if (list.isEmpty() || d->gone)
        co_return first.result;
    // The stable sort keeps the supplied order among equal scores: scores of 0, 50, 100, 50 become
    // 100, 50, 50, 0 with the two 50s still in their given order.
    std::stable_sort(list.begin(), list.end(),
                     [](const QString &a, const QString &b) { return fallbackScore(a) > fallbackScore(b); });
    for (const QString &url : list) {
        // The address that just failed is not posted to again: a panel that
        // received the login but never answered must not receive it twice.
        if (!failed.isEmpty() && url == failed)
            continue;
        if (stop && stop->isCancelled())
            break;
        // This is what points the shared client at the candidate: its address source finds a fresh
        // entry and returns it without asking the services.
        d->currentBaseUrl = url;
        d->currentBaseUrlAtMs = d->clock().nowMs();
        LoginAttempt attempt;
        if (isIpAddressUrl(url)) {
            // A client of its own for the literal address. It verifies the
            // certificate like every other: credentials never go over
            // unverified TLS.
            std::weak_ptr<State> weak = d;
            PanelClient::Options options;
            options.limits = {Clock::Duration(15'000), Clock::Duration(15'000), Clock::Duration(15'000)};
            options.address = PanelAddressSource::fixed(url);
            options.authorization = [weak]() -> std::optional<QString> {
                std::shared_ptr<State> s = weak.lock();
                return s ? s->token : std::nullopt;
            };
            options.forgetAddressOnConnectionError = false;
            options.panelConfig = d->options.panelConfig;
            options.clock = d->options.clock;
            PanelClient ipClient(std::move(options));
            // login takes the client by reference. The client lives in this coroutine's frame and
            // is destroyed at the end of the block, after the awaited attempt has returned.
            attempt = co_await login(ipClient, email, password, stop);
        } else {
            attempt = co_await login(*d->client, email, password, stop);
        }
        if (d->gone)
            co_return attempt.result;
        if (attempt.result.success || attempt.definitive) {
            d->options.forceSwitchBaseUrl(url);
            co_return attempt.result;
        }
    }
    // When no address worked, the user gets the reason of the first failure and not that of the
    // last candidate.
    co_return first.result;
}

// Starts at most one silent re-login at a time. Several requests may be refused together, and
// those that find one running return here.
void AuthService::onTokenInvalid() {
    std::shared_ptr<State> d = d_;
    if (d->reloginInProgress)
        return;
    // Without a token there is no session to renew: the user signed out (or
    // the session was given up), and an answer to a request sent before that
    // must not sign the user in again.
    if (!d->token || d->token->isEmpty())
        return;
    const qint64 now = d->clock().nowMs();
    if (d->lastReloginAtMs && now - *d->lastReloginAtMs < reloginGuardMs)
        return;
    // The flag and the completion must be in place before the coroutine below starts. A QCoro task
    // runs at once up to its first suspension, and silentRelogin may even finish there, which
    // needs reloginDone to exist.
    d->reloginInProgress = true;
    d->lastReloginAtMs = now;
    d->reloginDone = std::make_shared<Completion<bool>>();
    // The returned task is dropped, and the coroutine runs on without it. The service is passed as
    // a parameter and not captured, so the pointer sits in the coroutine's frame and not in the
    // temporary lambda.
    [](AuthService *self, std::weak_ptr<State> weak) -> QCoro::Task<> {
        co_await self->silentRelogin();
        (void)weak;
    }(this, d_);
}

// Signs in again with the saved credentials while other requests wait in send. Without a
// remembered email and password, or when the login fails, the session is given up through
// invalidateSession.
QCoro::Task<> AuthService::silentRelogin() {
    std::shared_ptr<State> d = d_;
    // A logout from here on ends this re-login: its login is stopped, so it
    // cannot store a token, and nothing is announced.
    const int sessionsEnded = d->sessionsEnded;
    CancelToken stop;
    // Shares the stop with State, so clearSession can cancel a login that runs here.
    d->reloginStop = stop;
    const QString email = d->options.preferences
                              ? d->options.preferences->getString(savedEmailKey).value_or(QString())
                              : QString();
    // Only a switch stored as on saves credentials for a re-login (every
    // sign-in stores it either way).
    const bool remember =
        d->options.preferences ? d->options.preferences->getBool(rememberMeKey).value_or(false) : false;
    std::optional<QString> password;
    if (d->options.secrets.read)
        password = co_await d->options.secrets.read(savedPasswordKey);
    if (d->gone)
        co_return;
    // Ends the re-login for everyone waiting. State is reset before finish, so whoever resumes
    // sees no re-login running and may start a new one without it being overwritten. The value
    // true says only that the re-login is over, not that it succeeded.
    const auto end = [](const std::shared_ptr<State> &s) {
        s->reloginInProgress = false;
        s->reloginStop.reset();
        if (s->reloginDone)
            std::exchange(s->reloginDone, nullptr)->finish(true);
    };
    // Catches a sign-out that came while the password was being read, before a login is sent.
    if (d->sessionsEnded != sessionsEnded) {
        end(d);
        co_return;
    }
    if (!remember || email.isEmpty() || !password || password->isEmpty()) {
        co_await invalidateSession();
        end(d);
        co_return;
    }
    // Drops the refused token from memory and store before the login, so no request can go out
    // with it while the new one is awaited.
    co_await saveToken(QString());
    if (d->gone)
        co_return;
    // A login still running when the limit passes is stopped too, so it
    // cannot store a token after the session was given up.
    QCoro::Task<AuthResult> logging = loginWithFallback(email, *password, stop);
    QCoro::Task<std::optional<AuthResult>> limited =
        withTimeLimit(std::move(logging), d->clock(), reloginLimit);
    std::optional<AuthResult> answered = co_await std::move(limited);
    if (!answered)
        stop.cancel();
    if (d->gone)
        co_return;
    // A passed limit is treated as a failed login, so it takes the same way out as a refusal.
    const AuthResult result =
        answered.value_or(AuthResult{false, appMessages().reloginTimedOut(), std::nullopt});
    if (d->sessionsEnded != sessionsEnded) {
        // The user signed out meanwhile: the new session goes with the old one.
        if (result.success)
            co_await clearSession();
        end(d);
        co_return;
    }
    if (result.success) {
        d->bus().emitLoginStateChanged(true);
        d->bus().emitTokenRefreshed();
    } else {
        co_await invalidateSession();
    }
    // Comes last, when the new token or the empty one is already in place, so the requests held in
    // send go out with the final state.
    end(d);
}

// Gives up the session without a sign-out. Unlike clearSession it leaves sessionsEnded and
// signedOut alone, so requests in flight are not cut and later ones are still sent.
QCoro::Task<> AuthService::invalidateSession() {
    std::shared_ptr<State> d = d_;
    co_await saveToken(QString());
    if (!d->gone)
        d->bus().emitTokenInvalid();
}

// Ends the session on the user's behalf. The changes in memory are all made before the first
// suspension, so other code never sees a half-ended session while the store is being cleared.
QCoro::Task<> AuthService::clearSession() {
    std::shared_ptr<State> d = d_;
    // Counter and flag change before the cancels below, because a cancelled request may resume at
    // once and compares them to learn that its session is over.
    ++d->sessionsEnded;
    d->signedOut = true;
    if (d->reloginInProgress && d->reloginStop)
        d->reloginStop->cancel();
    d->token.reset();
    // The ended session's requests in flight end here, unanswered.
    std::exchange(d->sessionStop, CancelToken()).cancel();
    if (d->options.secrets.remove)
        co_await d->options.secrets.remove(tokenKey);
    if (!d->gone && d->options.preferences)
        d->options.preferences->remove(userEmailKey);
}

// Announces the sign-out only after clearSession is done, so listeners find the token gone.
// silentRelogin calls clearSession directly, as the sign-out that overtook it makes its own
// announcement.
QCoro::Task<> AuthService::logout() {
    std::shared_ptr<State> d = d_;
    co_await clearSession();
    if (d->gone)
        co_return;
    clearSubscriptionCache();
    d->bus().emitLoginStateChanged(false);
}

} // namespace kerravo
