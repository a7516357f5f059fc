/*
 * Answers the plan list from memory, then from the persisted copy, then from the panel. A
 * persisted copy is returned at once while a detached refresh asks the panel. A network fetch
 * makes up to three requests, choosing its next step by whether the token was refused, and falls
 * back to the persisted copy. A successful request fills the memory copy itself, and its caller
 * writes the disk copy. The JSON is turned into plan records only on the way out.
 */
#include "services/panel/plan_service.h"

#include "core/completion.h"
#include "services/auth/auth_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "state/preferences_store.h"

namespace kerravo {

// The coroutines are static and take the shared_ptr by value, so a refresh can finish after the
// service is destroyed. The pointers in options are not owned and must outlive such a refresh.
struct PlanService::State {
    // One plan request: the list (or nothing, with the panel's reason when
    // it gave one) and whether the token was refused.
    struct PlanAnswer {
        std::optional<json> plans;
        bool unauthorized = false;
        QString reason;
    };

    Options options;
    std::optional<json> loadPersisted() const;
    void persist(const json &plans) const;
    static QCoro::Task<PlanAnswer> request(std::shared_ptr<State> d);
    static QCoro::Task<bool> waitForRelogin(std::shared_ptr<State> d);
    static QCoro::Task<PanelResult<json>> fromNetwork(std::shared_ptr<State> d);
    static QCoro::Task<PanelResult<json>> fetch(std::shared_ptr<State> d, bool forceRefresh);

    std::optional<json> planCache;
    std::optional<qint64> planCacheTimeMs;
    // A count, because refreshes can overlap: the memory copy may expire, or be cleared, while an
    // earlier refresh is still waiting.
    int refreshes = 0;

    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    void resetBaseUrl() const {
        if (options.resetBaseUrl)
            options.resetBaseUrl();
        else if (options.auth)
            options.auth->resetBaseUrl();
        else
            DynamicBaseUrlService::instance().clearCurrentBaseUrl();
    }
};

namespace {

// Prices in whole cents, whatever arithmetic the panel did on them.
// At most the list cap of them.
json normalized(const json &plans) {
    json out = json::array();
    const std::size_t count = entriesToRead(plans, panelListCap, QStringLiteral("[PLAN] 套餐列表"));
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(withCentPrices(plans[i]));
    return out;
}

} // namespace

PlanService::PlanService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
}

PlanService::~PlanService() = default;

std::optional<json> PlanService::cachedPlans() const {
    return d_->planCache;
}

std::optional<qint64> PlanService::cachedAtMs() const {
    return d_->planCacheTimeMs;
}

// Clears memory only; the persisted copy stays, and the next unforced fetch may answer from it.
void PlanService::clearPlanCache() {
    d_->planCache.reset();
    d_->planCacheTimeMs.reset();
}

bool PlanService::refreshing() const {
    return d_->refreshes > 0;
}

std::optional<json> PlanService::loadPersistedPlans() const {
    return d_->loadPersisted();
}

QCoro::Task<PanelResult<PlanList>> PlanService::fetchPlans(bool forceRefresh) {
    const PanelResult<json> plans = co_await State::fetch(d_, forceRefresh);
    if (!plans)
        co_return PanelRefusal{plans.error()};
    co_return readPlanList(*plans);
}

std::optional<json> PlanService::State::loadPersisted() const {
    PreferencesStore *prefs = options.preferences;
    if (!prefs)
        return std::nullopt;
    const std::optional<QString> text = prefs->getString(persistedKey);
    if (!text || text->isEmpty())
        return std::nullopt;
    json decoded = json::parse(text->toStdString(), nullptr, false);
    // Unparsable text is a discarded value and fails the array test. An empty list counts as no
    // copy, so it is never served from disk.
    if (!decoded.is_array() || decoded.empty())
        return std::nullopt;
    return decoded;
}

void PlanService::State::persist(const json &plans) const {
    // The replace handler matters: by default dump throws on invalid UTF-8, which a panel's text
    // could contain.
    if (PreferencesStore *prefs = options.preferences)
        prefs->setString(persistedKey, fromStd(plans.dump(-1, ' ', false, json::error_handler_t::replace)));
}

QCoro::Task<PlanService::State::PlanAnswer> PlanService::State::request(std::shared_ptr<State> d) {
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/plan/fetch");
    call.query = {{QStringLiteral("t"), QString::number(d->clock().nowMs())}};
    call.dialectOptions = false;
    std::optional<HttpResult> result =
        co_await withTimeLimit(d->options.auth->send(std::move(call)), d->clock(), requestLimit);
    if (!result)
        co_return PlanAnswer{}; // "请求超时，请检查网络连接": a plain failure
    if (!result->isOk()) {
        const HttpError &error = result->error();
        // Only a failure that carries a response can count as a refused token; a connection error
        // has none and takes the other retry path.
        co_return PlanAnswer{std::nullopt, error.response && AuthService::isUnauthenticated(*error.response),
                             refusalOf(*result).text};
    }
    const HttpResponse &response = result->response();
    const json *body = objectBody(response);
    if (response.status != 200 || !body)
        co_return PlanAnswer{std::nullopt, false, refusalOf(*result).text};
    const json *data = member(*body, "data");
    // "status" is judged only when present, so a body with just a "data" array is accepted.
    if ((hasKey(*body, "status") && !statusIsSuccess(*body)) || !data || !data->is_array())
        co_return PlanAnswer{std::nullopt, false, messageOr(*body, QString())};
    json plans = normalized(*data);
    // Copied here because the list itself is moved into the answer below.
    d->planCache = plans;
    d->planCacheTimeMs = d->clock().nowMs();
    co_return PlanAnswer{std::move(plans), false};
}

// Tells whether a repeat is worthwhile. With no re-login running it says yes at once; otherwise it
// polls until the re-login ends and then requires a non-empty token, or gives up when the wait
// runs out.
QCoro::Task<bool> PlanService::State::waitForRelogin(std::shared_ptr<State> d) {
    AuthService *auth = d->options.auth;
    if (!auth->reloginInProgress())
        co_return true;
    // Monotonic time keeps a change of the system clock from stretching or cutting the wait. The
    // limit is tested before each sleep, so the wait can overrun 35 s by about one 300 ms poll.
    const qint64 start = d->clock().monotonicMs();
    while (auth->reloginInProgress()) {
        if (d->clock().monotonicMs() - start > reloginWait.count())
            co_return false;
        co_await d->clock().sleep(reloginPoll);
    }
    const std::optional<QString> token = co_await auth->getToken();
    co_return token && !token->isEmpty();
}

QCoro::Task<PanelResult<json>> PlanService::State::fromNetwork(std::shared_ptr<State> d) {
    // The last answer's reason is the one the failure gives.
    QString reason;
    PlanAnswer first = co_await request(d);
    if (first.plans) {
        d->persist(*first.plans);
        co_return std::move(*first.plans);
    }
    reason = first.reason;
    if (first.unauthorized) {
        const bool usable = co_await waitForRelogin(d);
        if (usable) {
            PlanAnswer second = co_await request(d);
            if (second.plans) {
                d->persist(*second.plans);
                co_return std::move(*second.plans);
            }
            reason = second.reason;
            // A second refusal of the token ends the attempts, as only other failures lead to a
            // fresh panel address and a third request.
            if (!second.unauthorized) {
                d->resetBaseUrl();
                PlanAnswer third = co_await request(d);
                if (third.plans) {
                    d->persist(*third.plans);
                    co_return std::move(*third.plans);
                }
                reason = third.reason;
            }
        }
    } else {
        // Any failure other than a refused token, timeouts included, drops the panel address and
        // gets one repeat.
        d->resetBaseUrl();
        PlanAnswer second = co_await request(d);
        if (second.plans) {
            d->persist(*second.plans);
            co_return std::move(*second.plans);
        }
        reason = second.reason;
    }
    // With a persisted copy the call succeeds and the panel's reason is dropped; the reason
    // reaches the caller only when there is no copy.
    std::optional<json> persisted = d->loadPersisted();
    if (!persisted)
        co_return PanelRefusal{reason};
    d->planCache = *persisted;
    // Dated 90 s back, the copy has 120 − 90 = 30 s left before an unforced fetch passes it over.
    d->planCacheTimeMs = d->clock().nowMs() - persistedAge.count();
    co_return std::move(*persisted);
}

// Forcing skips both copies at the start, but fromNetwork may still answer with the persisted one
// when the panel fails.
QCoro::Task<PanelResult<json>> PlanService::State::fetch(std::shared_ptr<State> d, bool forceRefresh) {
    if (!forceRefresh) {
        if (d->planCache && d->planCacheTimeMs &&
            d->clock().nowMs() - *d->planCacheTimeMs < cacheLifetime.count()) {
            // A copy: co_return moves from what it is given.
            json cached = *d->planCache;
            co_return cached;
        }
        if (std::optional<json> persisted = d->loadPersisted()) {
            // Must come before the refresh starts, since the refresh writes the same fields and
            // its newer list would otherwise be overwritten.
            d->planCache = *persisted;
            d->planCacheTimeMs = d->clock().nowMs() - persistedAge.count();
            // The refresh runs behind the copy; the caller does not wait for it.
            ++d->refreshes;
            // The state is passed as an argument, not captured: parameters are copied into the
            // coroutine frame, while captures would vanish with the temporary lambda at the first
            // suspension.
            [](std::shared_ptr<State> keep) -> QCoro::Task<> {
                co_await fromNetwork(keep);
                --keep->refreshes;
            }(d);
            co_return std::move(*persisted);
        }
    }
    PanelResult<json> plans = co_await fromNetwork(d);
    co_return plans;
}

} // namespace kerravo
