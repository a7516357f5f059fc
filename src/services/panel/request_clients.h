#pragma once

#include "models/result.h"
#include "models/traffic.h"
#include "services/panel/http_client.h"
#include "services/panel/retry_interceptor.h"
#include "state/providers/network_detection.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <random>

namespace kerravo {

// The download retry: at most two attempts, the second after 2 to 3 s, for
// time-outs, connection errors, 429 and 5xx answers of idempotent requests.
class ApiRetry {
public:
    static constexpr int kMaxAttempts = 2;
    explicit ApiRetry(Clock *clock = nullptr) : clock_(clock) {}

    static bool shouldRetry(const HttpError &error);
    // Runs `call` (a new request each time) under the policy.
    QCoro::Task<HttpResult> execute(std::function<QCoro::Task<HttpResult>()> call, bool idempotent = true);

private:
    Clock *clock_;
};

// One IP-information service: its address and the JSON field of the country.
struct IpLookupService {
    QString url;
    QString countryField; // "country_code" or "cc"
};

// The process-wide holder of the HTTP clients that do not talk to the panel
// API: general (through the application-wide resolver), direct, and the
// direct client for IP-literal hosts. Every one of them verifies certificates.
class Request {
public:
    struct Options {
        Clock *clock = nullptr;
        QList<IpLookupService> ipLookupServices = defaultIpLookupServices();
        Clock::Duration ipLookupLimit{8000};
    };
    static QList<IpLookupService> defaultIpLookupServices();

    static Request &instance();
    explicit Request(Options options);

    HttpClient &generalClient() { return general_; }
    HttpClient &directClient() { return direct_; }
    HttpClient &relaxedDirectClient() { return relaxed_; }
    ApiRetry &apiRetry() { return apiRetry_; }

    // True for a dotted-quad host (numbers unchecked) or a host with ":".
    static bool isIpLiteralHost(const QString &url);
    QCoro::Task<HttpResult> downloadWithLenientCertificate(QString url);

    // The first usable answer of the IP-information services, queried at once:
    // success with the IpInfo, success without data when every one failed, the
    // error "cancelled" when `token` was cancelled.
    QCoro::Task<Result<IpInfo>> checkIp(CancelToken token, bool proxyRunning);

    // The readers of the services' answers; nothing when a field is missing or
    // not a text ("invalid json").
    static std::optional<IpInfo> readIpInfo(const json &body, const QString &countryField);

    // The dashboard's outside-IP lookup (NetworkDetection's collaborator): each
    // call cancels the lookup still under way, which then answers "failed".
    QCoro::Task<NetworkDetection::Lookup> networkDetectionLookup(bool proxyRunning);

private:
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }
    Options options_;
    std::optional<CancelToken> currentLookup_;
    HttpClient general_;
    HttpClient direct_;
    HttpClient relaxed_;
    ApiRetry apiRetry_;
};

} // namespace kerravo
