#pragma once

// The user's record ("/api/v1/user/info") and traffic log
// ("/api/v1/user/stat/getTrafficLog"), answered from TrafficStatsCacheService
// unless a refresh is forced; every good answer is cached.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"
#include "services/panel/traffic_log.h"

#include <memory>

namespace kerravo {

class AuthService;
class TrafficStatsCacheService;

class UserInfoService {
public:
    struct Options {
        AuthService *auth = nullptr;
        TrafficStatsCacheService *cache = nullptr; // nullptr: the process-wide one
        // Whether a user is signed in (the personal center's entry asks).
        std::function<bool()> isLoggedIn;
        Clock *clock = nullptr;
    };

    explicit UserInfoService(Options options);
    ~UserInfoService();
    UserInfoService(const UserInfoService &) = delete;
    UserInfoService &operator=(const UserInfoService &) = delete;

    // Each answers the record, or the failure with the panel's reason when it
    // gave one.
    QCoro::Task<PanelResult<json>> fetchUserInfo(bool forceRefresh = false);
    // The day records.
    QCoro::Task<PanelResult<TrafficLog>> fetchTrafficLog(bool forceRefresh = false);
    // The personal center's entry: refused while signed out; logs the count.
    QCoro::Task<PanelResult<TrafficLog>> fetchTrafficLogForUser(bool forceRefresh);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
