/*
 * Connects provider changes and core events to the operations in WatcherSeams. CoreSyncReactions
 * registers a listener that passes core events on through hooks, and subscribes to the providers
 * whose changes need work on the core. SettingsWatcher adds the IP check, saving and groups
 * refresh and owns a CoreSyncReactions; HotKeyWatcher stands alone. The classes keep their
 * subscriptions as members, so the reactions are tied to the life of the watcher.
 */
#include "state/providers/watchers.h"

#include "core/core_event_manager.h"
#include "runtime/log.h"
#include "state/global_state.h"
#include "state/providers/selected_proxy.h"

namespace kerravo {

void setDelay(ProviderContainer &providers, const Delay &delay) {
    auto &table = providers.delayDataSourceProvider();
    // withDelay gives nothing for a result the table already holds, so setValue is not called and
    // a repeated result does not replace the table.
    if (auto next = withDelay(table.state(), delay))
        table.setValue(std::move(*next));
}

// The parameter is moved from here, so manager_ is chosen from the member seams_. That works
// because the class declares seams_ before manager_, and members are initialized in declaration
// order.
CoreSyncReactions::CoreSyncReactions(ProviderContainer &providers, WatcherSeams seams)
    : p_(providers), seams_(std::move(seams)),
      manager_(seams_.eventManager ? seams_.eventManager : &CoreEventManager::instance()) {
    // The hooks capture these pointers and not `this`; the container must outlive the listener
    // that holds the hooks.
    ProviderContainer *p = &p_;
    GlobalState *gs = &p_.globalState();
    const std::function<void()> updateGroups = seams_.updateGroupsDebounce;
    CoreSyncHooks hooks{
        .addLog = [p](const Log &log) { p->logsProvider().addLog(log); },
        .addRequest = [p](const TrackerInfo &t) { p->requestsProvider().addRequest(t); },
        .setDelay = [p](const Delay &d) { setDelay(*p, d); },
        .updateGroupsDebounce = updateGroups,
        .setProvider = [p](const ExternalProvider &e) { p->providersProvider().setProvider(e); },
        .showMessage = [gs](const QString &text) { gs->showMessage(text); },
        .showAppMessage = [gs](const QString &text) { gs->showAppMessage(text); },
        .coreRestarting = [gs] { return gs->coreRestarting; },
        .clearCoreRestarting = [gs] { gs->coreRestarting = false; },
        .coreStatus = [p] { return p->coreStatusProvider().state(); },
        .setCoreStatus = [p](CoreStatus s) { p->coreStatusProvider().setValue(s); },
        .console = [](const QString &line) { debugLine(line); },
        .coreLost = seams_.coreLost,
    };
    listener_ = std::make_unique<CoreSyncWatcher>(std::move(hooks), seams_.coreController, seams_.clock);
    manager_->addListener(listener_.get());

    // Profile set-up.
    subscriptions_.push_back(p_.needSetupProvider().listen([this](const auto &, const auto &) {
        // The old delays go before the profile is applied. applyProfile is started and not
        // awaited, so the two buffers may be replaced by empty ones while the set-up is still
        // under way.
        p_.delayDataSourceProvider().setValue(DelayMap());
        seams_.applyProfile();
        p_.logsProvider().setValue(BoundedList<Log>(ProviderContainer::setupBufferCapacity));
        p_.requestsProvider().setValue(BoundedList<TrackerInfo>(ProviderContainer::setupBufferCapacity));
    }));
    // Core update.
    subscriptions_.push_back(p_.updateParamsProvider().listen(
        [this](const auto &, const auto &) { seams_.updateClashConfigDebounce(); }));
    // The user's hosts reach the running core with a new set-up: the core
    // cannot tell them from the profile's own in the document.
    subscriptions_.push_back(p_.patchClashConfigProvider().select(
        [](const ClashConfig &c) { return c.hosts; },
        std::function<void(const std::optional<OrderedMap<QString>> &, const OrderedMap<QString> &)>(
            [this](const auto &, const auto &) { seams_.setupClashConfigDebounce(); })));
    // Core log events: only the openLogs flag is watched.
    subscriptions_.push_back(
        p_.appSettingProvider().select([](const AppSettingProps &a) { return a.openLogs; },
                                       std::function<void(const std::optional<bool> &, const bool &)>(
                                           [this](const auto &, bool open) { seams_.setCoreLogs(open); }),
                                       true));
}

CoreSyncReactions::~CoreSyncReactions() {
    // The reactions use `this`, so they end first. The manager was given a bare pointer, so the
    // listener must be taken off it here, before listener_ deletes the object after this body.
    subscriptions_.clear();
    manager_->removeListener(listener_.get());
}

SettingsWatcher::SettingsWatcher(ProviderContainer &p, WatcherSeams seams) {
    // IP check, at mount: every new pair whose flag is set.
    const std::function<void()> startCheck = seams.startCheckDebounce;
    subscriptions_.push_back(p.checkIpProvider().listen(
        [startCheck](const std::optional<VM2<qint64, bool>> &previous, const VM2<qint64, bool> &next) {
            // An empty `previous` differs from any pair, so then the flag alone decides. After (3,
            // true), another (3, true) or a (4, false) starts nothing, while (4, true) starts a
            // check.
            if (previous != next && next.b)
                startCheck();
        },
        true));
    // Configuration save.
    const std::function<void()> save = seams.savePreferencesDebounce;
    subscriptions_.push_back(p.configStateProvider().listen([save](const auto &, const auto &) { save(); }));
    // Groups refresh.
    const std::function<void()> updateGroups = seams.updateGroupsDebounce;
    subscriptions_.push_back(
        p.needUpdateGroupsProvider().listen([updateGroups](const auto &, const auto &) { updateGroups(); }));
    // Last, because it moves `seams` away; the reactions above hold their own copies of the
    // functions they call.
    coreSync_ = std::make_unique<CoreSyncReactions>(p, std::move(seams));
}

HotKeyWatcher::HotKeyWatcher(ProviderContainer &p,
                             std::function<void(const QList<HotKeyAction> &)> updateHotKeys) {
    // The list notifies on identity; the hot keys are registered again only
    // when the actions differ.
    subscription_ = p.hotKeyActionsProvider().select(
        [](const QList<HotKeyAction> &list) { return list; },
        std::function<void(const std::optional<QList<HotKeyAction>> &, const QList<HotKeyAction> &)>(
            [updateHotKeys](const auto &, const QList<HotKeyAction> &next) {
                // An empty function is accepted, and changes are then ignored.
                if (updateHotKeys)
                    updateHotKeys(next);
            }),
        true);
}

} // namespace kerravo
