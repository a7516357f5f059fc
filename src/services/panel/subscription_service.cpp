/*
 * Fetches the subscription info through the auth service and keeps a second copy of it in which a
 * missing reset price is filled in from the plan list. A completed fetch goes from the cache check
 * to the auth service, then through the completion step, and only that result is cached. The
 * coroutines that do the work are static and take the shared state by value, so the state outlives
 * a service destroyed while one is suspended. The auth and plan services are plain pointers that
 * are not owned here and must live as long as a running fetch.
 */
#include "services/panel/subscription_service.h"
#include "runtime/log.h"

#include "services/auth/auth_service.h"
#include "services/panel/plan_service.h"

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}

QString priceText(const std::optional<qint64> &price) {
    return price ? QString::number(*price) : QStringLiteral("null");
}
} // namespace

struct SubscriptionService::State {
    Options options;
    std::optional<json> stateCache;
    std::optional<qint64> stateCacheTimeMs;

    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    // The limit itself is already stale: an age of 29,999 ms is fresh, 30,000 ms is not. Without a
    // time nothing is fresh.
    bool fresh(const std::optional<qint64> &atMs) const {
        return atMs && clock().nowMs() - *atMs < cacheLifetime.count();
    }
    static QCoro::Task<PanelResult<json>> fetchCompleted(std::shared_ptr<State> d, bool forceRefresh);
    static QCoro::Task<PanelResult<json>> fetch(std::shared_ptr<State> d);
    static QCoro::Task<json> complete(std::shared_ptr<State> d, json info);
};

SubscriptionService::SubscriptionService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
}

SubscriptionService::~SubscriptionService() = default;

void SubscriptionService::clearSubscriptionCache() {
    d_->options.auth->clearSubscriptionCache();
}

// Value and time are dropped together, and the session's copy with them, since otherwise the next
// completed fetch could be built from the old session record.
void SubscriptionService::clearSubscriptionCaches() {
    d_->stateCache.reset();
    d_->stateCacheTimeMs.reset();
    clearSubscriptionCache();
}

// The session answers the record or nothing (its callers in the session
// read it so); nothing is a failure without a reason.
QCoro::Task<PanelResult<json>> SubscriptionService::State::fetch(std::shared_ptr<State> d) {
    std::optional<json> info = co_await d->options.auth->fetchSubscription();
    if (!info)
        co_return PanelRefusal{};
    co_return std::move(*info);
}

QCoro::Task<PanelResult<json>> SubscriptionService::fetchSubscription() {
    return State::fetch(d_);
}

QCoro::Task<PanelResult<json>> SubscriptionService::fetchCompletedSubscription(bool forceRefresh) {
    return State::fetchCompleted(d_, forceRefresh);
}

QCoro::Task<json> SubscriptionService::completeResetPrice(json info) {
    return State::complete(d_, std::move(info));
}

// `forceRefresh` passes over the completed copy only; the request to the auth service is the same
// either way. A failed fetch returns before the cache is touched, so the earlier copy and its time
// stay as they were.
QCoro::Task<PanelResult<json>> SubscriptionService::State::fetchCompleted(std::shared_ptr<State> d,
                                                                          bool forceRefresh) {
    if (!forceRefresh && d->stateCache && d->fresh(d->stateCacheTimeMs)) {
        const qint64 ageS = (d->clock().nowMs() - *d->stateCacheTimeMs) / 1000;
        log(QStringLiteral("[AUTH] 📊 使用内存缓存的订阅信息（%1秒前获取）").arg(ageS));
        json cached = *d->stateCache;
        co_return cached;
    }
    log(QStringLiteral("[AUTH] 🌐 从API获取订阅信息..."));
    const PanelResult<json> info = co_await fetch(d);
    if (!info)
        co_return PanelRefusal{info.error()};
    json completed = co_await complete(d, *info);
    d->stateCache = completed;
    // The age counts from the end of the completion, so time spent loading the plan list does not
    // shorten it.
    d->stateCacheTimeMs = d->clock().nowMs();
    co_return completed;
}

// Works on its own copy of the info and gives it back unchanged whenever the price cannot be
// found, so completion never turns a fetched record into a failure. `plan` and the id pointers
// point into that copy and stay valid across the await because nothing is written to it before
// then.
QCoro::Task<json> SubscriptionService::State::complete(std::shared_ptr<State> d, json info) {
    const json *plan = member(info, "plan");
    const json *planIdValue = member(info, "plan_id");
    // A null plan counts as a missing one, so a new object is built for it below.
    if (plan && plan->is_null())
        plan = nullptr;
    const json *fallbackId = plan ? member(*plan, "id") : nullptr;
    // A "plan_id" that is not null wins over the plan's own id: with "plan_id" null and "plan"
    // {"id": 3}, the id is 3.
    const json *idValue = planIdValue && !planIdValue->is_null() ? planIdValue : fallbackId;
    if ((plan && !plan->is_object()) || (idValue && !idValue->is_null() && !idValue->is_number_integer())) {
        log(QStringLiteral("[AUTH] ❌ 补充 reset_price 时出错: plan_id 或 plan 的类型不正确"));
        co_return info;
    }
    // No id at all becomes 0, which the check for ids below 1 turns away before the plan list is
    // asked.
    const qint64 planId = idValue && idValue->is_number_integer() ? idValue->get<qint64>() : 0;

    if (plan) {
        if (const json *price = member(*plan, "reset_price"); price && !price->is_null()) {
            log(QStringLiteral("[AUTH] ℹ️ 订阅信息已包含 reset_price: ") + jsonText(*price));
            // A float price is still read as whole cents.
            if (price->is_number_float())
                info["plan"]["reset_price"] = centsOf(*price).value_or(0);
            co_return info;
        }
    }
    if (planId < 1) {
        log(QStringLiteral("[AUTH] ⚠️ 无效的 plan_id: %1，无法补充 reset_price").arg(planId));
        co_return info;
    }
    log(QStringLiteral("[AUTH] 🔍 订阅信息中缺少 reset_price，从套餐列表获取..."));
    // Without a plan service this stays at its default and takes the same way out as a failed or
    // empty list.
    PanelResult<PlanList> plans;
    if (d->options.plans)
        plans = co_await d->options.plans->fetchPlans();
    if (!plans || plans->plans.isEmpty()) {
        log(QStringLiteral("[AUTH] ⚠️ 获取套餐列表失败或为空"));
        co_return info;
    }
    if (const PlanInfo *found = plans->plan(planId)) {
        const std::optional<qint64> price = found->resetPrice;
        log(QStringLiteral("[AUTH] ✅ 从套餐列表找到 plan_id=%1 的 reset_price: ").arg(planId) +
            priceText(price));
        // A listed plan without a price writes an explicit null, which a later completion treats
        // as missing again.
        const json priceValue = price ? json(*price) : json();
        if (!plan) {
            info["plan"] = json{{"id", planId}, {"reset_price", priceValue}};
        } else {
            info["plan"]["reset_price"] = priceValue;
        }
        co_return info;
    }
    log(QStringLiteral("[AUTH] ⚠️ 在套餐列表中未找到 plan_id=") + QString::number(planId));
    co_return info;
}

} // namespace kerravo
