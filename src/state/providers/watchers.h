#pragma once

// The watchers the shell wraps around the window's main view: they turn
// provider changes into work (saving, re-applying the profile, updating the
// running core, refreshing groups, the IP check, core logs, hot keys).

#include "core/core_sync_watcher.h"
#include "runtime/required.h"
#include "state/providers/provider_container.h"

namespace kerravo {

class CoreEventManager;

// Operations the reactions start, each handed in where the watchers are made.
struct WatcherSeams {
    // AppController.savePreferencesDebounce.
    Required<void()> savePreferencesDebounce;
    // AppController.updateGroupsDebounce.
    Required<void()> updateGroupsDebounce;
    // AppController.applyProfile (not silent, not awaited).
    Required<void()> applyProfile;
    // AppController.updateClashConfigDebounce.
    Required<void()> updateClashConfigDebounce;
    // AppController.setupClashConfigDebounce: the hosts, which the generated
    // document merges into the profile's own, are set up again.
    Required<void()> setupClashConfigDebounce;
    // AppController.coreLost: the core went away by itself.
    Required<void()> coreLost;
    // NetworkDetection.startCheckDebounce.
    Required<void()> startCheckDebounce;
    // CoreController.startLog (true) / stopLog (false).
    Required<void(bool)> setCoreLogs;
    // The core the event listener asks (providers); null: CoreController::instance().
    CoreController *coreController = nullptr;
    // Where the core-event listener registers; null: CoreEventManager::instance().
    CoreEventManager *eventManager = nullptr;
    Clock *clock = nullptr;
};

// Profile set-up (reaction 4), core update (5), core logs (6), and the
// core-event listener.
class CoreSyncReactions {
public:
    CoreSyncReactions(ProviderContainer &providers, WatcherSeams seams);
    ~CoreSyncReactions();
    CoreSyncReactions(const CoreSyncReactions &) = delete;
    CoreSyncReactions &operator=(const CoreSyncReactions &) = delete;

    CoreSyncWatcher &eventListener() { return *listener_; }

private:
    ProviderContainer &p_;
    WatcherSeams seams_;
    std::unique_ptr<CoreSyncWatcher> listener_;
    CoreEventManager *manager_;
    std::vector<Subscription> subscriptions_;
};

// IP check (reaction 3), configuration save (1), groups refresh (2); encloses
// the core-sync reactions.
class SettingsWatcher {
public:
    SettingsWatcher(ProviderContainer &providers, WatcherSeams seams);
    SettingsWatcher(const SettingsWatcher &) = delete;
    SettingsWatcher &operator=(const SettingsWatcher &) = delete;

    CoreSyncReactions &coreSync() { return *coreSync_; }

private:
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<CoreSyncReactions> coreSync_;
};

// Registers the global hot keys again when the list really changes (7).
class HotKeyWatcher {
public:
    HotKeyWatcher(ProviderContainer &providers,
                  std::function<void(const QList<HotKeyAction> &)> updateHotKeys);
    HotKeyWatcher(const HotKeyWatcher &) = delete;
    HotKeyWatcher &operator=(const HotKeyWatcher &) = delete;

private:
    Subscription subscription_;
};

// The delay table of the providers with one delay stored (nothing when it is
// already held).
void setDelay(ProviderContainer &providers, const Delay &delay);

} // namespace kerravo
