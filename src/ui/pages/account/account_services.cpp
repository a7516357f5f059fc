#include "ui/pages/account/account_services.h"
#include "runtime/log.h"

#include "core/core_controller.h"
#include "l10n/app_messages.h"
#include "platform/secret_store.h"
#include "runtime/event_bus.h"
#include "services/auth/app_session.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_config_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/invite_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/order_service.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "services/panel/plan_service.h"
#include "services/panel/subscription_service.h"
#include "services/panel/ticket_service.h"
#include "services/panel/traffic_stats_cache_service.h"
#include "services/panel/update_service.h"
#include "services/panel/user_info_service.h"
#include "state/app_path.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "ui/pages/account/account_session.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/web_address.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace kerravo {

namespace {

// The account pages' writes into the application state.
void showDashboardPage() {
    if (ProviderContainer *p = ProviderContainer::current())
        p->currentPageLabelProvider().setValue(PageLabel::dashboard);
}

void storeThemeMode(bool dark) {
    if (ProviderContainer *p = ProviderContainer::current())
        p->themeSettingProvider().updateState([dark](ThemeProps props) {
            props.themeMode = dark ? AppThemeMode::dark : AppThemeMode::light;
            return props;
        });
}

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
        debugLine(QStringLiteral("[LOGIN] ⚠️ 无法打开安全存储，密码与令牌不会被保存"),
                  LogLevel::warning);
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

// The application's sign-in and panel services, made once by
// installApplication: the sign-in holder (AppSession) and the one panel
// service of each kind that every page family and the holder's logout use.
struct AccountApplication {
    std::unique_ptr<AppSession> session;
    std::unique_ptr<PlanService> plans;
    std::unique_ptr<SubscriptionService> subscriptions;
    std::unique_ptr<OrderService> orders;
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<UserInfoService> userInfo;
    std::unique_ptr<InviteService> invites;
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<TicketService> tickets;
    std::unique_ptr<AccountSession> account;
    AccountApplicationParts parts;
};
AccountApplication *installed = nullptr;

QString applicationVersion() {
    const QString version = QCoreApplication::applicationVersion();
    // The project's version until the start-up names the application's.
    return version.isEmpty() ? QStringLiteral("0.1.0") : version;
}

PanelServiceEnv panelEnv(AuthService *auth) {
    PanelServiceEnv env;
    env.address = PanelAddressSource::dynamic();
    env.panelConfig = &PanelConfigService::instance();
    env.token = PanelServiceEnv::tokenOf(auth);
    env.preferences = prefs();
    return env;
}

AccountApplication *makeApplication(const AccountApplicationParts &parts) {
    auto *app = new AccountApplication;
    app->parts = parts;
    TrafficStatsCacheService *cache = &TrafficStatsCacheService::instance();
    AppSessionParts p;
    p.secrets.read = readSecretValue;
    p.secrets.write = writeSecretValue;
    p.secrets.remove = removeSecretValue;
    p.providers = parts.providers;
    p.controller = parts.controller;
    p.importer = parts.importer;
    p.core = parts.core;
    // One user-record cache for the holder and the user-info service.
    p.cachedUserInfo = [cache] { return cache->getCachedUserInfo(); };
    p.storeUserInfo = [cache](const json &record) { cache->cacheUserInfo(record); };
    p.onSignedIn = [](bool signedIn) { SessionState::instance()->setLoggedIn(signedIn); };
    // The logout's caches, in its order: the traffic and user-record cache,
    // then the client configuration.
    p.clearAccountCaches = [cache]() -> QCoro::Task<> {
        return [](auto cache) -> QCoro::Task<> {
            cache->clearAll();
            co_return;
        }(cache);
    };
    p.clearAppConfigCache = []() -> QCoro::Task<> {
        return []() -> QCoro::Task<> {
            AppConfigService::instance().clearCache();
            co_return;
        }();
    };
    p.fetchPlans = [app]() -> QCoro::Task<std::optional<PlanList>> {
        return [](auto app) -> QCoro::Task<std::optional<PlanList>> {
            if (!app->plans)
                co_return std::nullopt;
            std::optional<PlanList> plans = co_await app->plans->fetchPlans();
            co_return plans;
        }(app);
    };
    app->session = std::make_unique<AppSession>(std::move(p));
    AuthService *auth = &app->session->auth();
    PlanService::Options plans;
    plans.auth = auth;
    plans.preferences = prefs();
    app->plans = std::make_unique<PlanService>(std::move(plans));
    SubscriptionService::Options subscriptions;
    subscriptions.auth = auth;
    subscriptions.plans = app->plans.get();
    app->subscriptions = std::make_unique<SubscriptionService>(std::move(subscriptions));
    app->orders = std::make_unique<OrderService>(OrderService::Options{panelEnv(auth), auth});
    UpdateService::Options updates;
    updates.env = panelEnv(auth);
    updates.subscription = app->subscriptions.get();
    updates.version = applicationVersion();
    updates.buildNumber = appBuildNumber;
    app->updates = std::make_unique<UpdateService>(std::move(updates));
    UserInfoService::Options user;
    user.auth = auth;
    user.cache = cache;
    AuthNotifier *notifier = &app->session->notifier();
    user.isLoggedIn = [notifier] { return notifier->isLoggedIn(); };
    app->userInfo = std::make_unique<UserInfoService>(std::move(user));
    app->invites = std::make_unique<InviteService>(InviteService::Options{auth});
    app->notices = std::make_unique<NoticeService>(panelEnv(auth));
    app->tickets = std::make_unique<TicketService>(panelEnv(auth));
    app->account = std::make_unique<AccountSession>(
        holderAccountBackend(app->session->notifier(), *auth, *app->userInfo));
    // The side bar's log-out is the holder's.
    SessionState::instance()->setLogoutHandler([notifier]() -> QCoro::Task<> {
        return [](auto notifier) -> QCoro::Task<> { co_await notifier->logout(); }(notifier);
    });
    return app;
}

AuthService *authService() {
    return installed ? &installed->session->auth() : nullptr;
}

QCoro::Task<> refreshAppConfigIfStale(QString baseUrl) {
    if (installed)
        co_await AppConfigService::instance().refreshIfStale(std::move(baseUrl));
}

QCoro::Task<QString> currentSlogan() {
    co_return installed ? AppConfigService::instance().getSlogan() : defaultSlogan;
}

QCoro::Task<PanelResult<OrderRecord>> createResetOrder(qint64 planId) {
    if (!installed)
        co_return PanelRefusal{appMessages().serviceNotReady()};
    PanelResult<OrderRecord> made = co_await installed->orders->createResetTrafficOrder(int(planId));
    co_return made;
}

QCoro::Task<account::RegisterConfig> registerConfig() {
    const LogHook log = AccountPageServices::current().log;
    const auto say = [log](const QString &line) { logThrough(log, line); };
    AuthService *auth = authService();
    json config = json::object();
    if (auth)
        config = co_await auth->fetchGuestConfig();
    try {
        co_return account::readRegisterConfig(config, PanelConfigService::instance().getPanelType(), say);
    } catch (const std::exception &e) {
        say(QStringLiteral("[REGISTER] 获取配置失败: %1").arg(QString::fromUtf8(e.what())));
        say(QStringLiteral("[REGISTER] 使用默认邮箱后缀列表"));
    }
    account::RegisterConfig fallback;
    fallback.suffixes = account::defaultEmailSuffixes();
    co_return fallback;
}

QCoro::Task<std::optional<account::UpdateInfo>> checkUpdate() {
    if (!installed)
        co_return std::nullopt;
    const std::optional<UpdateInfo> found = co_await installed->updates->checkForUpdate();
    if (!found)
        co_return std::nullopt;
    co_return account::UpdateInfo{found->version, found->releaseNotes, found->downloadUrl,
                                  found->checkedAt.toMSecsSinceEpoch()};
}

// Every hook of the set, as the running application fills it.
AccountServices buildApplicationServices() {
    return AccountServices{
        .getBaseUrl = []() -> QCoro::Task<AccountServices::BaseUrl> {
            const DynamicBaseUrlService::BaseUrl answer =
                co_await DynamicBaseUrlService::instance().getBaseUrl();
            AccountServices::BaseUrl out{answer.url, std::nullopt, answer.tested};
            if (answer.url.isEmpty() && !answer.error.isEmpty())
                out.error = classifyNetworkError(OtherError{QStringLiteral("Exception"), answer.error});
            co_return out;
        },
        .baseUrlFixed = [] { return DynamicBaseUrlService::instance().hasFixedBaseUrl(); },
        .refreshAppConfig = refreshAppConfigIfStale,
        .slogan = currentSlogan,
        .cachedSlogan = []() -> std::optional<QString> {
            PreferencesStore *store = prefs();
            return store ? store->getString(QStringLiteral("dynamic_app_description")) : std::nullopt;
        },
        .readString = [](QString key) { return prefs() ? prefs()->getString(key) : std::nullopt; },
        .readBool = [](QString key) { return prefs() ? prefs()->getBool(key) : std::nullopt; },
        .writeString =
            [](QString key, QString value) {
                if (prefs())
                    prefs()->setString(key, value);
            },
        .writeBool =
            [](QString key, bool value) {
                if (prefs())
                    prefs()->setBool(key, value);
            },
        .remove =
            [](QString key) {
                if (prefs())
                    prefs()->remove(key);
            },
        .readSecret = readSecretValue,
        .writeSecret = writeSecretValue,
        .removeSecret = removeSecretValue,
        .fetchRegisterConfig = registerConfig,
        .panelType = [] { return PanelConfigService::instance().getPanelType(); },
        .createResetTrafficOrder = createResetOrder,
        .checkForUpdate = checkUpdate,
        .appVersion = applicationVersion,
        .openUrl =
            [](QString url) {
                if (!isOpenableWebUrl(url))
                    return false;
                return QDesktopServices::openUrl(QUrl(url.trimmed()));
            },
        .copyText =
            [](QString text) {
                if (QClipboard *clipboard = QGuiApplication::clipboard())
                    clipboard->setText(text);
            },
        .showDashboard = showDashboardPage,
        .showDialog = windowDialogs(),
        .setDarkTheme =
            [](bool dark) {
                storeThemeMode(dark);
                Theme::instance()->setDark(dark);
            },
        .isDarkTheme = [] { return Theme::instance()->dark(); },
    };
}

} // namespace

AccountApplicationParts currentApplicationParts() {
    AccountApplicationParts parts;
    parts.providers = ProviderContainer::current();
    parts.controller = GlobalState::instance().appController();
    if (parts.providers)
        parts.core = &CoreController::instance();
    return parts;
}

PanelParts PanelParts::application() {
    PanelParts parts;
    parts.env.address = PanelAddressSource::dynamic();
    parts.env.preferences = Preferences::instance().store();
    parts.env.token = []() -> QCoro::Task<std::optional<QString>> {
        AuthService *auth = authService();
        if (!auth)
            co_return std::nullopt;
        std::optional<QString> token = co_await auth->getToken();
        co_return token;
    };
    parts.appConfig = &AppConfigService::instance();
    parts.auth = [] { return authService(); };
    parts.session = [] { return AccountPageServices::current().session; };
    parts.signIn = [] {
        PanelServices s;
        if (!installed)
            return s;
        s.notifier = &installed->session->notifier();
        s.plans = installed->plans.get();
        s.orders = installed->orders.get();
        s.subscriptions = installed->subscriptions.get();
        s.userInfo = installed->userInfo.get();
        s.updates = installed->updates.get();
        s.invites = installed->invites.get();
        s.notices = installed->notices.get();
        s.tickets = installed->tickets.get();
        s.importer = installed->parts.importer;
        return s;
    };
    return parts;
}

void AccountServices::installApplication() {
    installApplication(currentApplicationParts());
}

void AccountServices::installApplication(AccountApplicationParts parts) {
    if (installed)
        return;
    installed = makeApplication(parts);
    AccountServices services = buildApplicationServices();
    services.session = installed->account.get();
    AccountPageServices::install(std::move(services));
}

AccountSession &AccountServices::sessionRef() const {
    if (session)
        return *session;
    static AccountSession inert{AccountBackend{}};
    return inert;
}

} // namespace kerravo
