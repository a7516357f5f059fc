#pragma once

// What the sign-in state holder needs of the application around it, apart
// from the holder itself (so that the application's side can fill it
// without the holder's headers).

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace kerravo {

class AppController;
class CoreController;
class ProfileImporter;
class ProviderContainer;

// What the holder needs of the application around it (the controller, the
// stored configuration, the core's groups). Each empty hook skips its step.
struct AuthAppHooks {
    // AppState.isInit: the core is initialised.
    std::function<bool()> coreReady;
    // The ids of Config.profiles, in order.
    std::function<QStringList()> profileIds;
    // How many proxy groups the core reports for the current mode.
    std::function<int()> groupCount;
    // AppController.addProfileFromUrl (silent: update a profile of the same
    // URL instead of adding a second); fails with its error text.
    std::function<QCoro::Task<>(QString url, std::chrono::seconds interval, bool silent)> addProfileFromUrl;
    // AppController.applyProfile with silence on.
    std::function<QCoro::Task<>()> applyProfile;
    // A notice to the user (the application's message).
    std::function<void(const QString &)> notifyUser;

    // Logout.
    // TrafficStatsCacheService.clearAll (the user-info and traffic caches).
    std::function<QCoro::Task<>()> clearAccountCaches;
    // AppConfigService.clearCache; may fail.
    std::function<QCoro::Task<>()> clearAppConfigCache;
    // AppState.runTime is present.
    std::function<bool()> proxyRunning;
    // AppController.updateStatus(false).
    std::function<QCoro::Task<>()> stopProxy;
    // AppController.setProfiles with an empty list.
    std::function<void()> clearProfiles;
    // Config without currentProfileId.
    std::function<void()> clearCurrentProfileId;
    // AppController.savePreferences, at once.
    std::function<QCoro::Task<>()> savePreferences;
    // One profile's document and providers folder removed.
    std::function<QCoro::Task<>(QString id)> clearProfileFiles;
    // AppState.groups emptied.
    std::function<void()> clearGroups;
};

// The hooks over the running application: the providers (core ready, the
// profile list, groups, run time), the controller (apply, stop, profiles,
// save) and the importer (nullptr: no import); a profile's files go through
// the core. The logout's
// cache hooks (clearAccountCaches, clearAppConfigCache) are left to the panel
// services that own those caches.
AuthAppHooks applicationAuthHooks(ProviderContainer &providers, AppController &controller,
                                  ProfileImporter *importer, CoreController &core);

} // namespace kerravo
