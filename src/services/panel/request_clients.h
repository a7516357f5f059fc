#pragma once

#include "models/result.h"
#include "models/traffic.h"
#include "services/panel/http_client.h"
#include "services/panel/retry_interceptor.h"
#include "state/providers/network_detection.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

// One IP-information service: its address and the JSON field of the country.
struct IpLookupService {
    QString url;
    QString countryField; // "country_code" or "cc"
};

// The process-wide holder of the HTTP clients that do not talk to the panel
// API: general (through the application-wide resolver) and direct. Both verify
// certificates. Subscription documents are fetched by SubscriptionDownloader,
// which keeps its own size and redirect limits.
class Request {
public:
    struct Options {
        Clock *clock = nullptr;
        // Asked at once, the first usable answer counts; the application's
        // are defaultIpLookupServices().
        QList<IpLookupService> ipLookupServices;
        Clock::Duration ipLookupLimit{8000};
    };
    static QList<IpLookupService> defaultIpLookupServices();
    // What the general client sends as "User-Agent" and how it retries; the
    // image fetches send and retry the same way.
    static QByteArray browserUserAgent();
    static RetryOptions generalRetry();

    static Request &instance();
    explicit Request(Options options);

    HttpClient &generalClient() { return general_; }
    HttpClient &directClient() { return direct_; }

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
};

} // namespace kerravo
