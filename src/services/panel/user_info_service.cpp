/*
 * Fetches the user's record and traffic log through AuthService, with the cache asked first unless
 * a refresh is forced. The public methods pass to two static coroutines in State, which take the
 * shared state by value and so never touch the service object after a wait. An answer is cached
 * only after it has passed the checks, so a failed call leaves the earlier copy in place. The
 * traffic log is cached as JSON and turned into day records on each return.
 */
#include "services/panel/user_info_service.h"
#include "runtime/log.h"

#include "services/auth/auth_service.h"
#include "services/panel/traffic_stats_cache_service.h"

namespace kerravo {

struct UserInfoService::State {
    Options options;
    // Set when the service goes: an answer that arrives later writes into no
    // cache, since the one it was given may be gone with it.
    bool gone = false;
    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
    TrafficStatsCacheService &cache() const {
        return options.cache ? *options.cache : TrafficStatsCacheService::instance();
    }
    static QCoro::Task<PanelResult<json>> userInfo(std::shared_ptr<State> d, bool forceRefresh);
    static QCoro::Task<PanelResult<json>> trafficLog(std::shared_ptr<State> d, bool forceRefresh);
};

UserInfoService::UserInfoService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
}

UserInfoService::~UserInfoService() {
    // Calls still waiting hold their own share of State and read this flag as soon as their answer
    // comes.
    d_->gone = true;
}

QCoro::Task<PanelResult<json>> UserInfoService::fetchUserInfo(bool forceRefresh) {
    return State::userInfo(d_, forceRefresh);
}

namespace {
// The day records of a kept answer, or the failure.
PanelResult<TrafficLog> trafficLogOf(const PanelResult<json> &records) {
    if (!records)
        return PanelRefusal{records.error()};
    // Records that cannot be read give a refusal without a reason.
    std::optional<TrafficLog> read = readTrafficLog(*records);
    if (!read)
        return PanelRefusal{};
    return std::move(*read);
}
} // namespace

QCoro::Task<PanelResult<TrafficLog>> UserInfoService::fetchTrafficLog(bool forceRefresh) {
    const PanelResult<json> records = co_await State::trafficLog(d_, forceRefresh);
    co_return trafficLogOf(records);
}

QCoro::Task<PanelResult<json>> UserInfoService::State::userInfo(std::shared_ptr<State> d, bool forceRefresh) {
    if (!forceRefresh)
        if (std::optional<json> cached = d->cache().getCachedUserInfo())
            co_return std::move(*cached);
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/info");
    call.dialectOptions = false;
    const HttpResult result = co_await d->options.auth->send(std::move(call));
    // This must come before any use of the cache, which the options hold only as a plain pointer.
    if (d->gone)
        co_return PanelRefusal{};
    if (!result.isOk() || result.response().status != 200)
        co_return refusalOf(result);
    const json *body = objectBody(result.response());
    if (!body)
        co_return PanelRefusal{};
    const json *data = member(*body, "data");
    json record;
    // The record is either under "data" or the body itself: {"data":{"id":1}} and {"id":1} both
    // give {"id":1}. Any other type under "data" is refused with the panel's message.
    if (data && !data->is_null()) {
        if (!data->is_object())
            co_return PanelRefusal{messageOr(*body, QString())};
        record = *data;
    } else {
        record = *body;
    }
    d->cache().cacheUserInfo(record);
    co_return record;
}

QCoro::Task<PanelResult<json>> UserInfoService::State::trafficLog(std::shared_ptr<State> d,
                                                                  bool forceRefresh) {
    if (!forceRefresh)
        if (std::optional<json> cached = d->cache().getCachedTrafficLog())
            co_return std::move(*cached);
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/stat/getTrafficLog");
    // The current time in milliseconds makes the address differ from one call to the next.
    call.query = {{QStringLiteral("t"), QString::number(d->clock().nowMs())}};
    const HttpResult result = co_await d->options.auth->send(std::move(call));
    if (d->gone)
        co_return PanelRefusal{};
    if (!result.isOk() || result.response().status != 200)
        co_return refusalOf(result);
    const json *body = objectBody(result.response());
    if (!body)
        co_return PanelRefusal{};
    const json *data = member(*body, "data");
    // Unlike the user record, the log needs a success status and an array; an empty array is a
    // good answer and is cached too.
    if (!isApiSuccess(*body) || !data || !data->is_array())
        co_return PanelRefusal{messageOr(*body, QString())};
    // Entries that are not objects are left out: [{...}, 5, null] keeps one.
    json kept = json::array();
    for (const json &entry : *data)
        if (entry.is_object())
            kept.push_back(entry);
    d->cache().cacheTrafficLog(kept);
    co_return kept;
}

QCoro::Task<PanelResult<TrafficLog>> UserInfoService::fetchTrafficLogForUser(bool forceRefresh) {
    std::shared_ptr<State> d = d_;
    // An unset callback counts as signed out, and the test stands first because calling an empty
    // std::function throws. The refusal comes before the cache is asked, so a kept log is not
    // shown to a signed-out user.
    if (!d->options.isLoggedIn || !d->options.isLoggedIn())
        co_return PanelRefusal{};
    const PanelResult<json> records = co_await State::trafficLog(d, forceRefresh);
    PanelResult<TrafficLog> entries = trafficLogOf(records);
    // A failure is logged as 0 records, the same as an empty log.
    debugLine(QStringLiteral("[AUTH] 流量统计数据获取结果: %1 条记录").arg(entries ? entries->size() : 0));
    co_return entries;
}

} // namespace kerravo
