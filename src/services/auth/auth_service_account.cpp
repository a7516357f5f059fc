// The signed-in account's records: the user info, the subscription and its
// subscribe URL, each cached, and the subscribe URL's host moved to the panel
// address in use.

#include "services/auth/auth_service.h"

#include "services/auth/auth_service_state.h"
#include "services/panel/panel_values.h"
#include "state/preferences_store.h"

#include <QUrl>

namespace kerravo {

// The local shared_ptr keeps the State alive across the awaits, even if the service itself is
// destroyed meanwhile; after each await, `gone` tells whether the options may still be used.
QCoro::Task<std::optional<json>> AuthService::fetchUserInfo(bool forceRefresh) {
    std::shared_ptr<State> d = d_;
    // A forced refresh skips only the read of the cache; its good answer is still stored below.
    if (!forceRefresh && d->options.cachedUserInfo)
        if (std::optional<json> cached = d->options.cachedUserInfo())
            co_return cached;
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/info");
    call.dialectOptions = false;
    const HttpResult result = co_await send(std::move(call));
    // The `gone` test comes first because storeUserInfo may lead to objects that went with the
    // service.
    if (d->gone || !result.isOk() || !result.response().data.is_object())
        co_return std::nullopt;
    // The record is "data"; a panel that sends none (or null) sends the
    // record as the whole body.
    const json &body = result.response().data;
    const auto data = body.find("data");
    const bool enveloped = data != body.end() && !data->is_null();
    // A "data" that is present but no map, such as false or a list, is a failure: nothing is
    // stored and a kept copy stays as it was.
    if (enveloped && !data->is_object())
        co_return std::nullopt;
    json record = enveloped ? *data : body;
    if (d->options.storeUserInfo)
        d->options.storeUserInfo(record);
    co_return record;
}

QCoro::Task<std::optional<json>> AuthService::fetchSubscription() {
    std::shared_ptr<State> d = d_;
    // Both the record and its time must be set. A record stored at 0 ms is reused at 29,999 ms,
    // while at 30,000 ms a new request goes out.
    if (d->subscriptionCache && d->subscriptionCacheAtMs &&
        d->clock().nowMs() - *d->subscriptionCacheAtMs < subscriptionCacheMs) {
        std::optional<json> cached = d->subscriptionCache;
        co_return cached;
    }
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/getSubscribe");
    const HttpResult result = co_await send(std::move(call));
    // Every failure returns before the cache is written, so a bad answer neither replaces the old
    // record nor renews its time.
    if (d->gone || !result.isOk() || result.response().status != 200 || !result.response().data.is_object())
        co_return std::nullopt;
    const json &body = result.response().data;
    json record = body;
    if (const auto data = body.find("data"); data != body.end() && !data->is_null()) {
        if (!data->is_object())
            co_return std::nullopt;
        record = *data;
    }
    // The time is taken after the answer arrived, so a slow request does not shorten the record's
    // 30 seconds.
    d->subscriptionCache = record;
    d->subscriptionCacheAtMs = d->clock().nowMs();
    co_return record;
}

void AuthService::clearSubscriptionCache() {
    d_->subscriptionCache.reset();
    d_->subscriptionCacheAtMs.reset();
}

QCoro::Task<std::optional<QString>> AuthService::fetchSubscribeUrl() {
    // This goes through the subscription cache, so a URL may come back without any request being
    // sent.
    const std::optional<json> record = co_await fetchSubscription();
    if (!record)
        co_return std::nullopt;
    const auto url = record->find("subscribe_url");
    if (url == record->end() || url->is_null())
        co_return std::nullopt;
    const QString text = jsonText(*url);
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<std::optional<QString>> AuthService::getSubscribeUrl() {
    std::shared_ptr<State> d = d_;
    // The state is handed to the inner coroutine as a parameter because parameters are copied into
    // the coroutine's own frame, whereas captures live in the lambda object and die with it.
    const auto readCached = [d]() -> QCoro::Task<std::optional<QString>> {
        return [](auto d) -> QCoro::Task<std::optional<QString>> {
            if (!d->options.secrets.read)
                co_return std::nullopt;
            std::optional<QString> url = co_await d->options.secrets.read(cachedSubscribeUrlKey);
            if (url && url->isEmpty())
                url.reset();
            co_return url;
        }(d);
    };
    // The stored URL is read before the panel is asked, so the fallback is already in hand when
    // the request brings nothing.
    const std::optional<QString> cached = co_await readCached();
    if (d->gone)
        co_return std::nullopt;
    const std::optional<QString> fresh = co_await fetchSubscribeUrl();
    if (d->gone)
        co_return std::nullopt;
    // The URL is stored as the panel gave it and rewritten only on the way out, so a stored copy
    // follows whatever panel address is in use when it is needed later.
    if (fresh) {
        if (d->options.secrets.write)
            co_await d->options.secrets.write(cachedSubscribeUrlKey, *fresh);
        if (d->gone)
            co_return std::nullopt;
        if (d->options.preferences)
            d->options.preferences->setInt(subscribeUrlLastUpdateKey, d->clock().nowMs());
        const QString rewritten = co_await rewriteSubscribeHost(*fresh);
        co_return rewritten;
    }
    if (cached) {
        const QString rewritten = co_await rewriteSubscribeHost(*cached);
        co_return rewritten;
    }
    co_return std::nullopt;
}

namespace {

// The port written in the URL, else the scheme's usual one: https without a port gives 443, http
// with 8080 gives 8080, and another scheme without a port gives -1.
int defaultPort(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

} // namespace

QString AuthService::rewriteSubscribeHost(const QString &url, const QString &baseUrl) {
    if (url.isEmpty() || baseUrl.isEmpty())
        return url;
    const QUrl target(url, QUrl::StrictMode);
    const QUrl base(baseUrl, QUrl::StrictMode);
    if (!target.isValid() || !base.isValid() || target.host().isEmpty() || base.host().isEmpty())
        return url;
    // Compares effective ports, so https without a port equals https with 443. Returning the input
    // itself keeps its text exactly, without a pass through QUrl's encoding.
    if (target.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
        target.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
        defaultPort(target) == defaultPort(base))
        return url;
    // Starting from the target keeps its path, query, fragment and user info; only the scheme,
    // host and port are replaced.
    QUrl out = target;
    out.setScheme(base.scheme());
    out.setHost(base.host());
    const int port = defaultPort(base);
    const QString scheme = base.scheme().toLower();
    const bool isDefault =
        (scheme == QLatin1String("https") && port == 443) || (scheme == QLatin1String("http") && port == 80);
    // -1 removes the port from the text. A target on 8443 moved to an https base without a port
    // must lose its 8443, so the port is set in either case.
    out.setPort(isDefault ? -1 : port);
    return out.toString(QUrl::FullyEncoded);
}

QCoro::Task<QString> AuthService::rewriteSubscribeHost(QString url) {
    std::shared_ptr<State> d = d_;
    if (url.isEmpty())
        co_return url;
    const PanelAddressSource::Answer answer = co_await d->source.getBaseUrl();
    // An empty panel address needs no test here: the static overload returns the URL unchanged for
    // it.
    co_return rewriteSubscribeHost(url, answer.url);
}

QCoro::Task<> AuthService::clearSubscribeUrlCache() {
    std::shared_ptr<State> d = d_;
    if (d->options.secrets.remove)
        co_await d->options.secrets.remove(cachedSubscribeUrlKey);
    // Past this point the code uses the preferences and, through clearSubscriptionCache, the
    // service object itself, so it must stop when the service went during the await.
    if (d->gone)
        co_return;
    if (d->options.preferences)
        d->options.preferences->remove(subscribeUrlLastUpdateKey);
    clearSubscriptionCache();
}

} // namespace kerravo
