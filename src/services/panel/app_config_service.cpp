/*
 * Keeps the app name, slogan, site address and support chat settings that the panel publishes, and
 * serves them from memory, then from the preferences store, then from a default or a new request.
 * `State` is shared: the coroutines hold their own pointer to it, so they can finish after the
 * service object is gone. `State::fetch` fills both layers, with the chat settings going to the
 * store only. `isCacheValid` decides by age and by whether the stored address answers. `getAppUrl`
 * tries its sources in turn and drops an address that does not respond.
 */
#include "services/panel/app_config_service.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "services/panel/panel_dialect.h"
#include "state/preferences.h"
#include "state/preferences_store.h"

#include <QRegularExpression>
#include <QUrl>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}

// Cuts an error text with several lines down to one for the log. Text without a line break comes
// back whole.
QString firstLine(const QString &text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}
} // namespace

struct AppConfigService::State {
    // Must stay declared before `client`. Members are built in declaration order, and the client
    // is created from `env.clock` after `e` has been moved from.
    PanelServiceEnv env;
    HttpClient client;
    std::optional<QString> appName;
    std::optional<QString> slogan;
    std::optional<QString> appUrl;

    explicit State(PanelServiceEnv e)
        : env(std::move(e)),
          client(createPanelHttpClient(
              {Clock::Duration(5'000), Clock::Duration(15'000), Clock::Duration(5'000)}, env.clock)) {}
    PreferencesStore *prefs() const { return env.preferences; }
    // Without a store this reads as no value, so callers handle both cases with one test.
    std::optional<QString> stored(const QString &key) const {
        return prefs() ? prefs()->getString(key) : std::nullopt;
    }
    static QCoro::Task<> fetch(std::shared_ptr<State> d, QString baseUrl);
    static QCoro::Task<bool> validate(std::shared_ptr<State> d, QString url);
};

AppConfigService::AppConfigService(PanelServiceEnv env) : d_(std::make_shared<State>(std::move(env))) {
    // Fills in a default source, so `getAppUrl` can call `getBaseUrl` without testing it first.
    if (!d_->env.address.getBaseUrl)
        d_->env.address = PanelAddressSource::dynamic();
}

AppConfigService::~AppConfigService() = default;

AppConfigService &AppConfigService::instance() {
    // Built on the first call, and C++ makes that initialisation thread-safe. The object is not
    // deleted here, so the reference is not cut off by static destruction at exit.
    static AppConfigService *service = [] {
        PanelServiceEnv env;
        env.address = PanelAddressSource::dynamic();
        env.panelConfig = &PanelConfigService::instance();
        env.preferences = Preferences::instance().store();
        return new AppConfigService(std::move(env));
    }();
    return *service;
}

QString AppConfigService::getSlogan() {
    if (d_->slogan)
        return *d_->slogan;
    // The order matters: the description, which `fetch` writes, wins over the older-style slogan
    // key. The first value that is not empty is kept in memory.
    for (const QString &key : {descriptionKey, sloganKey})
        if (const std::optional<QString> value = d_->stored(key); value && !value->isEmpty()) {
            d_->slogan = *value;
            return *value;
        }
    // The default is not kept in `slogan`, so a value stored later is still found by the next
    // call.
    return defaultSlogan;
}

QString AppConfigService::getAppName() {
    if (d_->appName)
        return *d_->appName;
    if (const std::optional<QString> value = d_->stored(nameKey); value && !value->isEmpty()) {
        d_->appName = *value;
        return *value;
    }
    return defaultAppName;
}

QCoro::Task<> AppConfigService::refreshIfStale(QString baseUrl) {
    // After the first wait only `d` is used, not `this`, so the service may be destroyed in the
    // meantime.
    std::shared_ptr<State> d = d_;
    const bool valid = co_await isCacheValid();
    if (valid) {
        log(QStringLiteral("[APP_CONFIG] 缓存有效，跳过刷新"));
        co_return;
    }
    log(QStringLiteral("[APP_CONFIG] 缓存无效，自动刷新配置"));
    co_await State::fetch(d, baseUrl);
}

QCoro::Task<bool> AppConfigService::isCacheValid() {
    std::shared_ptr<State> d = d_;
    const std::optional<qint64> last = d->prefs() ? d->prefs()->getInt(lastUpdateKey) : std::nullopt;
    if (!last)
        co_return false;
    // The division is done in floating point, so part hours count: 84,600,000 ms gives 23.5 and is
    // still fresh, while 86,400,000 ms gives exactly 24 and is stale.
    const double ageHours = static_cast<double>(d->env.clockRef().nowMs() - *last) / 3'600'000.0;
    if (ageHours >= 24) {
        log(QStringLiteral("[APP_CONFIG] 缓存已过期（超过24小时）"));
        co_return false;
    }
    // With no stored address the age alone decides. Otherwise this test goes out to the network,
    // so the call can take a while.
    if (const std::optional<QString> url = d->stored(urlKey); url && !url->isEmpty()) {
        const bool reachable = co_await State::validate(d, *url);
        if (!reachable) {
            log(QStringLiteral("[APP_CONFIG] 缓存的URL不可访问，标记缓存为无效"));
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> AppConfigService::fetchConfig(QString baseUrl) {
    return State::fetch(d_, std::move(baseUrl));
}

// A request that fails or brings an unusable body returns before anything is written. The old
// values and the old time stay, so a stale cache remains stale and is fetched again later.
QCoro::Task<> AppConfigService::State::fetch(std::shared_ptr<State> d, QString baseUrl) {
    log(QStringLiteral("[APP_CONFIG] 🌐 从API获取应用配置..."));
    log(QStringLiteral("[APP_CONFIG] 📡 请求地址: ") + baseUrl + QStringLiteral("/api/v1/guest/comm/config"));
    HttpRequest request;
    request.url = baseUrl + QStringLiteral("/api/v1/guest/comm/config");
    const HttpResult result = co_await d->client.send(request);
    if (!result.isOk()) {
        log(QStringLiteral("[APP_CONFIG] ❌ 获取应用配置失败: ") + result.error().toString());
        co_return;
    }
    const HttpResponse &response = result.response();
    if (response.status != 200 || !response.hasBody())
        co_return;
    if (!response.data.is_object()) {
        log(QStringLiteral("[APP_CONFIG] ❌ 获取应用配置失败: FormatException: 配置不是JSON对象"));
        co_return;
    }
    // The fields may sit inside `data` or at the top level. With `data` missing or null, the top
    // level is read.
    const json *data = member(response.data, "data");
    const json &fields = data && !data->is_null() ? *data : response.data;
    // All three fields are read and checked before the first is saved. If `app_url` is a number,
    // for example, the function returns and the name is not saved either.
    std::optional<QString> values[3];
    const char *keys[3] = {"app_name", "app_description", "app_url"};
    for (int i = 0; i < 3; ++i) {
        const json *v = member(fields, keys[i]);
        if (!v || v->is_null())
            continue;
        if (!v->is_string()) {
            log(QStringLiteral("[APP_CONFIG] ❌ 获取应用配置失败: %1 不是文本").arg(QLatin1String(keys[i])));
            co_return;
        }
        values[i] = jsonText(*v);
    }
    log(QStringLiteral("[APP_CONFIG] ✅ API返回配置:"));
    const auto shown = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); };
    log(QStringLiteral("[APP_CONFIG]    - app_name: ") + shown(values[0]));
    log(QStringLiteral("[APP_CONFIG]    - app_description: ") + shown(values[1]));
    log(QStringLiteral("[APP_CONFIG]    - app_url: ") + shown(values[2]));
    PreferencesStore *prefs = d->prefs();
    // A missing or empty value leaves the one saved earlier in force. The copy in memory is set
    // even when there is no store.
    if (values[0] && !values[0]->isEmpty()) {
        if (prefs)
            prefs->setString(nameKey, *values[0]);
        d->appName = *values[0];
        log(QStringLiteral("[APP_CONFIG] ✅ 应用名称已保存到缓存: ") + *values[0]);
    }
    if (values[1] && !values[1]->isEmpty()) {
        if (prefs)
            prefs->setString(descriptionKey, *values[1]);
        d->slogan = *values[1];
        log(QStringLiteral("[APP_CONFIG] ✅ 应用标语已保存到缓存: ") + *values[1]);
    }
    if (values[2] && !values[2]->isEmpty()) {
        if (prefs)
            prefs->setString(urlKey, *values[2]);
        d->appUrl = *values[2];
        log(QStringLiteral("[APP_CONFIG] ✅ 站点URL已保存到缓存: ") + *values[2]);
        log(QStringLiteral("[APP_CONFIG] 🎯 后续访问官网将优先使用此URL"));
    } else {
        log(QStringLiteral("[APP_CONFIG] ⚠️ API未返回app_url，访问官网将使用OSS域名列表"));
    }
    // The support chat, when the panel names one; a panel that stops naming
    // it takes it away again.
    const auto chatValue = [&fields](const char *key) {
        // Unlike the three fields above, a chat value of the wrong type counts as empty and does
        // not reject the whole answer.
        const json *v = member(fields, key);
        return v && v->is_string() ? jsonText(*v).trimmed() : QString();
    };
    const QString chatId = acceptedChatWebsiteId(chatValue("crisp_website_id"));
    // The host has a meaning only together with an accepted id, so without one it is not even
    // read.
    const QString chatHost = chatId.isEmpty() ? QString() : acceptedChatHost(chatValue("crisp_chat_host"));
    if (prefs) {
        if (chatId.isEmpty()) {
            prefs->remove(chatWebsiteIdKey);
            prefs->remove(chatHostKey);
        } else {
            prefs->setString(chatWebsiteIdKey, chatId);
            // A host that is missing or refused must remove the stored one, or a new id would be
            // paired with an old host.
            if (chatHost.isEmpty())
                prefs->remove(chatHostKey);
            else
                prefs->setString(chatHostKey, chatHost);
            log(QStringLiteral("[APP_CONFIG] ✅ 客服聊天已配置: ") +
                (chatHost.isEmpty() ? QStringLiteral("(默认)") : chatHost));
        }
    }
    // Written last, so the 24 hours start anew only after an answer that was accepted in full.
    if (prefs)
        prefs->setInt(lastUpdateKey, d->env.clockRef().nowMs());
    log(QStringLiteral("[APP_CONFIG] ✅ 应用配置更新成功"));
}

QCoro::Task<bool> AppConfigService::validateUrl(QString url) {
    return State::validate(d_, std::move(url));
}

QCoro::Task<bool> AppConfigService::State::validate(std::shared_ptr<State> d, QString url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // A bare word such as `panel` parses as a relative path with no scheme, and is refused here
    // without a request.
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.authority().isEmpty()) {
        log(QStringLiteral("[APP_CONFIG] ❌ URL格式无效: ") + url);
        co_return false;
    }
    log(QStringLiteral("[APP_CONFIG] 🔍 验证URL可访问性: ") + url);
    const HttpClient client =
        createShortTimeoutHttpClient(Clock::Duration(2'000), Clock::Duration(2'000), d->env.clock);
    // Whatever response arrives settles the question in that round, even a bad status. The second
    // round is only for a request that got no response.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        HttpRequest request;
        request.method = "HEAD";
        request.url = url;
        // Accepting any status keeps codes such as 404 from being turned into errors, so
        // `reachableStatus` makes the decision.
        request.validateStatus = acceptAnyStatus;
        const HttpResult result = co_await client.send(request);
        // Points into `result`, so it must not be used beyond this round of the loop.
        const HttpResponse *response = nullptr;
        if (result.isOk())
            response = &result.response();
        else if (result.error().response)
            response = &*result.error().response;
        if (response) {
            const bool ok = reachableStatus(response->status);
            log(QStringLiteral("[APP_CONFIG] URL验证结果: ") +
                (ok ? QStringLiteral("✅ 有效") : QStringLiteral("❌ 无效")) +
                QStringLiteral(" (状态码: %1)").arg(response->status));
            co_return ok;
        }
        if (attempt == 2)
            log(QStringLiteral("[APP_CONFIG] ❌ URL验证失败（第2次尝试） ") + url + QStringLiteral(": ") +
                firstLine(result.error().toString()));
    }
    log(QStringLiteral("[APP_CONFIG] ❌ URL验证失败（所有重试均失败）"));
    co_return false;
}

QCoro::Task<std::optional<QString>> AppConfigService::getAppUrl() {
    std::shared_ptr<State> d = d_;
    log(QStringLiteral("[APP_CONFIG] 🔍 开始获取app_url..."));
    if (d->appUrl && !d->appUrl->isEmpty()) {
        // A copy is needed because `clearCache` may reset `appUrl` while the check below is
        // waiting.
        const QString url = *d->appUrl;
        log(QStringLiteral("[APP_CONFIG] 📦 发现内存缓存的app_url: ") + url);
        log(QStringLiteral("[APP_CONFIG] 🔍 验证内存缓存的URL是否可用..."));
        const bool ok = co_await State::validate(d, url);
        if (ok) {
            log(QStringLiteral("[APP_CONFIG] ✅ 内存缓存的app_url有效，返回: ") + url);
            co_return url;
        }
        log(QStringLiteral("[APP_CONFIG] ⚠️ 内存缓存的站点URL不可访问，清除缓存"));
        // The stored address goes as well, otherwise the next step would probe the same dead
        // address a second time.
        d->appUrl.reset();
        if (d->prefs())
            d->prefs()->remove(urlKey);
    } else {
        log(QStringLiteral("[APP_CONFIG] 📭 内存缓存中没有app_url"));
    }
    if (const std::optional<QString> stored = d->stored(urlKey); stored && !stored->isEmpty()) {
        log(QStringLiteral("[APP_CONFIG] 📦 发现本地存储的app_url: ") + *stored);
        log(QStringLiteral("[APP_CONFIG] 🔍 验证本地存储的URL是否可用..."));
        const bool ok = co_await State::validate(d, *stored);
        if (ok) {
            // Moves the working address into memory, where the next call looks first.
            d->appUrl = *stored;
            log(QStringLiteral("[APP_CONFIG] ✅ 本地存储的app_url有效，返回: ") + *stored);
            co_return stored;
        }
        log(QStringLiteral("[APP_CONFIG] ⚠️ 本地存储的站点URL不可访问，清除缓存"));
        if (d->prefs())
            d->prefs()->remove(urlKey);
    } else {
        log(QStringLiteral("[APP_CONFIG] 📭 本地存储中没有app_url"));
    }
    log(QStringLiteral("[APP_CONFIG] ⚠️ 没有可用的app_url缓存，尝试从API获取..."));
    const std::optional<PanelAddressSource::Answer> base =
        co_await withTimeLimit(d->env.address.getBaseUrl(), d->env.clockRef(), baseUrlLimit);
    // Three outcomes: no value means that the limit passed, an empty `url` comes with its reason
    // in `error`, and anything else is used for the request.
    if (!base) {
        log(QStringLiteral("[APP_CONFIG] 获取BaseUrl超时"));
        log(QStringLiteral("[APP_CONFIG] ❌ 从API获取app_url失败: 获取BaseUrl超时"));
    } else if (base->url.isEmpty()) {
        log(QStringLiteral("[APP_CONFIG] ❌ 从API获取app_url失败: ") + base->error);
    } else {
        co_await State::fetch(d, base->url);
        // `fetch` returns nothing, so its result is read back from the store. This address is
        // passed on without the probe used for the two cached ones.
        if (const std::optional<QString> fetched = d->stored(urlKey); fetched && !fetched->isEmpty()) {
            d->appUrl = *fetched;
            log(QStringLiteral("[APP_CONFIG] ✅ 从API获取到app_url: ") + *fetched);
            co_return fetched;
        }
    }
    log(QStringLiteral("[APP_CONFIG] ⚠️ 最终未能获取app_url"));
    co_return std::nullopt;
}

// Gives back the text unchanged or an empty string, so callers test for empty. Spaces inside the
// id are refused, and the caller has already trimmed the ends.
QString AppConfigService::acceptedChatWebsiteId(const QString &text) {
    static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return id.match(text).hasMatch() ? text : QString();
}

QString AppConfigService::acceptedChatHost(const QString &text) {
    // Only an authority: the chat address's scheme and path are the client's own.
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.-]{1,253}(:[0-9]{1,5})?$"));
    if (!host.match(text).hasMatch())
        return {};
    const QUrl url(QStringLiteral("https://") + text);
    // The pattern allows five digits, so the port needs its own range check. `chat:99999` fits the
    // pattern but is refused here, as is `chat:0`, while `chat` alone counts as port 443 and
    // passes.
    return url.isValid() && !url.host().isEmpty() && url.port(443) > 0 && url.port(443) <= 65535 ? text
                                                                                                 : QString();
}

void AppConfigService::clearCache() {
    log(QStringLiteral("[APP_CONFIG] 🔄 开始清除所有缓存..."));
    // Removing `lastUpdateKey` along with the values makes `isCacheValid` answer false, so the
    // next `refreshIfStale` fetches again.
    if (PreferencesStore *prefs = d_->prefs())
        for (const QString &key :
             {nameKey, sloganKey, descriptionKey, urlKey, lastUpdateKey, chatWebsiteIdKey, chatHostKey})
            prefs->remove(key);
    // The copies in memory must go too, since the getters look at them before the store and would
    // keep giving the old values.
    d_->appName.reset();
    d_->slogan.reset();
    d_->appUrl.reset();
    log(QStringLiteral("[APP_CONFIG] ✅ 应用配置缓存已清除"));
}

} // namespace kerravo
