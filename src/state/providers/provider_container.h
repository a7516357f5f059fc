#pragma once

// The provider container: creates each provider when it is first read, from
// the value GlobalState holds at that moment, and keeps it until disposal.

#include "core/core_params.h"
#include "models/value_tuples.h"
#include "models/view_states.h"
#include "state/providers/notifiers.h"

#include <tuple>

namespace kerravo {

class GlobalState;

using CoreStatusProvider = StateProvider<CoreStatus>;

using GetRealTestUrlProvider = Computed<QString>;
using RealSelectedProxyStateProvider = Computed<SelectedProxyState>;
using GetDelayProvider = Computed<DelayEntry>;
using GetProxyNameProvider = Computed<std::optional<QString>>;
using GetSelectedProxyNameProvider = Computed<std::optional<QString>>;

using GetRealTestUrlFamily = Family<std::optional<QString>, GetRealTestUrlProvider>;
using RealSelectedProxyStateFamily = Family<QString, RealSelectedProxyStateProvider>;
using GetDelayFamily = Family<std::tuple<QString, std::optional<QString>>, GetDelayProvider>;
using GetProxyNameFamily = Family<QString, GetProxyNameProvider>;
using GetSelectedProxyNameFamily = Family<QString, GetSelectedProxyNameProvider>;

class ProviderContainer {
public:
    // The seven colours of the theme when the stored list does not hold seven.
    static QList<quint32> defaultPrimaryColors();
    static constexpr qsizetype setupBufferCapacity = 500;

    // clock: the batching timers' clock (nullptr: the process-wide one).
    explicit ProviderContainer(GlobalState &globalState, Clock *clock = nullptr);
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    // The container the window's view models read; set by whoever owns it.
    static ProviderContainer *current();
    static void setCurrent(ProviderContainer *container);

    GlobalState &globalState() const { return gs_; }

    // Over the configuration.
    AppSettingNotifier &appSettingProvider();
    ProfilesNotifier &profilesProvider();
    HotKeyActionsNotifier &hotKeyActionsProvider();
    CurrentProfileIdNotifier &currentProfileIdProvider();
    OverrideDnsNotifier &overrideDnsProvider();
    AppDAVSettingNotifier &appDAVSettingProvider();
    NetworkSettingNotifier &networkSettingProvider();
    VpnSettingNotifier &vpnSettingProvider();
    ThemeSettingNotifier &themeSettingProvider();
    ProxiesStyleSettingNotifier &proxiesStyleSettingProvider();
    WindowSettingNotifier &windowSettingProvider();
    PatchClashConfigNotifier &patchClashConfigProvider();
    ScriptStateNotifier &scriptStateProvider();

    // Over the application state.
    InitNotifier &initProvider();
    BackBlockNotifier &backBlockProvider();
    CurrentPageLabelNotifier &currentPageLabelProvider();
    SortNumNotifier &sortNumProvider();
    ViewSizeNotifier &viewSizeProvider();
    SideWidthNotifier &sideWidthProvider();
    DelayDataSourceNotifier &delayDataSourceProvider();
    GroupsNotifier &groupsProvider();
    CheckIpNumNotifier &checkIpNumProvider();
    SystemBrightnessNotifier &systemBrightnessProvider();
    RunTimeNotifier &runTimeProvider();
    ProvidersNotifier &providersProvider();
    LocalIpNotifier &localIpProvider();
    RequestsNotifier &requestsProvider();
    VersionNotifier &versionProvider();
    LogsNotifier &logsProvider();
    TrafficsNotifier &trafficsProvider();
    TotalTrafficNotifier &totalTrafficProvider();
    RealTunEnableNotifier &realTunEnableProvider();
    LoadingNotifier &loadingProvider();
    QueryMapNotifier &queryMapProvider();

    // Not mirrored: starts disconnected each time it is created.
    CoreStatusProvider &coreStatusProvider();

    // The shell's inputs of the tools list (it sets them from the view width
    // and its navigation catalogue).
    StateProvider<ViewMode> &viewModeProvider();
    // The group the running configuration's last rule (MATCH) sends to, set
    // each time the core is set up; none: not known, or no MATCH rule.
    StateProvider<std::optional<QString>> &ruleTargetProvider();
    StateProvider<NavigationItemsState> &navigationItemsStateProvider();

    // Computed.
    Computed<std::optional<Profile>> &currentProfileProvider();
    Computed<bool> &isStartProvider();
    Computed<QMap<QString, QString>> &selectedMapProvider();
    Computed<GroupsState> &currentGroupsStateProvider();
    Computed<TrayState> &trayStateProvider();
    Computed<DashboardState> &dashboardStateProvider();
    Computed<double> &contentWidthProvider();
    Computed<double> &viewWidthProvider();
    Computed<MoreToolsSelectorState> &moreToolsSelectorStateProvider();

    // The computed values the watchers react to.
    Computed<Config> &configStateProvider();
    Computed<VM3<bool, qint64, ProxiesSortType>> &needUpdateGroupsProvider();
    Computed<VM2<qint64, bool>> &checkIpProvider();
    Computed<VM3<std::optional<QString>, std::optional<QString>, std::optional<Dns>>> &needSetupProvider();
    Computed<UpdateParams> &updateParamsProvider();

    // Families.
    GetRealTestUrlProvider &getRealTestUrlProvider(const std::optional<QString> &testUrl);
    RealSelectedProxyStateProvider &realSelectedProxyStateProvider(const QString &groupName);
    GetDelayProvider &getDelayProvider(const QString &proxyName, const std::optional<QString> &testUrl = {});
    GetProxyNameProvider &getProxyNameProvider(const QString &groupName);
    GetSelectedProxyNameProvider &getSelectedProxyNameProvider(const QString &groupName);

    // Ends every provider: computed ones and family members go, mirrored
    // notifiers are detached (their later setValue only writes GlobalState,
    // pending batches are lost). Providers read afterwards are created anew
    // from GlobalState.
    void dispose();

private:
    struct Slots;
    template <typename P, typename Make> P &lazy(std::unique_ptr<P> &slot, Make make);
    template <typename T, typename Make> Computed<T> &computed(std::unique_ptr<Computed<T>> &slot, Make make);

    GlobalState &gs_;
    Clock *clock_;
    std::unique_ptr<Slots> s_;
    // Detached notifiers stay alive for whoever still holds them.
    std::vector<std::unique_ptr<Slots>> disposed_;
};

} // namespace kerravo

namespace kerravo {
struct AppControllerCollaborators;
// Fills the controller's collaborators that the providers serve (core
// status, delays, test URLs, selection through nested groups, the sort
// number) and points it at the container.
void connectToProviders(AppControllerCollaborators &collaborators, ProviderContainer &providers);
} // namespace kerravo
