#include "services/auth/auth_service.h"

#include "runtime/event_bus.h"
#include "runtime/local_time_text.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/network_error.h"
#include "state/preferences_store.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace kerravo {

namespace {

const QString loginPath = QStringLiteral("/api/v1/passport/auth/login");
// What every dialect's panel says when the request carries no valid session.
const QString notLoggedInMessage = QStringLiteral("未登录");

constexpr qint64 reloginGuardMs = 30'000;

QString nowText(Clock &clock) {
    return localDateTimeText(clock.nowUs(), QLatin1Char(' '));
}

QString textOf(const json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// The first present of `keys` in a map, as text; empty when none.
QString firstText(const json &body, std::initializer_list<const char *> keys) {
    if (!body.is_object())
        return QString();
    for (const char *key : keys) {
        const auto it = body.find(key);
        if (it != body.end() && !it->is_null())
            return textOf(*it);
    }
    return QString();
}

bool looksLikeHtml(const QString &text) {
    return text.contains(QLatin1String("<html")) || text.contains(QLatin1String("<!DOCTYPE")) ||
           text.contains(QLatin1String("<HTML")) || text.contains(QLatin1String("<head"));
}

QString tokenFrom(const json &authData) {
    if (authData.is_string())
        return textOf(authData);
    if (authData.is_object()) {
        if (authData.contains("token") && !authData["token"].is_null())
            return textOf(authData["token"]);
        if (authData.contains("access_token") && !authData["access_token"].is_null())
            return textOf(authData["access_token"]);
    }
    return textOf(authData);
}

json techDetails(const QString &text) {
    return json{{"tech_details", text.toStdString()}};
}

} // namespace

struct AuthService::State {
    Options options;
    std::unique_ptr<PanelClient> client;
    std::optional<QString> token;
    std::optional<QString> currentBaseUrl;
    std::optional<qint64> currentBaseUrlAtMs;
    bool reloginInProgress = false;
    std::optional<qint64> lastReloginAtMs;

    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    EventBus &bus() const { return options.bus ? *options.bus : EventBus::instance(); }
};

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
    PanelAddressSource source;
    source.getBaseUrl = [weak]() -> QCoro::Task<PanelAddressSource::Answer> {
        std::shared_ptr<State> d = weak.lock();
        if (!d)
            co_return PanelAddressSource::Answer{QString(),
                                                 QStringLiteral("无法获取API地址，请检查网络连接")};
        if (d->currentBaseUrl && d->currentBaseUrlAtMs &&
            d->clock().nowMs() - *d->currentBaseUrlAtMs < 180'000)
            co_return PanelAddressSource::Answer{*d->currentBaseUrl, QString()};
        PanelAddressSource::Answer answer = co_await d->options.address.getBaseUrl();
        if (answer.url.isEmpty()) {
            if (d->currentBaseUrl)
                co_return PanelAddressSource::Answer{*d->currentBaseUrl, QString()};
            co_return PanelAddressSource::Answer{QString(),
                                                 QStringLiteral("无法获取API地址，请检查网络连接")};
        }
        d->currentBaseUrl = answer.url;
        d->currentBaseUrlAtMs = d->clock().nowMs();
        co_return answer;
    };
    source.clearCurrentBaseUrl = [weak] {
        if (std::shared_ptr<State> d = weak.lock()) {
            d->currentBaseUrl.reset();
            d->currentBaseUrlAtMs.reset();
            if (d->options.address.clearCurrentBaseUrl)
                d->options.address.clearCurrentBaseUrl();
        }
    };
    PanelClient::Options clientOptions;
    clientOptions.limits = {Clock::Duration(30'000), Clock::Duration(30'000), Clock::Duration(30'000)};
    clientOptions.address = source;
    clientOptions.authorization = [weak] {
        std::shared_ptr<State> d = weak.lock();
        return d && d->token ? *d->token : QString();
    };
    clientOptions.panelConfig = d_->options.panelConfig;
    clientOptions.clock = d_->options.clock;
    d_->client = std::make_unique<PanelClient>(std::move(clientOptions));
}

AuthService::~AuthService() = default;

PanelClient &AuthService::client() {
    return *d_->client;
}

std::optional<QString> AuthService::cachedToken() const {
    return d_->token;
}

bool AuthService::reloginInProgress() const {
    return d_->reloginInProgress;
}

bool AuthService::isUnauthenticated(const HttpResponse &response) {
    if (response.status == 401)
        return true;
    if (response.status != 403)
        return false;
    return firstText(response.data, {"message"}).contains(notLoggedInMessage);
}

void AuthService::checkAnswer(const PanelCall &call, const HttpResult &result) {
    if (call.path.contains(QLatin1String("/passport/auth/login")) ||
        call.path.contains(QLatin1String("/passport/auth/register")))
        return;
    const HttpResponse *response = nullptr;
    if (result.isOk())
        response = &result.response();
    else if (result.error().response)
        response = &*result.error().response;
    if (response && isUnauthenticated(*response))
        onTokenInvalid();
}

QCoro::Task<HttpResult> AuthService::send(PanelCall call) {
    std::weak_ptr<State> weak = d_;
    const PanelCall sent = call;
    HttpResult result = co_await d_->client->send(std::move(call));
    if (weak.lock())
        checkAnswer(sent, result);
    co_return result;
}

QCoro::Task<std::optional<QString>> AuthService::getToken() {
    std::shared_ptr<State> d = d_;
    if (!d->options.secrets.read)
        co_return d->token;
    std::optional<QString> token = co_await d->options.secrets.read(tokenKey);
    d->token = token;
    co_return token;
}

QCoro::Task<> AuthService::saveToken(QString token) {
    std::shared_ptr<State> d = d_;
    d->token = token;
    if (d->options.secrets.write)
        co_await d->options.secrets.write(tokenKey, token);
}

void AuthService::saveUserEmail(const QString &email) {
    if (d_->options.preferences)
        d_->options.preferences->setString(userEmailKey, email);
}

QCoro::Task<LoginAttempt> AuthService::login(PanelClient &client, QString email, QString password) {
    std::shared_ptr<State> d = d_;
    PanelCall call;
    call.method = "POST";
    call.path = loginPath;
    call.body = ordered_json{{"email", email.toStdString()}, {"password", password.toStdString()}};
    HttpResult result = co_await client.send(std::move(call));
    Clock &clock = d->clock();

    if (result.isOk()) {
        const HttpResponse &response = result.response();
        const json &body = response.data;
        const QString status = QString::number(response.status);
        if (body.is_string()) {
            const QString text = textOf(body);
            if (looksLikeHtml(text))
                co_return LoginAttempt{
                    {false, QStringLiteral("网络连接被拦截，正在尝试其他线路..."),
                     techDetails(QStringLiteral("状态码: ") + status +
                                 QStringLiteral("\n诊断: HTML拦截页面\n时间: ") + nowText(clock))},
                    false};
            const json decoded = json::parse(text.toStdString(), nullptr, false);
            if (decoded.is_object() && (decoded.contains("message") || decoded.contains("msg"))) {
                const QString message = firstText(decoded, {"message", "msg"});
                co_return LoginAttempt{{false, message, std::nullopt}, true};
            }
            co_return LoginAttempt{{false, QStringLiteral("服务器响应异常"), std::nullopt}, false};
        }
        if (response.status == 200) {
            if (body.is_object() && body.contains("data") && body["data"].is_object() &&
                body["data"].contains("auth_data") && !body["data"]["auth_data"].is_null()) {
                co_await saveToken(tokenFrom(body["data"]["auth_data"]));
                saveUserEmail(email);
                d->bus().emitLoginStateChanged(true);
                co_return LoginAttempt{{true, QStringLiteral("登录成功"), body}, false};
            }
            QString message =
                body.is_object() && body.contains("message") ? textOf(body["message"]) : QString();
            if (message.isEmpty())
                message = QStringLiteral("登录失败");
            co_return LoginAttempt{{false, message, std::nullopt}, true};
        }
        const json details = techDetails(QStringLiteral("状态码: ") + status);
        const QString message = firstText(body, {"message", "msg", "error"});
        if (!message.isEmpty())
            co_return LoginAttempt{{false, message, details}, true};
        switch (response.status) {
        case 400:
        case 401:
            co_return LoginAttempt{{false, QStringLiteral("账号或密码错误"), details}, true};
        case 403:
            co_return LoginAttempt{{false, QStringLiteral("访问被拒绝，正在尝试其他线路..."), details},
                                   false};
        case 422:
            co_return LoginAttempt{{false, QStringLiteral("请求参数错误"), details}, true};
        case 429:
            co_return LoginAttempt{{false, QStringLiteral("请求过于频繁，请稍后再试"), details}, true};
        default:
            co_return LoginAttempt{
                {false, QStringLiteral("服务器错误（") + status + QStringLiteral("）"), details}, true};
        }
    }

    const HttpError &error = result.error();
    if (error.kind == HttpErrorKind::receiveTimeout || error.kind == HttpErrorKind::connectionTimeout)
        co_return LoginAttempt{{false, QStringLiteral("网络连接超时，正在尝试其他线路..."),
                                techDetails(QStringLiteral("TimeoutException\n时间: ") + nowText(clock))},
                               false};
    const NetworkErrorInfo info = classifyHttpClientError(error);
    const QString details = QStringLiteral("错误类型: ") + httpErrorKindText(error.kind) +
                            QStringLiteral("\n诊断: ") + networkErrorTypeText(info.kind) +
                            QStringLiteral("\n详情: ") + info.detail + QStringLiteral("\n时间: ") +
                            nowText(clock);
    if (error.response) {
        const json &body = error.response->data;
        const QString message = firstText(body, {"message", "msg", "error"});
        if (!message.isEmpty())
            co_return LoginAttempt{{false, message, std::nullopt}, true};
        const QString text = body.is_string() ? textOf(body) : QString();
        const bool html = text.contains(QLatin1String("<html")) || text.contains(QLatin1String("<!DOCTYPE"));
        co_return LoginAttempt{
            {false, html ? QStringLiteral("网络连接被拦截") : QStringLiteral("网络异常，请稍后再试"),
             techDetails(details)},
            false};
    }
    co_return LoginAttempt{{false, withSwitchNetworkHint(info), techDetails(details)}, false};
}

bool AuthService::isIpAddressUrl(const QString &url) {
    const QUrl parsed(url);
    if (!parsed.isValid())
        return false;
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return ipv4.match(parsed.host()).hasMatch();
}

int AuthService::fallbackScore(const QString &url) {
    if (isIpAddressUrl(url))
        return 100;
    const QString lower = url.toLower();
    for (const char *marker : {"cloudflare", ".workers.dev", ".pages.dev", ".cf"})
        if (lower.contains(QLatin1String(marker)))
            return 0;
    return 50;
}

QCoro::Task<AuthResult> AuthService::loginWithFallback(QString email, QString password) {
    std::shared_ptr<State> d = d_;
    const LoginAttempt first = co_await login(*d->client, email, password);
    if (first.result.success || first.definitive)
        co_return first.result;

    const QString failed = d->currentBaseUrl.value_or(QString());
    d->currentBaseUrl.reset();
    d->currentBaseUrlAtMs.reset();
    if (d->options.address.clearCurrentBaseUrl)
        d->options.address.clearCurrentBaseUrl();

    QStringList list = co_await d->options.urlList(failed);
    if (list.isEmpty())
        co_return first.result;
    std::stable_sort(list.begin(), list.end(),
                     [](const QString &a, const QString &b) { return fallbackScore(a) > fallbackScore(b); });
    for (const QString &url : list) {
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
            options.authorization = [weak] {
                std::shared_ptr<State> s = weak.lock();
                return s && s->token ? *s->token : QString();
            };
            options.forgetAddressOnConnectionError = false;
            options.panelConfig = d->options.panelConfig;
            options.clock = d->options.clock;
            PanelClient ipClient(std::move(options));
            attempt = co_await login(ipClient, email, password);
        } else {
            attempt = co_await login(*d->client, email, password);
        }
        if (attempt.result.success || attempt.definitive) {
            d->options.forceSwitchBaseUrl(url);
            co_return attempt.result;
        }
    }
    co_return first.result;
}

void AuthService::onTokenInvalid() {
    std::shared_ptr<State> d = d_;
    if (d->reloginInProgress)
        return;
    const qint64 now = d->clock().nowMs();
    if (d->lastReloginAtMs && now - *d->lastReloginAtMs < reloginGuardMs)
        return;
    d->reloginInProgress = true;
    d->lastReloginAtMs = now;
    [](AuthService *self, std::weak_ptr<State> weak) -> QCoro::Task<> {
        co_await self->silentRelogin();
        (void)weak;
    }(this, d_);
}

QCoro::Task<> AuthService::silentRelogin() {
    std::shared_ptr<State> d = d_;
    const QString email = d->options.preferences
                              ? d->options.preferences->getString(savedEmailKey).value_or(QString())
                              : QString();
    const bool remember =
        d->options.preferences ? d->options.preferences->getBool(rememberMeKey).value_or(false) : false;
    std::optional<QString> password;
    if (d->options.secrets.read)
        password = co_await d->options.secrets.read(savedPasswordKey);
    if (!remember || email.isEmpty() || !password || password->isEmpty()) {
        co_await invalidateSession();
        d->reloginInProgress = false;
        co_return;
    }
    co_await saveToken(QString());
    const AuthResult result = co_await loginWithFallback(email, *password);
    if (result.success) {
        d->bus().emitLoginStateChanged(true);
        d->bus().emitTokenRefreshed();
    } else {
        co_await invalidateSession();
    }
    d->reloginInProgress = false;
}

QCoro::Task<> AuthService::invalidateSession() {
    std::shared_ptr<State> d = d_;
    co_await saveToken(QString());
    d->bus().emitTokenInvalid();
}

QCoro::Task<> AuthService::clearSession() {
    std::shared_ptr<State> d = d_;
    d->token.reset();
    if (d->options.secrets.remove)
        co_await d->options.secrets.remove(tokenKey);
    if (d->options.preferences)
        d->options.preferences->remove(userEmailKey);
}

} // namespace kerravo
