/*
 * Owns the notifiers and computed values that stand between GlobalState and its readers, building
 * each one when its getter is first called. A mirrored notifier starts from the value GlobalState
 * holds at that moment and sends changes back through a write callback. Computed values watch
 * these notifiers or one another, so asking for one first creates the inputs it reads; families do
 * the same per key. The whole set lives in one Slots object. dispose() destroys the derived part,
 * detaches the notifiers and sets them aside, so references to notifiers stay valid while later
 * reads fill a new set.
 */
#include "state/providers/provider_container.h"

#include "state/core_settings.h"
#include "state/global_state.h"
#include "state/providers/selected_proxy.h"

namespace kerravo {

namespace {
// A plain pointer without ownership: whoever sets it keeps the container alive. The container's
// destructor clears it, but only if it still points at that container.
ProviderContainer *currentContainer = nullptr;
}

// Storage for one generation of providers. A null slot means the getter has not been called since
// this set was made. The struct sits on the heap behind s_, so dispose() can swap the whole set by
// moving one pointer; the notifiers themselves do not move, and references to them stay good.
struct ProviderContainer::Slots {
    std::unique_ptr<AppSettingNotifier> appSetting;
    std::unique_ptr<ProfilesNotifier> profiles;
    std::unique_ptr<HotKeyActionsNotifier> hotKeyActions;
    std::unique_ptr<CurrentProfileIdNotifier> currentProfileId;
    std::unique_ptr<OverrideDnsNotifier> overrideDns;
    std::unique_ptr<AppDAVSettingNotifier> dav;
    std::unique_ptr<NetworkSettingNotifier> networkSetting;
    std::unique_ptr<VpnSettingNotifier> vpnSetting;
    std::unique_ptr<ThemeSettingNotifier> themeSetting;
    std::unique_ptr<ProxiesStyleSettingNotifier> proxiesStyle;
    std::unique_ptr<WindowSettingNotifier> windowSetting;
    std::unique_ptr<PatchClashConfigNotifier> patchClashConfig;
    std::unique_ptr<ScriptStateNotifier> scriptState;

    // From here on the slots mirror the application state rather than the configuration. Both
    // groups are detached in the same way on disposal.
    std::unique_ptr<InitNotifier> init;
    std::unique_ptr<BackBlockNotifier> backBlock;
    std::unique_ptr<CurrentPageLabelNotifier> pageLabel;
    std::unique_ptr<SortNumNotifier> sortNum;
    std::unique_ptr<ViewSizeNotifier> viewSize;
    std::unique_ptr<SideWidthNotifier> sideWidth;
    std::unique_ptr<DelayDataSourceNotifier> delayMap;
    std::unique_ptr<GroupsNotifier> groups;
    std::unique_ptr<CheckIpNumNotifier> checkIpNum;
    std::unique_ptr<SystemBrightnessNotifier> brightness;
    std::unique_ptr<RunTimeNotifier> runTime;
    std::unique_ptr<ProvidersNotifier> providers;
    std::unique_ptr<LocalIpNotifier> localIp;
    std::unique_ptr<RequestsNotifier> requests;
    std::unique_ptr<VersionNotifier> version;
    std::unique_ptr<LogsNotifier> logs;
    std::unique_ptr<TrafficsNotifier> traffics;
    std::unique_ptr<TotalTrafficNotifier> totalTraffic;
    std::unique_ptr<RealTunEnableNotifier> realTunEnable;
    std::unique_ptr<LoadingNotifier> loading;
    std::unique_ptr<QueryMapNotifier> queryMap;

    // These four hold plain state with no write callback into GlobalState. They are not passed to
    // forEachMirrored, and their values do not carry over: after dispose() the getters create new
    // ones with their starting values.
    std::unique_ptr<CoreStatusProvider> coreStatus;
    std::unique_ptr<StateProvider<ViewMode>> viewMode;
    std::unique_ptr<StateProvider<std::optional<QString>>> ruleTarget;
    std::unique_ptr<StateProvider<NavigationItemsState>> navigationItems;

    // Derived ones after their inputs, so they go first.
    struct Derived {
        // Members are destroyed in reverse order, so each one stands below the derived values it
        // reads. For example, checkIp goes before dashboardState, that before contentWidth, and
        // that before viewWidth. Keep this order when adding a member, since the computing
        // functions hold references to their inputs.
        std::unique_ptr<Computed<std::optional<Profile>>> currentProfile;
        std::unique_ptr<Computed<bool>> isStart;
        std::unique_ptr<Computed<QMap<QString, QString>>> selectedMap;
        std::unique_ptr<Computed<GroupsState>> currentGroupsState;
        std::unique_ptr<Computed<TrayState>> trayState;
        std::unique_ptr<Computed<double>> viewWidth;
        std::unique_ptr<Computed<double>> contentWidth;
        std::unique_ptr<Computed<DashboardState>> dashboardState;
        std::unique_ptr<Computed<MoreToolsSelectorState>> moreTools;
        std::unique_ptr<Computed<Config>> configState;
        std::unique_ptr<Computed<VM3<bool, qint64, ProxiesSortType>>> needUpdateGroups;
        std::unique_ptr<Computed<VM2<qint64, bool>>> checkIp;
        std::unique_ptr<Computed<VM3<std::optional<QString>, std::optional<QString>, std::optional<Dns>>>>
            needSetup;
        std::unique_ptr<Computed<UpdateParams>> updateParams;

        // The families come last because their members read the computed values above and other
        // families: delay uses realTestUrl and realSelected, and selectedProxyName uses proxyName.
        std::unique_ptr<GetRealTestUrlFamily> realTestUrl;
        std::unique_ptr<RealSelectedProxyStateFamily> realSelected;
        std::unique_ptr<GetProxyNameFamily> proxyName;
        std::unique_ptr<GetSelectedProxyNameFamily> selectedProxyName;
        std::unique_ptr<GetDelayFamily> delay;
    };
    // Created together with the slots, so the getters can go through s_->derived without a null
    // check.
    std::unique_ptr<Derived> derived = std::make_unique<Derived>();

    // Computed values hold references to notifiers in the slots above, so they must be gone before
    // any of those is destroyed. After dispose() the pointer is already null and this does
    // nothing.
    ~Slots() { derived.reset(); }

    // Calls fn on each mirrored notifier that exists. The notifiers have different types, so fn
    // must be generic, like the auto lambda in dispose().
    template <typename Fn> void forEachMirrored(Fn fn) {
        auto each = [&](auto &slot) {
            if (slot)
                fn(*slot);
        };
        // A new mirrored slot must be added to this list, otherwise dispose() would leave its
        // notifier attached. The providers slot is not in it; dispose() detaches that one by
        // itself.
        each(appSetting), each(profiles), each(hotKeyActions), each(currentProfileId), each(overrideDns);
        each(dav), each(networkSetting), each(vpnSetting), each(themeSetting), each(proxiesStyle);
        each(windowSetting), each(patchClashConfig), each(scriptState), each(init), each(backBlock);
        each(pageLabel), each(sortNum), each(viewSize), each(sideWidth), each(delayMap), each(groups);
        each(checkIpNum), each(brightness), each(runTime), each(localIp), each(requests), each(version);
        each(logs), each(traffics), each(totalTraffic), each(realTunEnable), each(loading), each(queryMap);
    }
};

// Used by themeSettingProvider() when the stored list is empty. The list is taken whole, not used
// to fill gaps: a stored list of three colours stays at three.
QList<quint32> ProviderContainer::defaultPrimaryColors() {
    return {0xFF6366F1, 0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC, 0xFFABD397, 0xFF665390};
}

// Creates no provider yet, only empty slots. The container keeps a reference to globalState, and
// its write callbacks go through it, so globalState has to outlive the container.
ProviderContainer::ProviderContainer(GlobalState &globalState, Clock *clock)
    : gs_(globalState), clock_(clock), s_(std::make_unique<Slots>()) {}

// Gives up the role of current container before tearing anything down, so code that asks current()
// during disposal gets null rather than a container that is half gone. If another container has
// become current meanwhile, it stays so.
ProviderContainer::~ProviderContainer() {
    if (currentContainer == this)
        currentContainer = nullptr;
    dispose();
}

// Null until setCurrent() is called, and again once the container it named has been destroyed.
ProviderContainer *ProviderContainer::current() {
    return currentContainer;
}

void ProviderContainer::setCurrent(ProviderContainer *container) {
    currentContainer = container;
}

// The order matters: derived values go first because they watch the notifiers, and only then are
// the notifiers detached. Between the reset and the exchange s_->derived is null, so nothing that
// runs in between may ask for a computed value or a family member.
void ProviderContainer::dispose() {
    s_->derived.reset();
    s_->forEachMirrored([](auto &notifier) { notifier.detach(); });
    // Needs its own call because forEachMirrored does not visit this slot.
    if (s_->providers)
        s_->providers->detach();
    // Puts an empty set in place and keeps the old one until the container is destroyed. The old
    // notifiers' write callbacks capture this container, which is still alive for as long as they
    // are.
    disposed_.push_back(std::exchange(s_, std::make_unique<Slots>()));
}

// Runs make only while the slot is null; later calls return the same object and ignore make. The
// returned reference points at the object itself, so it survives s_ being replaced as long as the
// object is kept.
template <typename P, typename Make> P &ProviderContainer::lazy(std::unique_ptr<P> &slot, Make make) {
    if (!slot)
        slot = make();
    return *slot;
}

// Like lazy(), but also calls start() on the new value before it is stored. make has to register
// all its watches before it returns, since start() follows at once.
template <typename T, typename Make>
Computed<T> &ProviderContainer::computed(std::unique_ptr<Computed<T>> &slot, Make make) {
    if (!slot) {
        // Inputs are read (and so created) before the slot is filled, so a
        // computed provider never watches itself.
        auto made = make();
        // Moving the unique_ptr afterwards does not move the Computed itself, so its address is
        // the same before and after it enters the slot.
        made->start();
        slot = std::move(made);
    }
    return *slot;
}

// Defines one getter for a mirrored notifier. Slot and field are separate because their names can
// differ: networkSettingProvider() fills s_->networkSetting from gs_.config().networkProps and
// writes back through gs_.writeNetworkProps(). The field is read once, when the notifier is built,
// so this getter does not pick up a later change made directly in GlobalState. Type must be
// constructible from the field's value and a write callback; a notifier that needs more, such as a
// clock, has a getter written out below.
#define KERRAVO_MIRRORED(Type, name, slot, field, write, source)                                             \
    Type &ProviderContainer::name() {                                                                        \
        return lazy(s_->slot, [this] {                                                                       \
            return std::make_unique<Type>(gs_.source().field,                                                \
                                          [this](const auto &value) { gs_.write(value); });                  \
        });                                                                                                  \
    }

// The last argument picks the accessor to read from. The rows with config mirror the
// configuration, and those with appState the running application's state.
KERRAVO_MIRRORED(AppSettingNotifier, appSettingProvider, appSetting, appSetting, writeAppSetting, config)
KERRAVO_MIRRORED(ProfilesNotifier, profilesProvider, profiles, profiles, writeProfiles, config)
KERRAVO_MIRRORED(HotKeyActionsNotifier, hotKeyActionsProvider, hotKeyActions, hotKeyActions,
                 writeHotKeyActions, config)
KERRAVO_MIRRORED(CurrentProfileIdNotifier, currentProfileIdProvider, currentProfileId, currentProfileId,
                 writeCurrentProfileId, config)
KERRAVO_MIRRORED(OverrideDnsNotifier, overrideDnsProvider, overrideDns, overrideDns, writeOverrideDns, config)
KERRAVO_MIRRORED(AppDAVSettingNotifier, appDAVSettingProvider, dav, dav, writeDav, config)
KERRAVO_MIRRORED(NetworkSettingNotifier, networkSettingProvider, networkSetting, networkProps,
                 writeNetworkProps, config)
KERRAVO_MIRRORED(VpnSettingNotifier, vpnSettingProvider, vpnSetting, vpnProps, writeVpnProps, config)
KERRAVO_MIRRORED(ProxiesStyleSettingNotifier, proxiesStyleSettingProvider, proxiesStyle, proxiesStyle,
                 writeProxiesStyle, config)
KERRAVO_MIRRORED(WindowSettingNotifier, windowSettingProvider, windowSetting, windowProps, writeWindowProps,
                 config)
KERRAVO_MIRRORED(PatchClashConfigNotifier, patchClashConfigProvider, patchClashConfig, patchClashConfig,
                 writePatchClashConfig, config)
KERRAVO_MIRRORED(ScriptStateNotifier, scriptStateProvider, scriptState, scriptProps, writeScriptProps, config)

KERRAVO_MIRRORED(InitNotifier, initProvider, init, isInit, writeIsInit, appState)
KERRAVO_MIRRORED(BackBlockNotifier, backBlockProvider, backBlock, backBlock, writeBackBlock, appState)
KERRAVO_MIRRORED(CurrentPageLabelNotifier, currentPageLabelProvider, pageLabel, pageLabel, writePageLabel,
                 appState)
KERRAVO_MIRRORED(SortNumNotifier, sortNumProvider, sortNum, sortNum, writeSortNum, appState)
KERRAVO_MIRRORED(ViewSizeNotifier, viewSizeProvider, viewSize, viewSize, writeViewSize, appState)
KERRAVO_MIRRORED(SideWidthNotifier, sideWidthProvider, sideWidth, sideWidth, writeSideWidth, appState)
KERRAVO_MIRRORED(DelayDataSourceNotifier, delayDataSourceProvider, delayMap, delayMap, writeDelayMap,
                 appState)
KERRAVO_MIRRORED(GroupsNotifier, groupsProvider, groups, groups, writeGroups, appState)
KERRAVO_MIRRORED(CheckIpNumNotifier, checkIpNumProvider, checkIpNum, checkIpNum, writeCheckIpNum, appState)
KERRAVO_MIRRORED(SystemBrightnessNotifier, systemBrightnessProvider, brightness, brightness, writeBrightness,
                 appState)
KERRAVO_MIRRORED(RunTimeNotifier, runTimeProvider, runTime, runTime, writeRunTime, appState)
KERRAVO_MIRRORED(LocalIpNotifier, localIpProvider, localIp, localIp, writeLocalIp, appState)
KERRAVO_MIRRORED(VersionNotifier, versionProvider, version, version, writeVersion, appState)
KERRAVO_MIRRORED(TrafficsNotifier, trafficsProvider, traffics, traffics, writeTraffics, appState)
KERRAVO_MIRRORED(TotalTrafficNotifier, totalTrafficProvider, totalTraffic, totalTraffic, writeTotalTraffic,
                 appState)
KERRAVO_MIRRORED(RealTunEnableNotifier, realTunEnableProvider, realTunEnable, realTunEnable,
                 writeRealTunEnable, appState)
KERRAVO_MIRRORED(LoadingNotifier, loadingProvider, loading, loading, writeLoading, appState)
KERRAVO_MIRRORED(QueryMapNotifier, queryMapProvider, queryMap, queryMap, writeQueryMap, appState)

#undef KERRAVO_MIRRORED

ThemeSettingNotifier &ProviderContainer::themeSettingProvider() {
    // Written out rather than made by the macro because the first value may have to be adjusted
    // before the notifier gets it.
    return lazy(s_->themeSetting, [this] {
        // A copy, so filling in the colours below does not touch the list in GlobalState. The two
        // can therefore differ: the notifier starts with the default colours while the stored list
        // is still empty.
        ThemeProps first = gs_.config().themeProps;
        // The user's colours are kept whatever their number; only an empty
        // list (none stored, or unreadable) gives the default colours.
        if (first.primaryColors.isEmpty())
            first.primaryColors = defaultPrimaryColors();
        return std::make_unique<ThemeSettingNotifier>(
            std::move(first), [this](const ThemeProps &v) { gs_.writeThemeProps(v); });
    });
}

// Takes a function to read the list instead of a starting value, because
// ProvidersNotifier::reload() reads GlobalState again later.
ProvidersNotifier &ProviderContainer::providersProvider() {
    return lazy(s_->providers, [this] {
        return std::make_unique<ProvidersNotifier>([this] { return gs_.appState().providers; },
                                                   [this](const QList<ExternalProvider> &list) {
                                                       // The whole application state is copied, one field
                                                       // replaced and the copy set back, so the other
                                                       // fields keep the values they have at the time of
                                                       // the write.
                                                       AppState next = gs_.appState();
                                                       next.providers = list;
                                                       gs_.setAppState(std::move(next));
                                                   });
    });
}

// Apart from the macro's getters because this notifier also needs the container's clock.
// logsProvider() is built the same way.
RequestsNotifier &ProviderContainer::requestsProvider() {
    return lazy(s_->requests, [this] {
        return std::make_unique<RequestsNotifier>(
            gs_.appState().requests, [this](const auto &v) { gs_.writeRequests(v); }, clock_);
    });
}

LogsNotifier &ProviderContainer::logsProvider() {
    return lazy(s_->logs, [this] {
        return std::make_unique<LogsNotifier>(
            gs_.appState().logs, [this](const auto &v) { gs_.writeLogs(v); }, clock_);
    });
}

// Nothing is read from GlobalState here, so the status is disconnected again after dispose(),
// whatever it was before.
CoreStatusProvider &ProviderContainer::coreStatusProvider() {
    return lazy(s_->coreStatus,
                [] { return std::make_unique<CoreStatusProvider>(CoreStatus::disconnected); });
}

StateProvider<ViewMode> &ProviderContainer::viewModeProvider() {
    return lazy(s_->viewMode, [] { return std::make_unique<StateProvider<ViewMode>>(ViewMode::desktop); });
}

StateProvider<std::optional<QString>> &ProviderContainer::ruleTargetProvider() {
    return lazy(s_->ruleTarget, [] { return std::make_unique<StateProvider<std::optional<QString>>>(); });
}

StateProvider<NavigationItemsState> &ProviderContainer::navigationItemsStateProvider() {
    return lazy(s_->navigationItems, [] { return std::make_unique<StateProvider<NavigationItemsState>>(); });
}

// ---- computed

Computed<std::optional<Profile>> &ProviderContainer::currentProfileProvider() {
    // The computed getters share one pattern: fetch the inputs by reference, build a function over
    // them, watch each input, and leave start() to computed(). Fetching the inputs outside the
    // function makes sure they exist before the value is first worked out.
    return computed(s_->derived->currentProfile, [this] {
        auto &id = currentProfileIdProvider();
        auto &profiles = profilesProvider();
        auto c =
            std::make_unique<Computed<std::optional<Profile>>>([&id, &profiles]() -> std::optional<Profile> {
                // Gives no profile both when no id is set and when the id matches nothing in the
                // list, for instance after that profile was removed. If two profiles shared an id,
                // the first would win.
                if (!id.state())
                    return std::nullopt;
                for (const Profile &p : profiles.state())
                    if (p.id == *id.state())
                        return p;
                return std::nullopt;
            });
        // Each input that the function reads needs a watch. Without the one on profiles, an edit
        // to the current profile would leave an old copy here until the id changed.
        c->watch(id);
        c->watch(profiles);
        return c;
    });
}

Computed<bool> &ProviderContainer::isStartProvider() {
    return computed(s_->derived->isStart, [this] {
        auto &runTime = runTimeProvider();
        auto c = std::make_unique<Computed<bool>>([&runTime] { return runTime.state().has_value(); });
        // Watches only whether a run time is present. A step from 5 to 6 selects true both times
        // and changes nothing; going from none to 0 does, because 0 counts as started.
        c->watchSelect(runTime, [](const std::optional<qint64> &t) { return t.has_value(); });
        return c;
    });
}

Computed<QMap<QString, QString>> &ProviderContainer::selectedMapProvider() {
    return computed(s_->derived->selectedMap, [this] {
        auto &profile = currentProfileProvider();
        // Without a current profile the map is empty, so readers need no separate case for it.
        auto c = std::make_unique<Computed<QMap<QString, QString>>>(
            [&profile] { return profile.state() ? profile.state()->selectedMap : QMap<QString, QString>(); });
        c->watch(profile);
        return c;
    });
}

namespace {
// Chooses the groups to show. Direct mode shows none, global mode the full list with hidden groups
// included, and rule mode drops the hidden ones and the one named GLOBAL. With GLOBAL, A and a
// hidden B, global mode gives all three and rule mode just A. A mode added to the enum without its
// own case would end up in the rule filter.
GroupsState groupsForMode(Mode mode, const QList<Group> &groups) {
    switch (mode) {
    case Mode::direct:
        return {};
    case Mode::global:
        return {groups};
    case Mode::rule:
        break;
    }
    QList<Group> shown;
    for (const Group &g : groups)
        if (g.hidden == false && g.name != QLatin1String("GLOBAL"))
            shown.append(g);
    return {shown};
}
} // namespace

Computed<GroupsState> &ProviderContainer::currentGroupsStateProvider() {
    return computed(s_->derived->currentGroupsState, [this] {
        auto &patch = patchClashConfigProvider();
        auto &groups = groupsProvider();
        auto c = std::make_unique<Computed<GroupsState>>(
            [&patch, &groups] { return groupsForMode(patch.state().mode, groups.state()); });
        // Only the mode is selected, so changes to a port or to DNS in the same configuration do
        // not filter the groups again.
        c->watchSelect(patch, [](const ClashConfig &config) { return config.mode; });
        c->watch(groups);
        return c;
    });
}

Computed<TrayState> &ProviderContainer::trayStateProvider() {
    return computed(s_->derived->trayState, [this] {
        auto &runTime = runTimeProvider();
        auto &network = networkSettingProvider();
        auto &patch = patchClashConfigProvider();
        auto &app = appSettingProvider();
        auto &groups = currentGroupsStateProvider();
        auto &brightness = systemBrightnessProvider();
        auto &selected = selectedMapProvider();
        // The locals captured by reference are themselves references, so the function refers to
        // the notifiers and not to this stack frame. A local held by value would dangle as soon as
        // make returned.
        auto c = std::make_unique<Computed<TrayState>>([&] {
            TrayState tray;
            tray.mode = patch.state().mode;
            tray.port = patch.state().mixedPort;
            tray.autoLaunch = app.state().autoLaunch;
            tray.systemProxy = network.state().systemProxy;
            tray.tunEnable = patch.state().tun.enable;
            // Reads the run time directly with the same test as isStartProvider(), so the tray
            // does not depend on that provider having been created.
            tray.isStart = runTime.state().has_value();
            tray.locale = app.state().locale;
            tray.brightness = brightness.state();
            // These groups are already filtered for the mode, so in direct mode the tray gets an
            // empty list.
            tray.groups = groups.state().value;
            tray.selectedMap = selected.state();
            return tray;
        });
        // The tray needs to know only whether there is a run time. Watching the whole value would
        // rebuild the tray state on each change of the number.
        c->watchSelect(runTime, [](const std::optional<qint64> &t) { return t.has_value(); });
        c->watch(network);
        c->watch(patch);
        c->watch(app);
        c->watch(groups);
        c->watch(brightness);
        c->watch(selected);
        return c;
    });
}

Computed<double> &ProviderContainer::viewWidthProvider() {
    return computed(s_->derived->viewWidth, [this] {
        auto &size = viewSizeProvider();
        // Takes the width out of the view size, so that values built on this one depend on a
        // single number: a change of height alone gives the same result.
        auto c = std::make_unique<Computed<double>>([&size] { return size.state().width(); });
        c->watch(size);
        return c;
    });
}

Computed<double> &ProviderContainer::contentWidthProvider() {
    return computed(s_->derived->contentWidth, [this] {
        auto &view = viewWidthProvider();
        auto &side = sideWidthProvider();
        // What is left beside the side area: a view of 1000 with a side of 200 gives 800. Nothing
        // limits the result, so a side wider than the view gives a negative number.
        auto c = std::make_unique<Computed<double>>([&view, &side] { return view.state() - side.state(); });
        c->watch(view);
        c->watch(side);
        return c;
    });
}

Computed<DashboardState> &ProviderContainer::dashboardStateProvider() {
    return computed(s_->derived->dashboardState, [this] {
        auto &app = appSettingProvider();
        auto &width = contentWidthProvider();
        auto c = std::make_unique<Computed<DashboardState>>([&app, &width] {
            return DashboardState{app.state().dashboardWidgets, width.state()};
        });
        // Selects just the widget list, so other application settings, such as the locale, do not
        // touch the dashboard state.
        c->watchSelect(app, [](const AppSettingProps &a) { return a.dashboardWidgets; });
        c->watch(width);
        return c;
    });
}

Computed<MoreToolsSelectorState> &ProviderContainer::moreToolsSelectorStateProvider() {
    return computed(s_->derived->moreTools, [this] {
        auto &mode = viewModeProvider();
        auto &items = navigationItemsStateProvider();
        auto &width = viewWidthProvider();
        auto c = std::make_unique<Computed<MoreToolsSelectorState>>([&mode, &items, &width] {
            // A window 600 wide or less offers only the mobile items in its
            // rail, as the mobile view does: the desktop items it drops are
            // listed here too, so none becomes unreachable.
            const double w = width.state();
            const bool narrow =
                mode.state() == ViewMode::mobile || (w > 0 && w <= 600); // unmeasured: not narrow
            MoreToolsSelectorState state;
            for (const NavigationItem &item : items.state().value) {
                const bool more = item.modes.contains(NavigationItemMode::more);
                // An item needs the more mode to be listed at all. With desktop as well, it is
                // listed only when narrow: at a width of 600 it appears, at 601 it does not,
                // unless the view mode is mobile. An item with more but without desktop is listed
                // at any width.
                if (more && (!item.modes.contains(NavigationItemMode::desktop) || narrow))
                    state.navigationItems.append(item);
            }
            return state;
        });
        c->watch(mode);
        c->watch(items);
        c->watch(width);
        return c;
    });
}

// Puts a full Config together from the notifiers rather than copying the one in GlobalState.
// Reading it creates all the configuration notifiers, and the theme part carries the default
// colours if the stored list was empty.
Computed<Config> &ProviderContainer::configStateProvider() {
    return computed(s_->derived->configState, [this] {
        auto &app = appSettingProvider();
        auto &profiles = profilesProvider();
        auto &hotKeys = hotKeyActionsProvider();
        auto &profileId = currentProfileIdProvider();
        auto &overrideDns = overrideDnsProvider();
        auto &dav = appDAVSettingProvider();
        auto &network = networkSettingProvider();
        auto &vpn = vpnSettingProvider();
        auto &theme = themeSettingProvider();
        auto &style = proxiesStyleSettingProvider();
        auto &window = windowSettingProvider();
        auto &patch = patchClashConfigProvider();
        auto &scripts = scriptStateProvider();
        auto c = std::make_unique<Computed<Config>>([&] {
            // A field that is not assigned below keeps Config's own default. A new configuration
            // field therefore needs a notifier, an assignment here and a watch further down, or
            // its stored value is missing from the result.
            Config config;
            config.appSetting = app.state();
            config.profiles = profiles.state();
            config.hotKeyActions = hotKeys.state();
            config.currentProfileId = profileId.state();
            config.overrideDns = overrideDns.state();
            config.dav = dav.state();
            config.networkProps = network.state();
            config.vpnProps = vpn.state();
            config.themeProps = theme.state();
            config.proxiesStyle = style.state();
            config.windowProps = window.state();
            config.patchClashConfig = patch.state();
            config.scriptProps = scripts.state();
            return config;
        });
        c->watch(app), c->watch(profiles), c->watch(hotKeys), c->watch(profileId), c->watch(overrideDns);
        c->watch(dav), c->watch(network), c->watch(vpn), c->watch(theme), c->watch(style);
        c->watch(window), c->watch(patch), c->watch(scripts);
        return c;
    });
}

Computed<VM3<bool, qint64, ProxiesSortType>> &ProviderContainer::needUpdateGroupsProvider() {
    return computed(s_->derived->needUpdateGroups, [this] {
        auto &page = currentPageLabelProvider();
        auto &sortNum = sortNumProvider();
        auto &style = proxiesStyleSettingProvider();
        using V = VM3<bool, qint64, ProxiesSortType>;
        auto c = std::make_unique<Computed<V>>([&] {
            // The first member becomes true when the proxies page is shown, so opening that page
            // changes the value just as a new sort number or sort type does.
            return V{page.state() == PageLabel::proxies, sortNum.state(), style.state().sortType};
        });
        c->watch(page);
        c->watch(sortNum);
        c->watchSelect(style, [](const ProxiesStyle &s) { return s.sortType; });
        return c;
    });
}

Computed<VM2<qint64, bool>> &ProviderContainer::checkIpProvider() {
    return computed(s_->derived->checkIp, [this] {
        auto &num = checkIpNumProvider();
        auto &dashboard = dashboardStateProvider();
        using V = VM2<qint64, bool>;
        auto c = std::make_unique<Computed<V>>([&num, &dashboard] {
            return V{num.state(),
                     dashboard.state().dashboardWidgets.contains(DashboardWidget::networkDetection)};
        });
        c->watch(num);
        // Selects whether the widget is present, not the whole dashboard state. That state also
        // holds the content width, so resizing the window would otherwise trigger this value again
        // and again.
        c->watchSelect(dashboard, [](const DashboardState &d) {
            return d.dashboardWidgets.contains(DashboardWidget::networkDetection);
        });
        return c;
    });
}

Computed<VM3<std::optional<QString>, std::optional<QString>, std::optional<Dns>>> &
ProviderContainer::needSetupProvider() {
    return computed(s_->derived->needSetup, [this] {
        auto &profileId = currentProfileIdProvider();
        auto &scripts = scriptStateProvider();
        auto &patch = patchClashConfigProvider();
        auto &overrideDns = overrideDnsProvider();
        using V = VM3<std::optional<QString>, std::optional<QString>, std::optional<Dns>>;
        auto c = std::make_unique<Computed<V>>([&] {
            const auto script = scripts.state().currentScript();
            // Each part is present only when it takes effect. The script part is the current
            // script's content, so editing that script changes the value, while switching to
            // another with the same text does not. The DNS part is left empty while overriding is
            // off, so DNS edits made then leave the value as it was; turning the override on
            // brings them in.
            return V{profileId.state(), script ? std::optional<QString>(script->content) : std::nullopt,
                     overrideDns.state() ? std::optional<Dns>(patch.state().dns) : std::nullopt};
        });
        c->watch(profileId);
        c->watchSelect(scripts, [](const ScriptProps &s) {
            const auto script = s.currentScript();
            return script ? std::optional<QString>(script->content) : std::nullopt;
        });
        c->watchSelect(patch, [](const ClashConfig &p) { return p.dns; });
        c->watch(overrideDns);
        return c;
    });
}

Computed<UpdateParams> &ProviderContainer::updateParamsProvider() {
    return computed(s_->derived->updateParams, [this] {
        auto &patch = patchClashConfigProvider();
        auto &network = networkSettingProvider();
        auto &app = appSettingProvider();
        auto c = std::make_unique<Computed<UpdateParams>>([&patch, &network, &app] {
            const ClashConfig &p = patch.state();
            UpdateParams params;
            // The route mode is read but does not change what reaches the core.
            params.tun = p.tun.forRouteMode(network.state().routeMode);
            // Copies every setting in the shared table through a pair of member pointers, one into
            // ClashConfig and one into UpdateParams. A setting in that table needs no line of its
            // own here; the ones set by hand are converted first or come from another notifier.
            forEachCoreSetting([&](const auto &row) { params.*row.update = p.*row.record; });
            // A user agent that is not set is passed on as an empty string, because the parameter
            // itself is not optional.
            params.globalUa = p.globalUa.value_or(QString());
            params.testUrl = app.state().testUrl;
            return params;
        });
        // The whole configuration is watched, since the table above reads many of its fields.
        c->watch(patch);
        c->watch(network);
        c->watchSelect(app, [](const AppSettingProps &a) { return a.testUrl; });
        return c;
    });
}

// ---- families

GetRealTestUrlProvider &ProviderContainer::getRealTestUrlProvider(const std::optional<QString> &testUrl) {
    auto &family = lazy(s_->derived->realTestUrl, [this] {
        return std::make_unique<GetRealTestUrlFamily>([this](const std::optional<QString> &url) {
            auto &app = appSettingProvider();
            // An empty URL counts the same as none: both fall back to the URL in the application
            // settings. A member created with its own URL gives that one for good, whatever the
            // setting becomes.
            auto c = std::make_unique<GetRealTestUrlProvider>(
                [&app, url] { return url && !url->isEmpty() ? *url : app.state().testUrl; });
            c->watchSelect(app, [](const AppSettingProps &a) { return a.testUrl; });
            // Family members do not pass through computed(), so each factory calls start() itself
            // once the watches are in place.
            c->start();
            return c;
        });
    });
    return family(testUrl);
}

RealSelectedProxyStateProvider &ProviderContainer::realSelectedProxyStateProvider(const QString &groupName) {
    auto &family = lazy(s_->derived->realSelected, [this] {
        return std::make_unique<RealSelectedProxyStateFamily>([this](const QString &name) {
            auto &groups = groupsProvider();
            auto &selected = selectedMapProvider();
            // The name is captured by value because the member outlives the call that asked for
            // it.
            auto c = std::make_unique<RealSelectedProxyStateProvider>([&groups, &selected, name] {
                return computeRealSelectedProxyState(name, groups.state(), selected.state());
            });
            c->watch(groups);
            c->watch(selected);
            c->start();
            return c;
        });
    });
    return family(groupName);
}

GetProxyNameProvider &ProviderContainer::getProxyNameProvider(const QString &groupName) {
    auto &family = lazy(s_->derived->proxyName, [this] {
        return std::make_unique<GetProxyNameFamily>([this](const QString &name) {
            auto &selected = selectedMapProvider();
            // One function serves both as the computation and as the selector below, so what is
            // watched cannot drift from what is returned. It keeps a missing entry (no value)
            // apart from an entry that holds an empty name.
            auto entry = [name](const QMap<QString, QString> &map) -> std::optional<QString> {
                const auto found = map.constFind(name);
                return found != map.cend() ? std::optional<QString>(*found) : std::nullopt;
            };
            auto c = std::make_unique<GetProxyNameProvider>(
                [&selected, entry] { return entry(selected.state()); });
            c->watchSelect(selected, entry);
            c->start();
            return c;
        });
    });
    return family(groupName);
}

namespace {
// Returns a copy of the first group with exactly this name, or nothing. Because it returns the
// group itself, it can also serve as a selector.
std::optional<Group> groupNamed(const QList<Group> &groups, const QString &name) {
    for (const Group &g : groups)
        if (g.name == name)
            return g;
    return std::nullopt;
}
} // namespace

GetSelectedProxyNameProvider &ProviderContainer::getSelectedProxyNameProvider(const QString &groupName) {
    auto &family = lazy(s_->derived->selectedProxyName, [this] {
        return std::make_unique<GetSelectedProxyNameFamily>([this](const QString &name) {
            auto &proxyName = getProxyNameProvider(name);
            auto &groups = groupsProvider();
            auto c = std::make_unique<GetSelectedProxyNameProvider>(
                [&proxyName, &groups, name]() -> std::optional<QString> {
                    // A group that is not in the list gives no value. One that is there without a
                    // stored choice is asked with an empty name, which leaves the answer to
                    // getCurrentSelectedName().
                    const auto group = groupNamed(groups.state(), name);
                    if (!group)
                        return std::nullopt;
                    return getCurrentSelectedName(*group, proxyName.state().value_or(QString()));
                });
            c->watch(proxyName);
            // Selects this one group, so a change to other groups in the list does not matter
            // here.
            c->watchSelect(groups, [name](const QList<Group> &list) { return groupNamed(list, name); });
            c->start();
            return c;
        });
    });
    return family(groupName);
}

GetDelayProvider &ProviderContainer::getDelayProvider(const QString &proxyName,
                                                      const std::optional<QString> &testUrl) {
    auto &family = lazy(s_->derived->delay, [this] {
        return std::make_unique<GetDelayFamily>(
            [this](const std::tuple<QString, std::optional<QString>> &key) {
                // The two parts of the key go separate ways: the test URL to the URL family, the
                // name to the family that resolves the selection. Both members are created here if
                // they do not exist yet.
                auto &realUrl = getRealTestUrlProvider(std::get<1>(key));
                auto &state = realSelectedProxyStateProvider(std::get<0>(key));
                auto &delays = delayDataSourceProvider();
                auto c = std::make_unique<GetDelayProvider>([&realUrl, &state, &delays]() -> DelayEntry {
                    const SelectedProxyState &s = state.state();
                    // The order of preference is the URL that comes with the resolved selection,
                    // then the one in the key, then the application setting. The last two are
                    // already settled in realUrl. A URL passed by the caller is thus ignored when
                    // the selection brings its own.
                    const QString url = s.testUrl && !s.testUrl->isEmpty() ? *s.testUrl : realUrl.state();
                    // Looks the delay up under the resolved proxy name, not the name in the key,
                    // so asking for a group gives the entry of the proxy its selection leads to.
                    return nodeDelay(delays.state(), s.proxyName, url);
                });
                c->watch(realUrl);
                c->watch(state);
                // Only the one entry matters; the result's own comparison keeps a
                // change elsewhere in the table from notifying.
                c->watch(delays);
                c->start();
                return c;
            });
    });
    // Name and URL together form the key, so the same proxy asked for with two URLs has two
    // members.
    return family({proxyName, testUrl});
}

// ---- ProvidersNotifier

ProvidersNotifier::ProvidersNotifier(Read read, Write write)
    : read_(std::move(read)), write_(std::move(write)) {
    // Loads the first list straight into state_ without take(), so building the notifier does not
    // notify.
    state_ = read_();
}

// The one place where the list is replaced after construction. The old list is kept aside so that
// listeners can be given it once state_ holds the new one. After detaching, the list is still
// replaced but nobody is told.
void ProvidersNotifier::take(QList<ExternalProvider> list) {
    std::optional<QList<ExternalProvider>> previous = std::exchange(state_, std::move(list));
    if (attached_)
        notify(previous);
}

// Replaces the entry with the same name. It does not add one: an unknown name or an absent
// provider returns early, with no notification and no write.
void ProvidersNotifier::setProvider(const std::optional<ExternalProvider> &provider) {
    if (!provider)
        return;
    const auto index = std::find_if(state_.cbegin(), state_.cend(),
                                    [&](const ExternalProvider &p) { return p.name == provider->name; }) -
                       state_.cbegin();
    if (index == state_.size())
        return;
    // Works on a copy so that state_ stays whole until take() swaps it, which lets take() pass on
    // the list as it was before the change.
    QList<ExternalProvider> next = state_;
    next[index] = *provider;
    take(next);
    // Not tied to attached_, so a detached notifier still writes its change to GlobalState.
    write_(state_);
}

// Brings in a list that was put into GlobalState by other means. It does not write back, since the
// value has just come from there.
void ProvidersNotifier::reload() {
    take(read_());
}

} // namespace kerravo
