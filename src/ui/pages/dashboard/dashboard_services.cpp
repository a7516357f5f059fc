// The home page's services in the running application: the session of the
// account pages, the providers and the controller once they exist, the
// preferences, the panel's notices and the background managers.

#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/pages/dashboard/current_address_state.h"
#include "ui/pages/dashboard/dashboard_profiles.h"
#include "ui/pages/dashboard/dashboard_switch.h"
#include "ui/pages/dashboard/homepage_settings_state.h"
#include "ui/pages/dashboard/proxy_selector_state.h"
#include "ui/widgets/input_watch.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>

#include "l10n/app_messages.h"
#include "runtime/background/background_resource_manager.h"
#include "runtime/background/long_running_optimizer.h"
#include "runtime/background/memory_manager.h"
#include "runtime/background/minimised_window_watcher.h"
#include "runtime/background/optimization_manager.h"
#include "runtime/background/window_state_source.h"
#include "runtime/event_bus.h"
#include "runtime/simple_logger.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_config_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/panel_client.h"
#include "state/app_controller.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/preferences_store.h"
#include "state/providers/network_detection.h"
#include "state/providers/provider_container.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/panel_parts.h"

namespace kerravo {

namespace {

// May return null; the lookup is repeated on each call, so a store set after the hooks were built
// is still found.
PreferencesStore *prefs() {
    return Preferences::instance().store();
}

// May be null. The hooks below ask again on each call instead of keeping the pointer, and each has
// its own answer for the case of no container.
ProviderContainer *appProviders() {
    return ProviderContainer::current();
}

// `hasAppController()` is asked first, so that a call made before the controller exists yields
// null, which the hooks below turn into a no-op or a fallback value.
AppController *appController() {
    GlobalState &gs = GlobalState::instance();
    return gs.hasAppController() ? gs.appController() : nullptr;
}

// Subscribes at once and puts the result in a shared pointer owned by the returned Cancel, so all
// copies of that Cancel act on one subscription. `subscribe` is not used after this function
// returns, which is why callers can hand in lambdas that capture their locals by reference.
template <typename Fn> DashboardPageHooks::Cancel held(Fn subscribe) {
    auto subscription = std::make_shared<decltype(subscribe())>(subscribe());
    return [subscription] { subscription->cancel(); };
}

} // namespace

// An injected clock wins; without one the shared instance is looked up at the time of the call.
// The other `...Ref()` functions here follow the same rule.
Clock &DashboardCollaborators::clockRef() const {
    return clock ? *clock : Clock::instance();
}

Debouncer &DashboardCollaborators::debouncerRef() const {
    return debouncer ? *debouncer : Debouncer::instance();
}

EventBus &DashboardPageHooks::busRef() const {
    return bus ? *bus : EventBus::instance();
}

// Unlike the references around it, this has no injected alternative and can be null, so callers
// must test the result.
ProviderContainer *DashboardServices::providersPtr() const {
    return appProviders();
}

NetworkDetection &DashboardServices::detectionRef() const {
    return detection ? *detection : NetworkDetection::instance();
}

Clock &ProxySelectorCollaborators::clockRef() const {
    return clock ? *clock : Clock::instance();
}

EventBus &ProxySelectorCollaborators::busRef() const {
    return bus ? *bus : EventBus::instance();
}

ProxySelectorCollaborators ProxySelectorCollaborators::application() {
    // `providers` is read once, here, and stays null if no container exists yet. The controller is
    // looked up anew in each hook, so those start working as soon as there is one.
    return ProxySelectorCollaborators{
        .providers = appProviders(),
        .changeProxy = [](QString group, QString node) -> QCoro::Task<> {
            // Without a controller the task completes having done nothing. The names are taken by
            // value because the coroutine may outlive the caller's strings.
            if (AppController *app = appController())
                co_await app->changeProxy(std::move(group), std::move(node));
        },
        .changeProxyDebounce =
            [](QString group, QString node) {
                if (AppController *app = appController())
                    app->changeProxyDebounce(std::move(group), std::move(node));
            },
        .testProxyDelays = [](QStringList names) -> QCoro::Task<> {
            if (AppController *app = appController())
                co_await app->testProxyDelays(std::move(names));
        },
        .updateSelectedMap =
            [](QString group, QString node) {
                if (AppController *app = appController())
                    app->updateSelectedMap(group, node);
            },
    };
}

Clock &HomepageSettingsHooks::clockRef() const {
    return clock ? *clock : Clock::instance();
}

EventBus &HomepageSettingsHooks::busRef() const {
    return bus ? *bus : EventBus::instance();
}

HomepageSettingsHooks HomepageSettingsHooks::application() {
    return HomepageSettingsHooks{
        .readBool = [](const QString &key) -> std::optional<bool> {
            PreferencesStore *store = Preferences::instance().store();
            // No store reads as no value, so the default is left to the caller.
            return store ? store->getBool(key) : std::nullopt;
        },
        .writeBool = [](QString key, bool value) -> QCoro::Task<bool> {
            PreferencesStore *store = Preferences::instance().store();
            // The null test comes first, so a missing store gives false and the caller can tell
            // that nothing was written.
            co_return store && store->setBool(key, value);
        },
        .showDialog = windowDialogs(),
    };
}

namespace {

// The service may be null, which becomes a refusal instead of a call. The pointer is a parameter,
// so the coroutine keeps its own copy and does not depend on the lambda that started it.
QCoro::Task<PanelResult<NoticeList>> noticesOf(NoticeService *service) {
    if (!service)
        co_return PanelRefusal{};
    PanelResult<NoticeList> list = co_await service->fetchNotices();
    co_return list;
}

QCoro::Task<PanelResult<std::optional<Notice>>> popupNoticeOf(NoticeService *service) {
    if (!service)
        co_return PanelRefusal{};
    PanelResult<std::optional<Notice>> popup = co_await service->findPopupNotice();
    co_return popup;
}

// Nothing is awaited: the clearing runs during the call itself, and `co_return` is what makes the
// function a coroutine, so that it fits a hook returning a task.
QCoro::Task<> clearDismissed(NoticeService *service) {
    if (service)
        service->clearDismissedNotices();
    co_return;
}

// The switch's view of the session, the providers and the controller; the
// node update downloads each profile through `updateProfile`.
DashboardCollaborators switchHooks(AccountSession *account, Required<QCoro::Task<>(Profile)> updateProfile) {
    // The account is captured as a plain pointer: the hooks do not own it and do not test it, so
    // it must be non-null and outlive every copy of them.
    const auto session = [account] { return account; };
    return DashboardCollaborators{
        .isLoggedIn = [session] { return session()->state().isLoggedIn; },
        .subscriptionInfo = [session]() -> std::optional<json> {
            // JSON null is the session's form of "no information" and becomes an empty optional;
            // anything else is copied, so the caller's value does not change with the session.
            const json &info = session()->state().subscriptionInfo;
            return info.is_null() ? std::nullopt : std::optional<json>(info);
        },
        .isImportingSubscription = [session] { return session()->state().isSyncing; },
        .hasProfiles =
            [] {
                ProviderContainer *p = appProviders();
                // A missing container counts as having no profiles.
                return p && !p->profilesProvider().state().isEmpty();
            },
        .groups =
            [] {
                ProviderContainer *p = appProviders();
                return p ? p->groupsProvider().state() : QList<Group>();
            },
        .selectedMap =
            [] {
                ProviderContainer *p = appProviders();
                return p ? p->selectedMapProvider().state() : QMap<QString, QString>();
            },
        .mode =
            [] {
                ProviderContainer *p = appProviders();
                // Rule mode stands in until there is a container to read the configuration from.
                return p ? p->patchClashConfigProvider().state().mode : Mode::rule;
            },
        .currentGroupName = []() -> std::optional<QString> {
            ProviderContainer *p = appProviders();
            if (!p)
                return std::nullopt;
            // Three cases end in an empty result: no container, no current profile, and a current
            // profile without a group name.
            const std::optional<Profile> &profile = p->currentProfileProvider().state();
            return profile ? profile->currentGroupName : std::nullopt;
        },
        .updateStatus = [](bool isStart) -> QCoro::Task<QString> {
            AppController *app = appController();
            // Failure here travels as the returned text, not as an exception: with no controller
            // the result is the "core not connected" message.
            if (!app)
                co_return appMessages().coreNotConnected();
            // `controllerUpdateStatus` returns a callable, which is then called with `isStart`.
            // That temporary lives until the whole expression ends, so it is still there when the
            // awaited task resumes.
            co_return co_await controllerUpdateStatus (*app)(isStart);
        },
        .isStarted =
            [] {
                AppController *app = appController();
                return app && app->isStarted();
            },
        .openPersonalCenter =
            [] {
                if (AppController *app = appController())
                    app->toPage(PageLabel::mine);
            },
        .updateAllProfiles = [updateProfile]() -> QCoro::Task<> {
            // The inner coroutine receives `updateProfile` as a parameter, not as a capture.
            // Parameters are copied into the coroutine's frame, while captures stay in the lambda
            // object, which may be gone when the coroutine resumes after a download. Turning the
            // parameter into a capture would leave it dangling.
            return [](auto updateProfile) -> QCoro::Task<> {
                ProviderContainer *p = appProviders();
                if (!p)
                    co_return;
                co_await updateAllProfiles(p->profilesProvider().state(), updateProfile);
            }(updateProfile);
        },
        .updateSelectedMap =
            [](const QString &group, const QString &node) {
                ProviderContainer *p = appProviders();
                if (!p)
                    return;
                // With {"Auto": "A"} stored in the current profile, choosing ("Auto", "B") gives a
                // new list that is written to the provider. Choosing ("Auto", "A") again gives
                // nothing, so the provider is not written and no needless change goes out.
                const std::optional<QList<Profile>> next = profilesWithSelection(
                    p->profilesProvider().state(), p->currentProfileIdProvider().state(), group, node);
                if (next)
                    p->profilesProvider().setValue(*next);
            },
        .changeProxy = [](QString group, QString node) -> QCoro::Task<> {
            if (AppController *app = appController())
                co_await app->changeProxy(std::move(group), std::move(node));
        },
        .testProxyDelays = [](QStringList names) -> QCoro::Task<> {
            if (AppController *app = appController())
                co_await app->testProxyDelays(std::move(names));
        },
    };
}

// What the page reads of the run time, the core and the window.
const auto listenRunTimeSet = [](std::function<void(bool)> listener) -> DashboardPageHooks::Cancel {
    ProviderContainer *p = appProviders();
    // Without a container there is nothing to subscribe to and an empty Cancel is returned. The
    // listener is not attached later, so the caller has to subscribe again once a container
    // exists.
    if (!p)
        return {};
    return held([&] {
        std::function<void(const std::optional<bool> &, const bool &)> told =
            [listener](const std::optional<bool> &, const bool &set) { listener(set); };
        // Only the presence of a run time counts: no value maps to false, and any value, 0
        // included, maps to true. The listener gets that flag alone; the previous one is dropped
        // in `told`.
        return p->runTimeProvider().select([](const std::optional<qint64> &v) { return v.has_value(); },
                                           std::move(told));
    });
};

const auto listenCoreStatus = [](std::function<void(CoreStatus)> listener) -> DashboardPageHooks::Cancel {
    ProviderContainer *p = appProviders();
    if (!p)
        return {};
    // The provider reports the old and the new status; only the new one is passed on. The listener
    // is copied into the inner lambda because it must outlast this call.
    return held([&] {
        return p->coreStatusProvider().listen(
            [listener](const std::optional<CoreStatus> &, const CoreStatus &status) { listener(status); });
    });
};

const auto restartCore = []() -> QCoro::Task<> {
    if (AppController *app = appController()) {
        const GlobalState &gs = GlobalState::instance();
        // `appState()` is read only after `hasAppState()` confirms it; otherwise 10 is passed as
        // the version.
        const int version = gs.hasAppState() ? int(gs.appState().version) : 10;
        co_await app->restartCore(version);
    }
};

const auto isWindowFocused = []() -> QCoro::Task<bool> {
    WindowStateSource *window = WindowStateSource::instance();
    // An unknown focus counts as focused, both here without a window source and below when the
    // source answers with no value. Only an explicit false reports the window as unfocused.
    if (!window)
        co_return true;
    const std::optional<bool> focused = co_await window->isFocused();
    co_return focused.value_or(true);
};

const auto isWindowShown = [] {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    // All three conditions must hold for the same window. A minimised window can still report
    // itself visible, hence the separate state test, and the state is a set of flags, so it is
    // masked: a window that is both maximised and minimised still counts as minimised. With no
    // windows at all the answer is false.
    return std::any_of(windows.begin(), windows.end(), [](QWindow *w) {
        return qobject_cast<QQuickWindow *>(w) && w->isVisible() &&
               !(w->windowStates() & Qt::WindowMinimized);
    });
};

// The page's view of the session, the providers, the core and the window, the
// stored switches, the application's name, the panel's notices and the
// background managers the page starts and feeds; the session and the notice
// service are the panel graph's (a test's parts may name no notice service).
DashboardPageHooks pageHooks(AccountSession *account, NoticeService *notices) {
    const auto session = [account] { return account; };
    InputWatch &input = InputWatch::instance();
    return DashboardPageHooks{
        // The session, the providers, the core and the window.
        .appLog =
            [](const QString &line) { SimpleLogger::instance().info(QStringLiteral("DASHBOARD"), line); },
        .hasSubscriptionInfo = [session] { return !session()->state().subscriptionInfo.is_null(); },
        .refreshUserData = [session]() -> QCoro::Task<> {
            // The session getter goes in as a parameter for the same reason as `updateProfile` in
            // `switchHooks`: it then lives in the coroutine's frame while the refresh is awaited.
            return [](auto session) -> QCoro::Task<> { co_await session()->refreshUserData(); }(session);
        },
        .listenSubscriptionStatus =
            [session](std::function<void(SubscriptionStatus)> listener) {
                AccountSession *account = session();
                // The account is both sender and context object, so the connection also ends when
                // the account is destroyed, even if Cancel is never called.
                const QMetaObject::Connection connection =
                    QObject::connect(account, &AccountSession::stateChanged, account,
                                     [listener](const SignInState &previous, const SignInState &next) {
                                         // `stateChanged` also reports changes to other parts of
                                         // the sign-in state. Comparing the two statuses keeps
                                         // those, such as a change of `isSyncing` alone, from
                                         // reaching the listener.
                                         if (previous.subscriptionStatus != next.subscriptionStatus)
                                             listener(next.subscriptionStatus);
                                     });
                return DashboardPageHooks::Cancel([connection] { QObject::disconnect(connection); });
            },
        .profileCount =
            [] {
                ProviderContainer *p = appProviders();
                return p ? int(p->profilesProvider().state().size()) : 0;
            },
        // The values are rebuilt from the application state they mirror.
        .invalidateProfiles =
            [] {
                // Both a container and a configuration are needed; if either is missing, the
                // provider keeps its present value.
                if (ProviderContainer *p = appProviders(); p && p->globalState().hasConfig())
                    p->profilesProvider().setValue(p->globalState().config().profiles);
            },
        .invalidateCurrentProfile =
            [] {
                if (ProviderContainer *p = appProviders(); p && p->globalState().hasConfig())
                    p->currentProfileIdProvider().setValue(p->globalState().config().currentProfileId);
            },
        .invalidateGroups =
            [] {
                // The groups are not copied from the configuration like the two values above. The
                // controller is asked to update them, and without one the present groups stay.
                if (AppController *app = appController())
                    app->updateGroupsDebounce();
            },
        .isRunTimeSet =
            [] {
                ProviderContainer *p = appProviders();
                // The same presence test as in `listenRunTimeSet`, so a value read here agrees
                // with what the listener is told later.
                return p && p->runTimeProvider().state().has_value();
            },
        .listenRunTimeSet = listenRunTimeSet,
        .listenGroups =
            [](std::function<void(const std::optional<QList<Group>> &, const QList<Group> &)> listener)
            -> DashboardPageHooks::Cancel {
            ProviderContainer *p = appProviders();
            if (!p)
                return {};
            // The listener already has the provider's signature and is handed over as it is, with
            // the previous groups as well as the new ones.
            return held([&] { return p->groupsProvider().listen(listener); });
        },
        .coreStatus =
            [] {
                ProviderContainer *p = appProviders();
                // Without a container the core is reported as disconnected, so the page has a
                // definite status from the start.
                return p ? p->coreStatusProvider().state() : CoreStatus::disconnected;
            },
        .listenCoreStatus = listenCoreStatus,
        .restartCore = restartCore,
        .isWindowFocused = isWindowFocused,
        // The application's one window is a Qt Quick window; a tray menu is not.
        .isWindowShown = isWindowShown,
        // The stored switches, the application's name and the panel's notices.
        .readBool = [](const QString &key) -> std::optional<bool> {
            PreferencesStore *store = prefs();
            return store ? store->getBool(key) : std::nullopt;
        },
        .appName = [] { return AppConfigService::instance().getAppName(); },
        .fetchNotices = [notices] { return noticesOf(notices); },
        .findPopupNotice = [notices] { return popupNoticeOf(notices); },
        .clearDismissedNotice = [notices] { return clearDismissed(notices); },
        .markNoticeDismissed =
            [notices](const Notice &notice) {
                // Without a notice service the dismissal is dropped, matching the refusals that
                // the two fetching hooks give in that case.
                if (notices)
                    notices->markNoticeDismissed(notice);
            },
        // Watching from the moment the application's services are made: the
        // first notice check already knows the clicks that came before it.
        .lastInputMs = [&input] { return input.lastInputMs(); },
        // The background managers.
        .memoryInitialize = [] { MemoryManager::instance().initialize(); },
        .memoryEmergencyCleanup = [] { return MemoryManager::instance().emergencyCleanup(); },
        .optimizationInitialize = []() -> QCoro::Task<> {
            // The initialisation is synchronous; the task exists only to fit the hook's type and
            // has nothing left to wait for.
            UltimateOptimizationManager::instance().initialize();
            co_return;
        },
        .optimizationLifecycleChanged =
            [](AppLifecycleState state) {
                UltimateOptimizationManager::instance().onLifecycleChanged(state);
            },
        .windowsInitialize =
            [](std::function<void()> onEnter, std::function<void()> onExit) {
                // The watcher's own result is passed back to the page. Both callbacks are moved
                // because this lambda has no further use for them.
                return MinimisedWindowWatcher::instance().initialize(std::move(onEnter), std::move(onExit));
            },
        .minimisedWatcherDispose = [] { MinimisedWindowWatcher::instance().dispose(); },
        .registerSubscription =
            [](std::shared_ptr<PausableSubscription> subscription) {
                // Two managers share this one subscription, so the pointer is not moved into the
                // first call: that could leave the second with an empty pointer.
                BackgroundResourceManager::instance().registerSubscription(subscription);
                LongRunningOptimizer::instance().registerSubscription(subscription);
            },
        .registerAnimation =
            [](std::shared_ptr<AnimationControl> animation) {
                BackgroundResourceManager::instance().registerAnimation(std::move(animation));
            },
        .recordActivity = [] { LongRunningOptimizer::instance().recordActivity(); },
        .showDialog = windowDialogs(),
    };
}

} // namespace

DashboardServices DashboardServices::application(const PanelParts &parts,
                                                 Required<QCoro::Task<>(Profile)> updateProfile) {
    // A precondition, checked only in builds with assertions enabled: the hooks dereference the
    // session without a test. The notice service may be null, as its hooks handle that.
    Q_ASSERT(parts.session);
    // `appController` is stored as a function, not as its result, so the services can be built
    // before the controller exists. The flag service URL is likewise read from the preferences on
    // each call, and a changed setting is picked up without rebuilding the services.
    return DashboardServices{
        .sw = switchHooks(parts.session, std::move(updateProfile)),
        .page = pageHooks(parts.session, parts.services.notices),
        .controller = appController,
        .flagServiceUrl = [] { return CurrentAddressState::storedFlagServiceUrl(prefs()); },
    };
}

} // namespace kerravo
