/*
 * Sets up two HTTP clients, one sending a browser's User-Agent and one with fixed timeouts and its
 * own proxy resolver, both with logged retries. On top of them it finds the public IP and country
 * by asking several services at once and taking the first usable answer. Each detection call
 * cancels the one before it, and the outcome tells a found address from an empty answer and a
 * failure.
 */
#include "services/panel/request_clients.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "services/panel/app_proxy.h"

namespace kerravo {

namespace {

HttpClientOptions directOptions(Clock *clock) {
    HttpClientOptions options;
    options.connectTimeout = Clock::Duration(15000);
    options.sendTimeout = Clock::Duration(15000);
    options.receiveTimeout = Clock::Duration(30000);
    options.proxyResolver = findProxyDirect;
    options.userAgent = productUserAgent().toUtf8();
    options.clock = clock;
    return options;
}

RetryInterceptor::Callback retryLog(const QString &label) {
    // The label is captured by value because the callback outlives this call.
    return [label](const HttpError &, int attempt, const HttpRequest &request) {
        debugLine(
            QStringLiteral("[Request] %1 请求重试 (%2): %3").arg(label).arg(attempt).arg(request.logPath()));
    };
}

} // namespace

QList<IpLookupService> Request::defaultIpLookupServices() {
    return {
        {QStringLiteral("https://ipwho.is/"), QStringLiteral("country_code")},
        {QStringLiteral("https://api.myip.com/"), QStringLiteral("cc")},
        {QStringLiteral("https://ipapi.co/json"), QStringLiteral("country_code")},
    };
}

QByteArray Request::browserUserAgent() {
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36";
}

RetryOptions Request::generalRetry() {
    return {2, Clock::Duration(300), Clock::Duration(3000)};
}

Request &Request::instance() {
    // Allocated once and not deleted, so no destructor runs at exit while other statics may still
    // use it.
    static Request *request = new Request(Options{nullptr, defaultIpLookupServices()});
    return *request;
}

// The later initialisers read options_, as the parameter has been moved from; options_ therefore
// has to be declared before general_ and direct_.
Request::Request(Options options)
    : options_(std::move(options)), general_([&] {
          HttpClientOptions o;
          o.clock = options_.clock;
          return o;
      }()),
      direct_(directOptions(options_.clock)) {
    // The general client sends a browser's User-Agent on every request.
    general_.addRequestInterceptor([](HttpRequest &request) -> QCoro::Task<std::optional<HttpError>> {
        request.setHeader("User-Agent", browserUserAgent());
        co_return std::nullopt;
    });
    RetryInterceptor::install(general_, generalRetry(), retryLog(QStringLiteral("general")));
    RetryInterceptor::install(direct_, {3, Clock::Duration(500), Clock::Duration(5000)},
                              retryLog(QStringLiteral("direct")));
}

// Both fields must be present as strings. The country's key is passed in because the services name
// it differently, "country_code" or "cc".
std::optional<IpInfo> Request::readIpInfo(const json &body, const QString &countryField) {
    if (!body.is_object())
        return std::nullopt;
    const auto ip = body.find("ip");
    const auto country = body.find(toStd(countryField));
    if (ip == body.end() || country == body.end() || !ip->is_string() || !country->is_string())
        return std::nullopt;
    return IpInfo{fromStd(ip->get_ref<const std::string &>()),
                  fromStd(country->get_ref<const std::string &>())};
}

// Gives data from the first service that answers well, success without data when all have failed,
// and an error when the caller cancelled.
QCoro::Task<Result<IpInfo>> Request::checkIp(CancelToken token, bool proxyRunning) {
    struct Lookup {
        Completion<Result<IpInfo>> answer;
        int failures = 0;
        int services = 0;
    };
    auto lookup = std::make_shared<Lookup>();
    // Set before any lookup starts, since one may fail without suspending; the failure count must
    // be compared with the full number, not with those started so far.
    lookup->services = static_cast<int>(options_.ipLookupServices.size());
    const HttpClient client = proxyRunning ? direct_ : general_;
    Clock &c = clock();
    // With no services nothing would ever finish the Completion, and the wait below would have no
    // answer to receive.
    if (lookup->services == 0)
        co_return Result<IpInfo>{std::nullopt, ResultType::success, QString()};
    for (const IpLookupService &service : options_.ipLookupServices) {
        // Everything the coroutine needs comes in as parameters, since the lambda object is gone
        // after this statement. The clock is a reference and must outlive the lookups.
        [](HttpClient client, IpLookupService service, CancelToken parent, std::shared_ptr<Lookup> lookup,
           Clock &c, Clock::Duration limit) -> QCoro::Task<> {
            // Each lookup has its own token, so its time limit stops only itself, while a cancel
            // of the parent is passed on to all.
            CancelToken own;
            bool timedOut = false;
            const int parentId = parent.onCancel([own]() mutable { own.cancel(); });
            ClockTimer limitTimer(c);
            limitTimer.startSingleShot(limit, [&timedOut, own]() mutable {
                timedOut = true;
                own.cancel();
            });
            HttpRequest request;
            request.url = service.url;
            request.cancelToken = own;
            const HttpResult result = co_await client.send(request);
            // Timer and callback are removed as soon as the reply is in; the timer's handler
            // refers to timedOut in this coroutine's frame and must not run after it ends.
            limitTimer.stop();
            parent.removeCallback(parentId);
            if (result.isOk() && result.response().status == 200 && result.response().hasBody()) {
                if (std::optional<IpInfo> info = readIpInfo(result.response().data, service.countryField)) {
                    lookup->answer.finish(Result<IpInfo>::success(*info));
                    co_return;
                }
            }
            ++lookup->failures;
            // Lookups that lose the race also arrive here, cancelled by checkIp after the winner,
            // so finish can be called more than once on one Completion.
            if (parent.isCancelled() && !timedOut) {
                lookup->answer.finish(Result<IpInfo>::error(QStringLiteral("cancelled")));
                co_return;
            }
            // With three services, the second failure leaves the count at 2 and the wait goes on;
            // the third brings it to 3 and ends the wait with an empty success.
            if (lookup->failures >= lookup->services)
                lookup->answer.finish(Result<IpInfo>{std::nullopt, ResultType::success, QString()});
        }(client, service, token, lookup, c, options_.ipLookupLimit);
    }
    std::optional<Result<IpInfo>> answer = co_await lookup->answer.wait(c);
    // Stops the slower lookups once there is an answer. The caller's token ends up cancelled even
    // on success, so each check needs a new one.
    token.cancel();
    co_return answer.value_or(Result<IpInfo>::error(QStringLiteral("cancelled")));
}

QCoro::Task<NetworkDetection::Lookup> Request::networkDetectionLookup(bool proxyRunning) {
    // An earlier lookup still waiting then ends with the "cancelled" error and reports failed to
    // its own caller.
    if (currentLookup_)
        currentLookup_->cancel();
    const CancelToken token;
    currentLookup_ = token;
    const Result<IpInfo> result = co_await checkIp(token, proxyRunning);
    NetworkDetection::Lookup lookup;
    if (!result.isSuccess())
        lookup.outcome = NetworkDetection::Lookup::Outcome::failed;
    else if (result.data)
        lookup = {NetworkDetection::Lookup::Outcome::found, result.data};
    else
        lookup.outcome = NetworkDetection::Lookup::Outcome::empty;
    co_return lookup;
}

} // namespace kerravo
