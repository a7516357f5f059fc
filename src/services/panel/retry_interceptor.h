#pragma once

#include "services/panel/http_client.h"

#include <QList>

namespace kerravo {

struct RetryOptions {
    int maxAttempts = 3; // attempts in all, the first included
    Clock::Duration initialDelay{500};
    Clock::Duration maxDelay{5000};
    QList<int> retryStatuses{408, 429, 500, 502, 503, 504};
};

// The error interceptor that sends a failed request again after a growing
// delay. The count travels in the request's extra map under "retryCount", so
// each request and its re-sends are counted on their own. A request that is
// not idempotent (POST, PATCH) is never sent again.
class RetryInterceptor {
public:
    using Callback = std::function<void(const HttpError &error, int attempt, const HttpRequest &request)>;

    static bool shouldRetry(const HttpError &error, const HttpRequest &request, const RetryOptions &options);
    // Adds the interceptor to `client`; it re-sends through that client.
    static void install(HttpClient &client, RetryOptions options, Callback callback = {});
};

} // namespace kerravo
