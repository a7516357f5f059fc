/*
 * Connects the controller's hooks to the providers, the profile store and the config generator,
 * and makes two outside settings follow the state. The set-up hook fetches a missing profile file,
 * records the TUN value and then calls setupCoreFromConfig, which generates the config file before
 * it sends the parameters to the core. The two reactions listen to providers through subscriptions
 * they hold: one passes on each changed proxy state directly, the other sends the auto-launch
 * setting through a debouncer.
 */
#include "state/app_controller_setup.h"

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_store.h"

namespace kerravo {

QCoro::Task<QString> setupCoreFromConfig(GlobalState &gs, ConfigGenerator &generator, CoreController &core,
                                         bool tunEnable,
                                         std::function<void(std::optional<QString>)> ruleTarget) {
    // The state, generator and core link live for the process; nothing of
    // this frame is borrowed across a wait.
    Config config = gs.config();
    // Copied out before config is moved away below. The TUN switch is changed in this copy only,
    // so the stored setting stays as it is.
    ClashConfig patch = config.patchClashConfig;
    patch.tun.enable = tunEnable;
    const GeneratedConfig generated = co_await generator.genConfigFile(std::move(config), std::move(patch));
    // Reported before the core is asked, so the target is set even if the core then refuses the
    // set-up.
    if (ruleTarget)
        ruleTarget(matchRuleTarget(generated.document));
    // The parameters come from the stored configuration, as the file just written.
    const Config now = gs.config();
    SetupParams params;
    // Without a current profile the set-up is still sent, with the selected map left at its
    // default.
    if (const std::optional<Profile> current = now.currentProfile())
        params.selectedMap = current->selectedMap;
    params.testUrl = now.appSetting.testUrl;
    co_return co_await core.setupConfig(std::move(params));
}

// The hooks keep plain pointers to the providers, store and generator, so these must outlive the
// collaborators; updateProfile is copied. The core pointer is read here, so a core put into the
// collaborators later is not seen by the set-up hook.
void connectControllerServices(AppControllerCollaborators &c, const AppControllerServices &s) {
    ProviderContainer *p = &s.providers;
    connectToProviders(c, *p);
    GlobalState *gs = &p->globalState();
    ProfileStore *store = &s.store;
    ConfigGenerator *generator = &s.generator;
    CoreController *core = c.core;

    c.tunWished = [p] { return p->patchClashConfigProvider().state().tun.enable; };
    c.profileModifiedTime = [p, store]() -> std::optional<qint64> {
        const std::optional<Profile> &profile = p->currentProfileProvider().state();
        if (!profile)
            return std::nullopt;
        return store->fileModifiedTime(*profile);
    };
    c.setupCore = [p, gs, store, generator, core,
                   update = s.updateProfile](bool tun) -> QCoro::Task<QString> {
        // The coroutine takes its values as parameters because these are copied into its frame.
        // Captures would stay in the lambda object, which may be gone when the coroutine resumes
        // after a wait.
        return [](auto p, auto gs, auto store, auto generator, auto core, auto update,
                  bool tun) -> QCoro::Task<QString> {
            std::optional<Profile> profile = p->currentProfileProvider().state();
            if (profile) {
                std::function<QCoro::Task<Profile>(Profile)> fetch = update;
                // Must finish before the config is generated. With no current profile the step is
                // skipped and the set-up goes on.
                co_await store->updateIfFileMissing(std::move(*profile), std::move(fetch));
            }
            p->realTunEnableProvider().setValue(tun);
            CoreController &link = core ? *core : CoreController::instance();
            std::function<void(std::optional<QString>)> ruleTarget = [p](std::optional<QString> target) {
                p->ruleTargetProvider().setValue(std::move(target));
            };
            co_return co_await setupCoreFromConfig(*gs, *generator, link, tun, std::move(ruleTarget));
        }(p, gs, store, generator, core, update, std::move(tun));
    };
    c.groupsInputs = [p] {
        GroupsInputs inputs;
        inputs.testUrl = p->appSettingProvider().state().testUrl;
        inputs.delayMap = p->delayDataSourceProvider().state();
        inputs.selectedMap = p->selectedMapProvider().state();
        inputs.sortType = p->proxiesStyleSettingProvider().state().sortType;
        return inputs;
    };
    c.setGroups = [p](QList<Group> groups) { p->groupsProvider().setValue(std::move(groups)); };
    c.groupsEmpty = [p] { return p->groupsProvider().state().isEmpty(); };
}

ProxyState SystemProxyReaction::proxyState(ProviderContainer &p) {
    ProxyState state;
    // Only whether a run time is set counts, so a run time of 0 already means started.
    state.isStart = p.runTimeProvider().state().has_value();
    state.systemProxy = p.networkSettingProvider().state().systemProxy;
    state.bassDomain = p.networkSettingProvider().state().bypassDomain;
    state.port = p.patchClashConfigProvider().state().mixedPort;
    return state;
}

// The listeners capture this object, so it must stay at its address while the subscriptions live.
// The closing check() finds last_ empty and therefore always reports the first state.
SystemProxyReaction::SystemProxyReaction(ProviderContainer &providers,
                                         Required<void(const ProxyState &)> updateProxy)
    : p_(providers), update_(std::move(updateProxy)) {
    auto onChange = [this](const auto &, const auto &) { check(); };
    subscriptions_.push_back(p_.runTimeProvider().listen(onChange));
    subscriptions_.push_back(p_.networkSettingProvider().listen(onChange));
    subscriptions_.push_back(p_.patchClashConfigProvider().listen(onChange));
    check();
}

void SystemProxyReaction::check() {
    ProxyState next = proxyState(p_);
    // The run time moves every second; only whether it is set counts.
    if (last_ && *last_ == next)
        return;
    // Stored before the call, so if update_ changes a provider and check() runs again, it compares
    // with the state just sent. A run time going from 1000 to 2000 sends nothing, while a port
    // going from 7890 to 7891 does.
    last_ = next;
    update_(next);
}

AutoLaunchReaction::AutoLaunchReaction(ProviderContainer &providers, Required<void(bool)> updateStatus,
                                       Debouncer *debouncer) {
    subscription_ = providers.appSettingProvider().select(
        [](const AppSettingProps &a) { return a.autoLaunch; },
        std::function<void(const std::optional<bool> &, const bool &)>(
            [updateStatus, debouncer](const std::optional<bool> &, const bool &enable) {
                Debouncer &d = debouncer ? *debouncer : Debouncer::instance();
                // The delayed call owns copies of the function and the value and uses nothing of
                // this object.
                d.call(FunctionTag::autoLaunch, [updateStatus, enable] { updateStatus(enable); });
            }));
}

} // namespace kerravo
