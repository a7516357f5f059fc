/*
 * Judges whether a failed request is worth sending again and hooks that judgement into a client as
 * an error interceptor. The interceptor waits, raises the count in the request's extra map and
 * sends the request through the same client, so that a further failure arrives with the higher
 * count until the attempts run out.
 */
#include "services/panel/retry_interceptor.h"
#include "runtime/log.h"

namespace kerravo {

bool RetryInterceptor::shouldRetry(const HttpError &error, const HttpRequest &request,
                                   const RetryOptions &options) {
    if (!request.isIdempotent())
        return false;
    if (isTransientTransportFailure(error.kind))
        return true;
    if (error.response && options.retryStatuses.contains(error.response->status))
        return true;
    return error.underlying && error.underlying->kind == UnderlyingError::Kind::socket;
}

void RetryInterceptor::install(HttpClient &client, RetryOptions options, Callback callback) {
    // Weak, because the client's own Impl holds the interceptor and a shared pointer here would
    // close an ownership cycle.
    std::weak_ptr<HttpClient::Impl> weak = client.d_;
    client.addErrorInterceptor(
        [weak, options, callback](HttpError error, HttpRequest request) -> QCoro::Task<ErrorStep> {
            // The captured values go in as parameters, which the coroutine frame copies; captures
            // live in the closure and might be gone after a suspension.
            return [](auto weak, auto options, auto callback, HttpError error,
                      HttpRequest request) -> QCoro::Task<ErrorStep> {
                if (!shouldRetry(error, request, options))
                    co_return ErrorStep::pass(std::move(error));
                const int retryCount = request.extra.value(QStringLiteral("retryCount"), 0).toInt();
                // With maxAttempts 3, counts 0 and 1 lead to another send and count 2 passes the
                // error on.
                if (retryCount >= options.maxAttempts - 1)
                    co_return ErrorStep::pass(std::move(error));
                std::shared_ptr<HttpClient::Impl> d = weak.lock();
                if (!d)
                    co_return ErrorStep::pass(std::move(error));
                // The defaults give 500, 1000, 2000 and 4000 ms, then stay at 5000. Capping the
                // shift at 30 keeps it within qint64 for large counts.
                const qint64 grown = options.initialDelay.count() * (qint64(1) << std::min(retryCount, 30));
                const Clock::Duration delay(std::min<qint64>(grown, options.maxDelay.count()));
                debugLine(QStringLiteral("[RetryInterceptor] 请求失败，%1ms 后重试 (%2/%3): %4")
                              .arg(delay.count())
                              .arg(retryCount + 1)
                              .arg(options.maxAttempts)
                              .arg(request.logPath()));
                if (callback)
                    callback(error, retryCount + 1, request);
                Clock &clock = HttpClient(d).clock();
                d.reset(); // the wait must not keep a dropped client alive
                co_await clock.sleep(delay);
                d = weak.lock();
                // The client went away during the wait, so the error that started this retry is
                // the answer.
                if (!d)
                    co_return ErrorStep::pass(std::move(error));
                request.extra.insert(QStringLiteral("retryCount"), retryCount + 1);
                const HttpClient again(d);
                HttpResult result = co_await again.send(request);
                if (result.isOk())
                    co_return ErrorStep::resolve(std::move(result.response()));
                co_return ErrorStep::pass(std::move(result.error()));
            }(weak, options, callback, std::move(error), std::move(request));
        });
}

} // namespace kerravo
