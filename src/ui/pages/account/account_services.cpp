#include "ui/pages/account/account_services.h"

#include "platform/secret_store.h"
#include "runtime/event_bus.h"
#include "services/auth/auth_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/network_service.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "state/app_path.h"
#include "state/preferences.h"
#include "ui/pages/account/account_app_state.h"
#include "ui/pages/account/account_session.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace kerravo {

namespace {

AccountServices *testServices = nullptr;
bool applicationInstalled = false;

PreferencesStore *prefs() {
    return Preferences::instance().store();
}

// The platform's secret store, opened on first use.
QCoro::Task<SecretStore *> secretStore() {
    enum class Stage { idle, opening, open };
    static Stage stage = Stage::idle;
    static SecretStore *store = nullptr;
    if (stage == Stage::open)
        co_return store;
    if (stage == Stage::opening) {
        while (stage == Stage::opening)
            co_await Clock::instance().sleep(Clock::Duration(10));
        co_return store;
    }
    stage = Stage::opening;
    store = co_await installPlatformSecretStore(AppPath::instance().homeDirPath());
    stage = Stage::open;
    if (!store)
        qWarning().noquote() << "[LOGIN] ⚠️ 无法打开安全存储，密码与令牌不会被保存";
    co_return store;
}

QCoro::Task<std::optional<QString>> readSecretValue(QString key) {
    SecretStore *store = co_await secretStore();
    if (!store)
        co_return std::nullopt;
    co_return co_await store->readSecret(key);
}

QCoro::Task<bool> writeSecretValue(QString key, QString value) {
    SecretStore *store = co_await secretStore();
    if (!store)
        co_return false;
    co_return co_await store->writeSecret(key, value);
}

QCoro::Task<bool> removeSecretValue(QString key) {
    SecretStore *store = co_await secretStore();
    if (!store)
        co_return false;
    co_return co_await store->removeSecret(key);
}

AuthService &authService() {
    static AuthService *service = [] {
        AuthService::Options o;
        o.secrets.read = readSecretValue;
        o.secrets.write = writeSecretValue;
        o.secrets.remove = removeSecretValue;
        o.preferences = prefs();
        return new AuthService(std::move(o));
    }();
    return *service;
}

// The "data" of a signed-in GET; nothing on any failure.
QCoro::Task<std::optional<json>> fetchData(AuthService *auth, QString path) {
    PanelCall call;
    call.path = path;
    HttpResult result = co_await auth->send(std::move(call));
    if (!result.isOk() || result.response().status != 200)
        co_return std::nullopt;
    const json &body = result.response().data;
    if (!body.is_object() || !body.contains("data") || body["data"].is_null())
        co_return std::nullopt;
    co_return body["data"];
}

QCoro::Task<std::optional<json>> fetchTrafficLogData(AuthService *auth) {
    std::optional<json> data = co_await fetchData(auth, QStringLiteral("/api/v1/user/stat/getTrafficLog"));
    if (!data || !data->is_array())
        co_return std::nullopt;
    json kept = json::array();
    for (const json &entry : *data)
        if (entry.is_object())
            kept.push_back(entry);
    co_return kept;
}

// The client configuration: name, description and address of the panel's
// application, kept a day.
struct AppConfigCache {
    std::optional<QString> slogan;
};
AppConfigCache &appConfig() {
    static AppConfigCache cache;
    return cache;
}

QCoro::Task<> refreshAppConfigIfStale(QString baseUrl) {
    PreferencesStore *store = prefs();
    const Clock &clock = Clock::instance();
    const std::optional<qint64> last =
        store ? store->getInt(QStringLiteral("app_config_last_update")) : std::nullopt;
    if (last && clock.nowMs() - *last < 24LL * 3600 * 1000) {
        qInfo().noquote() << "[APP_CONFIG] 缓存有效，跳过刷新";
        co_return;
    }
    qInfo().noquote() << "[APP_CONFIG] 缓存无效，自动刷新配置";
    PanelClient::Options options;
    options.limits.connectTimeout = Clock::Duration(5000);
    options.limits.receiveTimeout = Clock::Duration(5000);
    options.address = PanelAddressSource::fixed(baseUrl);
    options.forgetAddressOnConnectionError = false;
    PanelClient client(std::move(options));
    PanelCall call;
    call.path = QStringLiteral("/api/v1/guest/comm/config");
    call.authorized = false;
    HttpResult result = co_await client.send(std::move(call));
    if (!result.isOk() || result.response().status != 200) {
        qInfo().noquote() << "[APP_CONFIG] ❌ 获取应用配置失败: "
                          << (result.isOk() ? QString::number(result.response().status)
                                            : result.error().message);
        co_return;
    }
    const json &body = result.response().data;
    const json data =
        body.is_object() && body.contains("data") && body["data"].is_object() ? body["data"] : body;
    if (!data.is_object() || !store)
        co_return;
    for (const auto &[key, stored] :
         {std::pair{"app_name", "dynamic_app_name"}, std::pair{"app_description", "dynamic_app_description"},
          std::pair{"app_url", "dynamic_app_url"}}) {
        const auto it = data.find(key);
        if (it == data.end() || !it->is_string() || it->get<std::string>().empty())
            continue;
        const QString value = QString::fromStdString(it->get<std::string>());
        store->setString(QString::fromLatin1(stored), value);
        if (QLatin1String(key) == QLatin1String("app_description"))
            appConfig().slogan = value;
    }
    store->setInt(QStringLiteral("app_config_last_update"), clock.nowMs());
}

QCoro::Task<QString> currentSlogan() {
    if (appConfig().slogan && !appConfig().slogan->isEmpty())
        co_return QString(*appConfig().slogan);
    if (PreferencesStore *store = prefs())
        for (const char *key : {"dynamic_app_description", "dynamic_app_slogan"})
            if (const auto value = store->getString(QString::fromLatin1(key)); value && !value->isEmpty()) {
                appConfig().slogan = *value;
                co_return *value;
            }
    co_return defaultSlogan;
}

QCoro::Task<json> createResetOrder(qint64 planId) {
    qInfo().noquote() << "[ORDER_SERVICE] 创建流量重置订单, plan_id:" << planId;
    PanelCall call;
    call.method = "POST";
    call.path = QStringLiteral("/api/v1/user/order/save");
    call.body = ordered_json{{"plan_id", planId}, {"period", "reset_price"}};
    HttpResult result = co_await authService().send(std::move(call));
    if (!result.isOk())
        co_return json{{"success", false}, {"error", describeHttpClientError(result.error()).toStdString()}};
    const HttpResponse &response = result.response();
    if (response.status != 200)
        co_return json{{"success", false},
                       {"error", QStringLiteral("服务器响应异常 (%1)").arg(response.status).toStdString()}};
    const json &body = response.data;
    if (!body.is_object() || !body.contains("data") || body["data"].is_null()) {
        const std::string message =
            body.is_object() && body.contains("message") && body["message"].is_string()
                ? body["message"].get<std::string>()
                : std::string("创建流量重置订单失败");
        co_return json{{"success", false}, {"error", message}};
    }
    co_return json{{"success", true}, {"data", json{{"trade_no", body["data"]}}}};
}

QCoro::Task<std::optional<account::UpdateInfo>> checkUpdate() {
    qInfo().noquote() << "[UPDATE] 开始检测更新...";
    PanelCall call;
    call.path = QStringLiteral("/api/v1/client/app/getVersion");
    call.authorized = false;
    HttpResult result = co_await authService().send(std::move(call));
    if (!result.isOk()) {
        qInfo().noquote() << "[UPDATE] 检测更新失败: " << result.error().message;
        co_return std::nullopt;
    }
    const HttpResponse &response = result.response();
    if (response.status == 403 || response.status == 404) {
        qInfo().noquote() << QStringLiteral("[UPDATE] API不可用（状态码: %1），可能面板不支持版本更新功能")
                                 .arg(response.status);
        co_return std::nullopt;
    }
    const json &body = response.data;
    // Every dialect answers "data"; only some add "status".
    if (response.status != 200 || !body.is_object() || !body.contains("data") || !body["data"].is_object()) {
        qInfo().noquote() << "[UPDATE] 无效的服务器响应";
        co_return std::nullopt;
    }
    const json &data = body["data"];
    const auto text = [&](const char *key) {
        const auto it = data.find(key);
        return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : QString();
    };
    account::UpdateInfo info{text("windows_version"), QStringLiteral("检测到新版本"),
                             text("windows_download_url"), Clock::instance().nowMs()};
    if (info.version.isEmpty() || info.downloadUrl.isEmpty()) {
        qInfo().noquote() << "[UPDATE] 面板未配置Windows版本或下载地址";
        co_return std::nullopt;
    }
    co_return info;
}

AccountServices buildApplicationServices() {
    AccountServices s;
    s.getBaseUrl = []() -> QCoro::Task<AccountServices::BaseUrl> {
        const DynamicBaseUrlService::BaseUrl answer = co_await DynamicBaseUrlService::instance().getBaseUrl();
        AccountServices::BaseUrl out{answer.url, std::nullopt};
        if (answer.url.isEmpty() && !answer.error.isEmpty())
            out.error = classifyNetworkError(OtherError{QStringLiteral("Exception"), answer.error});
        co_return out;
    };
    s.refreshAppConfig = refreshAppConfigIfStale;
    s.slogan = currentSlogan;
    s.cachedSlogan = []() -> std::optional<QString> {
        PreferencesStore *store = prefs();
        return store ? store->getString(QStringLiteral("dynamic_app_description")) : std::nullopt;
    };
    s.readString = [](QString key) { return prefs() ? prefs()->getString(key) : std::nullopt; };
    s.readBool = [](QString key) { return prefs() ? prefs()->getBool(key) : std::nullopt; };
    s.writeString = [](QString key, QString value) {
        if (prefs())
            prefs()->setString(key, value);
    };
    s.writeBool = [](QString key, bool value) {
        if (prefs())
            prefs()->setBool(key, value);
    };
    s.remove = [](QString key) {
        if (prefs())
            prefs()->remove(key);
    };
    s.readSecret = readSecretValue;
    s.writeSecret = writeSecretValue;
    s.removeSecret = removeSecretValue;
    s.fetchGuestConfig = [] { return authService().fetchGuestConfig(); };
    s.panelType = [] { return PanelConfigService::instance().getPanelType(); };
    s.createResetTrafficOrder = createResetOrder;
    s.checkForUpdate = checkUpdate;
    s.appVersion = [] {
        const QString version = QCoreApplication::applicationVersion();
        // The project's version until the start-up names the application's.
        return version.isEmpty() ? QStringLiteral("0.1.0") : version;
    };
    s.openUrl = [](QString url) {
        if (!account::isOpenableWebUrl(url))
            return false;
        return QDesktopServices::openUrl(QUrl(url.trimmed()));
    };
    s.copyText = [](QString text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    s.showDashboard = account::showDashboardPage;
    s.setDarkTheme = [](bool dark) {
        account::storeThemeMode(dark);
        Theme::instance()->setDark(dark);
    };
    s.isDarkTheme = [] { return Theme::instance()->dark(); };
    return s;
}

AccountBackend buildApplicationBackend() {
    AccountBackend b = panelAccountBackend(authService(), prefs());
    b.logout = [logout = b.logout]() -> QCoro::Task<> {
        co_await logout();
        appConfig().slogan.reset();
    };
    b.isOffline = [] { return NetworkService::instance().isOffline(); };
    b.onLoggedInChanged = [](bool loggedIn) { SessionState::instance()->setLoggedIn(loggedIn); };
    return b;
}

} // namespace

AccountBackend panelAccountBackend(AuthService &auth, PreferencesStore *store, EventBus *bus) {
    AuthService *a = &auth;
    AccountBackend b;
    b.login = [a](QString email, QString password) { return a->loginWithFallback(email, password); };
    b.registerAccount = [a](QString email, QString password, QString code, QString invite) {
        return a->registerAccount(email, password, code, invite);
    };
    b.sendEmailVerify = [a](QString email) { return a->sendEmailVerify(email); };
    b.resetPassword = [a](QString email, QString password, QString code) {
        return a->resetPassword(email, password, code);
    };
    b.fetchUserInfo = [a] { return fetchData(a, QStringLiteral("/api/v1/user/info")); };
    b.fetchSubscription = [a] { return fetchData(a, QStringLiteral("/api/v1/user/getSubscribe")); };
    b.fetchTrafficLog = [a] { return fetchTrafficLogData(a); };
    b.logout = [a, store, bus]() -> QCoro::Task<> {
        co_await a->clearSession();
        (bus ? *bus : EventBus::instance()).emitLoginStateChanged(false);
        if (store)
            for (const char *key :
                 {"cached_user_info", "cached_subscription_info", "dynamic_app_name", "dynamic_app_slogan",
                  "dynamic_app_description", "dynamic_app_url", "app_config_last_update"})
                store->remove(QString::fromLatin1(key));
    };
    return b;
}

AccountServices &AccountServices::application() {
    if (testServices)
        return *testServices;
    if (!applicationInstalled) {
        static AccountServices inert;
        return inert;
    }
    static AccountServices services = buildApplicationServices();
    return services;
}

void AccountServices::installApplication() {
    applicationInstalled = true;
}

void AccountServices::setApplicationForTest(AccountServices *services) {
    testServices = services;
}

AccountSession &AccountSession::application() {
    if (AccountSession *test = testInstance())
        return *test;
    if (!applicationInstalled) {
        static AccountSession inert{AccountBackend{}};
        return inert;
    }
    static AccountSession *session = [] {
        auto *s = new AccountSession(buildApplicationBackend());
        // A refused token that no silent re-login could renew ends the session here too.
        static Subscription forced =
            EventBus::instance().tokenInvalidStream().listen([s] { s->endSessionLocally(); });
        // The side bar's log-out ends this session too.
        SessionState::instance()->setLogoutHandler(
            []() -> QCoro::Task<> { co_await AccountSession::application().logout(); });
        return s;
    }();
    return *session;
}

} // namespace kerravo
