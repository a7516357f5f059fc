#pragma once

#include "models/authorize_result.h"
#include "models/enums.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

// none: the helper is missing beside the application or not installed;
// presence: installed but not running or not answering; running: it answers.
enum class HelperServiceStatus { none, presence, running };
KERRAVO_ENUM_NAMES(HelperServiceStatus, "none", "presence", "running");

// The helper service that starts the core with the rights TUN needs.
class HelperService {
public:
    static constexpr int retryAttempts = 10;
    static constexpr Clock::Duration retryPause{500};

    virtual ~HelperService() = default;
    virtual QCoro::Task<HelperServiceStatus> checkService() = 0;
    // Installs and starts it; true when it runs at the end.
    virtual QCoro::Task<bool> registerService() = 0;

    // Why the last `registerService` failed, in words for the user (empty:
    // nothing to say).
    virtual QString failureReason() const { return {}; }
    // Appends one line to the helper's debug log (the TUN switch's steps).
    virtual void debugLog(const QString &message) const = 0;

    QCoro::Task<bool> isServiceRunning();
    QCoro::Task<AuthorizeResult> authorizeCore();
    // Up to ten checks, 500 ms apart, while `keepTrying` holds for the status.
    QCoro::Task<HelperServiceStatus> retryServiceCheck(std::function<bool(HelperServiceStatus)> keepTrying,
                                                       Clock &clock);

private:
    Lifetime baseLifetime_;
};

} // namespace kerravo
