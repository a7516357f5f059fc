#pragma once

// The controller's platform with nothing behind it: the system proxy and
// start with the session change nothing, clearing the system proxy succeeds,
// the network never recovers and there is no helper service (TUN cannot be
// on, with no reason given). A test replaces the seam it watches.

#include "models/profile.h"
#include "state/app_controller.h"

namespace kerravo::test {

inline PlatformSeams quietPlatform() {
    return PlatformSeams{
        .updateSystemProxy = [](const ProxyState &) {},
        .clearSystemProxy = []() -> QCoro::Task<bool> { co_return true; },
        .updateAutoLaunch = [](bool) {},
        .handleNetworkError = [](QString, QString) -> QCoro::Task<bool> { co_return false; },
        .requestAdmin = []() -> QCoro::Task<AuthorizeResult> { co_return AuthorizeResult::error; },
        .tunRefusalReason = [] { return QString(); },
        .tunDebugLog = [](const QString &) {},
    };
}

// A profile download that fetches nothing: the set-up goes on with what is stored.
inline QCoro::Task<Profile> keepProfile(Profile profile) {
    co_return profile;
}

} // namespace kerravo::test
