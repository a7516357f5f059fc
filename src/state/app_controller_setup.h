#pragma once

// Connects the controller to the state it works on: the providers, the
// profile documents and the generation of the core's configuration file.

#include "runtime/required.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"

namespace kerravo {

class ConfigGenerator;
class GlobalState;
class ProfileStore;

struct AppControllerServices {
    ProviderContainer &providers;
    ProfileStore &store;
    ConfigGenerator &generator;
    // Downloads a profile again (the importer's update): a current profile
    // whose file is missing is fetched before the set-up.
    Required<QCoro::Task<Profile>(Profile)> updateProfile;
};

// Writes config.json from the stored configuration's current profile with
// the given TUN switch, then sends "setupConfig"; the core's answer, empty
// on success. Fails when the file cannot be generated.
// `ruleTarget` is told the document's MATCH target (see matchRuleTarget).
QCoro::Task<QString> setupCoreFromConfig(GlobalState &gs, ConfigGenerator &generator, CoreController &core,
                                         bool tunEnable,
                                         std::function<void(std::optional<QString>)> ruleTarget);

// Fills the collaborators the state serves: the set-up through config.json,
// the TUN wish, the profile file's time and the groups (and, through
// connectToProviders, the core status and the delay tests).
void connectControllerServices(AppControllerCollaborators &collaborators,
                               const AppControllerServices &services);

// The system proxy on exactly while the proxy runs and the setting is on;
// a change of port or bypass list while on sets it again. Registered with
// a first run at once; lives as long as the window part that owns it.
class SystemProxyReaction {
public:
    SystemProxyReaction(ProviderContainer &providers, Required<void(const ProxyState &)> updateProxy);

    static ProxyState proxyState(ProviderContainer &providers);

private:
    void check();
    ProviderContainer &p_;
    Required<void(const ProxyState &)> update_;
    std::optional<ProxyState> last_;
    std::vector<Subscription> subscriptions_;
};

// Start with the session follows the autoLaunch setting, 600 ms after its
// last change.
class AutoLaunchReaction {
public:
    AutoLaunchReaction(ProviderContainer &providers, Required<void(bool)> updateStatus,
                       Debouncer *debouncer = nullptr);

private:
    Subscription subscription_;
};

} // namespace kerravo
