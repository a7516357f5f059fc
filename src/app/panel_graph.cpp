/*
 * Builds the sign-in and the panel services behind the pages, keeps them in one owner and hands
 * out raw pointers to them. The constructor makes the session first, because the services made
 * after it take its auth service by pointer or through their environment. The preferences, the
 * traffic cache and the two configuration services are process-wide objects that the graph only
 * borrows. Secrets go through one store that the file's coroutines open on first need and then
 * share. What services() and parts() return points into the graph, so it must not be used after
 * the graph is gone.
 */
#include "app/panel_graph.h"

#include "platform/secret_store.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "services/auth/app_session.h"
#include "services/panel/app_config_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/invite_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/order_service.h"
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
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/shell/session_state.h"

namespace kerravo {

namespace {

PreferencesStore *prefs() {
    return Preferences::instance().store();
}

// The platform's secret store, opened on first use.
QCoro::Task<SecretStore *> secretStore() {
    // Opening suspends, so a second caller can arrive before the first has its store. The three
    // stages cover coroutines that interleave at a co_await on one thread; no lock guards these
    // statics against several threads.
    enum class Stage { idle, opening, open };
    static Stage stage = Stage::idle;
    static SecretStore *store = nullptr;
    // Open means that the attempt has ended, not that it succeeded: a null store is remembered
    // too, and the opening is not tried again.
    if (stage == Stage::open)
        co_return store;
    if (stage == Stage::opening) {
        // A caller that comes during the opening polls the stage instead of starting a second
        // opening, then takes the first caller's result, null included.
        while (stage == Stage::opening)
            co_await Clock::instance().sleep(Clock::Duration(10));
        co_return store;
    }
    // Set before the co_await below; otherwise a caller entering during that suspension would
    // still see idle and open the store again.
    stage = Stage::opening;
    store = co_await installPlatformSecretStore(AppPath::instance().homeDirPath());
    stage = Stage::open;
    // A missing store does not stop the application. From here on reads give nullopt, while writes
    // and removals give false.
    if (!store)
        debugLine(QStringLiteral("[LOGIN] ⚠️ 无法打开安全存储，密码与令牌不会被保存"),
                  LogLevel::warning);
    co_return store;
}

// The key is taken by value so that the coroutine's frame holds its own copy while the store is
// being opened; a reference could dangle by then.
QCoro::Task<std::optional<QString>> readSecretValue(QString key) {
    SecretStore *store = co_await secretStore();
    if (!store)
        co_return std::nullopt;
    co_return co_await store->readSecret(key);
}

// False when no store could be opened; otherwise the store's own answer is passed on. Key and
// value are copies for the same reason as in the read.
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

// Makes a fresh environment for each service that takes one, over the same shared sources. The
// token comes from `auth`, so the session must exist before the first call.
PanelServiceEnv panelEnv(AuthService *auth) {
    PanelServiceEnv env;
    env.address = PanelAddressSource::dynamic();
    env.panelConfig = &PanelConfigService::instance();
    env.token = PanelServiceEnv::tokenOf(auth);
    env.preferences = prefs();
    return env;
}

} // namespace

// The sign-in holder (AppSession) and the one panel service of each kind
// that every page family and the holder's logout use, in their making order.
struct PanelGraph::Members {
    // Pointers the caller gave; the graph does not own them, and each may be null.
    PanelGraphParts parts;
    // Declared ahead of the services so that it is destroyed after them: members go in reverse
    // order, and the services hold a pointer to the session's auth service.
    std::unique_ptr<AppSession> session;
    std::unique_ptr<PlanService> plans;
    std::unique_ptr<SubscriptionService> subscriptions;
    std::unique_ptr<OrderService> orders;
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<UserInfoService> userInfo;
    std::unique_ptr<InviteService> invites;
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<TicketService> tickets;
    // Built over the notifier, the auth service and the user-info service, so it stands last and
    // is destroyed first.
    std::unique_ptr<AccountSession> account;
};

PanelGraph::PanelGraph(PanelGraphParts parts) : m_(std::make_unique<Members>()) {
    // The callbacks below capture this plain pointer. It stays valid for the graph's life because
    // Members sits on the heap behind m_.
    Members *m = m_.get();
    m->parts = parts;
    TrafficStatsCacheService *cache = &TrafficStatsCacheService::instance();
    AppSessionParts p;
    p.secrets = secrets();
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
        // The inner lambda is the coroutine and gets the pointer as a parameter, which is copied
        // into its frame. A capture would live in the closure object, which may be gone when the
        // coroutine resumes. The callbacks below follow the same pattern.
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
    // m->plans is still null when this callback is stored and is read only when it runs. No plan
    // fetch may therefore run before the plan service is made further down.
    p.fetchPlans = [m]() -> QCoro::Task<PanelResult<PlanList>> {
        return [](auto m) -> QCoro::Task<PanelResult<PlanList>> {
            PanelResult<PlanList> plans = co_await m->plans->fetchPlans();
            co_return plans;
        }(m);
    };
    // The parts are moved away here, so every callback has to be set above this line.
    m->session = std::make_unique<AppSession>(std::move(p));
    AuthService *auth = &m->session->auth();
    PlanService::Options plans;
    plans.auth = auth;
    plans.preferences = prefs();
    m->plans = std::make_unique<PlanService>(std::move(plans));
    SubscriptionService::Options subscriptions;
    subscriptions.auth = auth;
    // The subscription service borrows the plan service, which must therefore be made before it.
    subscriptions.plans = m->plans.get();
    m->subscriptions = std::make_unique<SubscriptionService>(std::move(subscriptions));
    m->orders = std::make_unique<OrderService>(OrderService::Options{panelEnv(auth), auth});
    UpdateService::Options updates;
    updates.env = panelEnv(auth);
    updates.subscription = m->subscriptions.get();
    updates.version = applicationVersion();
    updates.buildNumber = appBuildNumber;
    m->updates = std::make_unique<UpdateService>(std::move(updates));
    UserInfoService::Options user;
    user.auth = auth;
    user.cache = cache;
    AuthNotifier *notifier = &m->session->notifier();
    // Asks the notifier at each call instead of copying the flag, so the user-info service sees
    // later sign-ins and log-outs.
    user.isLoggedIn = [notifier] { return notifier->isLoggedIn(); };
    m->userInfo = std::make_unique<UserInfoService>(std::move(user));
    m->invites = std::make_unique<InviteService>(InviteService::Options{auth});
    m->notices = std::make_unique<NoticeService>(panelEnv(auth));
    m->tickets = std::make_unique<TicketService>(panelEnv(auth));
    // All three arguments are dereferenced here, so the user-info service has to exist by now.
    m->account = std::make_unique<AccountSession>(holderAccountBackend(*notifier, *auth, *m->userInfo));
    // The side bar's log-out is the holder's.
    SessionState::instance()->setLogoutHandler([notifier]() -> QCoro::Task<> {
        return [](auto notifier) -> QCoro::Task<> { co_await notifier->logout(); }(notifier);
    });
}

// The handler sits in the process-wide SessionState and points at the notifier. This body runs
// before the members are destroyed, so the shell cannot call a log-out on a notifier that is gone.
PanelGraph::~PanelGraph() {
    SessionState::instance()->setLogoutHandler({});
}

AuthService &PanelGraph::auth() {
    return m_->session->auth();
}

// Ownership stays with the graph. The importer is the caller's own pointer and is null when none
// was given.
PanelServices PanelGraph::services() const {
    PanelServices s;
    s.notifier = &m_->session->notifier();
    s.plans = m_->plans.get();
    s.orders = m_->orders.get();
    s.subscriptions = m_->subscriptions.get();
    s.userInfo = m_->userInfo.get();
    s.updates = m_->updates.get();
    s.invites = m_->invites.get();
    s.notices = m_->notices.get();
    s.tickets = m_->tickets.get();
    s.importer = m_->parts.importer;
    return s;
}

// Each call makes a new value over the same objects, so page families that get their own copy
// still share one sign-in and one account session.
PanelParts PanelGraph::parts() const {
    AuthService *auth = &m_->session->auth();
    PanelParts parts;
    parts.env.address = PanelAddressSource::dynamic();
    parts.env.preferences = prefs();
    parts.env.token = PanelServiceEnv::tokenOf(auth);
    parts.appConfig = &AppConfigService::instance();
    parts.auth = auth;
    parts.session = m_->account.get();
    parts.services = services();
    return parts;
}

// Needs no graph: the constructor calls it while the session's parts are still being filled. All
// three functions reach the same store, whichever of them runs first.
SecretAccess PanelGraph::secrets() {
    SecretAccess access;
    access.read = readSecretValue;
    access.write = writeSecretValue;
    access.remove = removeSecretValue;
    return access;
}

} // namespace kerravo
