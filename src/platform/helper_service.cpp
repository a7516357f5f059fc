/*
 * Builds the common flows, authorising the core and polling for a status, on the two calls a
 * backend supplies: `checkService` and `registerService`. The service object may be destroyed
 * while a flow is suspended, so a lifetime token is taken first and tested after a wait, before
 * the object is used again.
 */
#include "platform/helper_service.h"

namespace kerravo {

QCoro::Task<bool> HelperService::isServiceRunning() {
    const HelperServiceStatus status = co_await checkService();
    co_return status == HelperServiceStatus::running;
}

QCoro::Task<AuthorizeResult> HelperService::authorizeCore() {
    const LifetimeToken alive = baseLifetime_.token();
    const bool running = co_await isServiceRunning();
    if (!alive)
        co_return AuthorizeResult::error;
    if (running)
        co_return AuthorizeResult::none;
    const bool registered = co_await registerService();
    co_return registered ? AuthorizeResult::success : AuthorizeResult::error;
}

QCoro::Task<HelperServiceStatus>
HelperService::retryServiceCheck(std::function<bool(HelperServiceStatus)> keepTrying, Clock &clock) {
    HelperServiceStatus status = HelperServiceStatus::none;
    const LifetimeToken alive = baseLifetime_.token();
    for (int attempt = 1; attempt <= retryAttempts; ++attempt) {
        status = co_await checkService();
        if (!alive)
            co_return HelperServiceStatus::none;
        // The last attempt leaves without a pause, so ten checks have nine pauses, 4500 ms in all,
        // and its status is returned even if `keepTrying` still holds.
        if (!keepTrying(status) || attempt == retryAttempts)
            break;
        co_await clock.sleep(retryPause);
        if (!alive)
            co_return HelperServiceStatus::none;
    }
    co_return status;
}

} // namespace kerravo
