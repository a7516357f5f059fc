/*
 * Builds, by value, one struct of callables per page family through the template quiet<Family>(),
 * whose specialisations name the answer of each hook they set. The small factories at the top make
 * hooks that ignore their arguments and give a fixed answer, either directly or as a task that is
 * already finished; the remaining hooks are lambdas with the exact signature. The hooks written
 * here keep no state, so a write, start or close call does not change what a later read answers,
 * and a test that needs such an effect replaces both sides. The one lasting object defined here is
 * the signed-out session, which all callers in the process share. Dialog hooks come from
 * windowDialogs() instead of a fixed answer.
 */
#pragma once

// Page-family sets for tests that drive none of the family's own calls: the
// hooks the running application must fill answer as nobody signed in and no
// proxy running would (no balance, no user record, not started, a panel that
// refuses each call without a reason, an empty preferences store, a browser
// that does not open), and the dialogs are the window's. A test that drives a
// family starts from its quiet set and fills what it drives.

#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/dashboard/current_address_state.h"
#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/pages/dashboard/homepage_settings_state.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/pages/store/store_services.h"
#include "ui/pages/support/support_services.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/dialogs.h"

#include <QCoro/QCoroTask>

namespace kerravo::test {

// Declared without a body on purpose of the language rules: asking for a family that has no
// specialisation compiles but fails at link time. A specialisation must stand above its first use,
// as quiet<DashboardCollaborators> does for the dashboard set that contains it. Full
// specialisations are not implicitly inline, so each one in this header says so; otherwise two
// sources including it would define the same function twice.
template <typename Family> Family quiet();

// A hook of any parameters that answers `value` (a default-made one: a
// refusal without a reason, nothing, false, 0), at once or as a finished task.
template <typename R> auto answering(R value = R()) {
    // The answer is captured by copy and copied out again on each call, so a caller that changes
    // what it got does not alter the next answer. R can be deduced from an argument, as in
    // answering(PanelType::xiaoV2board), but must be named when there is none: answering<bool>()
    // answers false, answering<qint64>() answers 0. The generic parameter list lets one closure
    // fit any hook signature, so adding a parameter to a hook does not break its quiet answer.
    return [value](auto &&...) { return value; };
}
// The awaited counterpart of answering: R is the type inside the task, not the task itself. For
// example, answeringLater<bool>() fits a hook returning QCoro::Task<bool>, and awaiting it gives
// false.
template <typename R> auto answeringLater(R value = R()) {
    // Two lambdas, because a coroutine lambda reaches its captures through the closure object and
    // does not copy them into its frame. The outer one is a plain function that holds the value;
    // the inner one captures nothing and takes the value as a parameter, which the frame does own.
    // The task therefore stays valid even if the hook is replaced or destroyed while someone still
    // holds it. QCoro tasks start at once, so this one is finished when the hook returns and needs
    // no event loop.
    return [value](auto &&...) { return [](R v) -> QCoro::Task<R> { co_return v; }(value); };
}
inline auto doingNothing() {
    // For hooks that return void. The arguments, callbacks included, are dropped unread, so
    // nothing passed in is kept alive or called later.
    return [](auto &&...) {};
}
inline auto doingNothingLater() {
    // The co_return is what makes this lambda a coroutine; with an empty body it would have no
    // task to return. The parameters are references, and the frame would hold only those
    // references, which is harmless because the body neither reads them nor suspends.
    return [](auto &&...) -> QCoro::Task<> { co_return; };
}

// A sign-in that reaches nothing: nobody is or gets signed in.
inline AccountSession &nobodySignedIn() {
    // Built on the first call and then shared by all later ones, across the sources of a test
    // program too. Whatever a test changes on this session stays for the tests that run after it
    // in the same process, so a test that drives signing in needs a session of its own.
    static AccountSession nobody{AccountBackend{}};
    return nobody;
}

template <> inline AccountServices quiet<AccountServices>() {
    // Default-made except for the e-mail suffixes, which come from the application's own default
    // list. fetchRegisterConfig below hands out a copy of it, so this call succeeds where the
    // order and update calls are refused.
    account::RegisterConfig builtIn;
    builtIn.suffixes = account::defaultEmailSuffixes();
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new hook goes at its declared place. The slogan differs by route: the cached one is absent
    // while the fetched one is defaultSlogan. Secret writes and removals answer false, whereas the
    // plain preference writes return nothing, so a caller cannot tell that they were dropped.
    // isDarkTheme stays false whatever setDarkTheme is given.
    return AccountServices{.session = nobodySignedIn(),
                           .getBaseUrl = answeringLater<AccountServices::BaseUrl>(),
                           .baseUrlFixed = answering<bool>(),
                           .refreshAppConfig = doingNothingLater(),
                           .slogan = answeringLater<QString>(defaultSlogan),
                           .cachedSlogan = answering<std::optional<QString>>(),
                           .readString = answering<std::optional<QString>>(),
                           .readBool = answering<std::optional<bool>>(),
                           .writeString = doingNothing(),
                           .writeBool = doingNothing(),
                           .remove = doingNothing(),
                           .readSecret = answeringLater<std::optional<QString>>(),
                           .writeSecret = answeringLater<bool>(),
                           .removeSecret = answeringLater<bool>(),
                           .fetchRegisterConfig = answeringLater(builtIn),
                           .panelType = answering(PanelType::xiaoV2board),
                           .createResetTrafficOrder = answeringLater<PanelResult<OrderRecord>>(),
                           .checkForUpdate =
                               answeringLater<PanelResult<std::optional<account::UpdateInfo>>>(),
                           .appVersion = [] { return QStringLiteral("1.0.2"); },
                           .openUrl = answering<bool>(),
                           .copyText = doingNothing(),
                           .showDashboard = doingNothing(),
                           .showDialog = windowDialogs(),
                           .setDarkTheme = doingNothing(),
                           .isDarkTheme = answering<bool>()};
}

// Nobody signed in, no profiles, groups or selection, rule mode; the
// controller's actions do nothing and the proxy is not started.
template <> inline DashboardCollaborators quiet<DashboardCollaborators>() {
    // The answers are independent of each other: after updateStatus(true) completes with an empty
    // text, isStarted still says false, and changeProxy or updateSelectedMap leaves selectedMap
    // empty. A test that follows a start or a selection replaces the action and the matching
    // getter together. The coroutine lambdas spell out their return type because a coroutine's
    // type cannot be deduced.
    return DashboardCollaborators{
        .isLoggedIn = [] { return false; },
        .subscriptionInfo = []() -> std::optional<json> { return std::nullopt; },
        .isImportingSubscription = [] { return false; },
        .hasProfiles = [] { return false; },
        .groups = [] { return QList<Group>(); },
        .selectedMap = [] { return QMap<QString, QString>(); },
        .mode = [] { return Mode::rule; },
        .currentGroupName = []() -> std::optional<QString> { return std::nullopt; },
        .updateStatus = [](bool) -> QCoro::Task<QString> { co_return QString(); },
        .isStarted = [] { return false; },
        .openPersonalCenter = [] {},
        .updateAllProfiles = []() -> QCoro::Task<> { co_return; },
        .updateSelectedMap = [](const QString &, const QString &) {},
        .changeProxy = [](QString, QString) -> QCoro::Task<> { co_return; },
        .testProxyDelays = [](QStringList) -> QCoro::Task<> { co_return; },
    };
}

// The switch's quiet set; no subscription, profiles, run time or groups to
// follow, a disconnected core, a window on screen and in focus, nothing
// stored, no notices; the background managers do nothing; no controller,
// the default flag service.
template <> inline DashboardServices quiet<DashboardServices>() {
    using Cancel = DashboardPageHooks::Cancel;
    // Nested in two levels: a test reaches the switch's hooks through .sw and the page's own
    // through .page. The controller hook answers a null pointer, so a test whose path uses the
    // controller has to supply one. The flag service address is looked up when its hook is called,
    // not when this set is built.
    return DashboardServices{
        .sw = quiet<DashboardCollaborators>(),
        .page =
            {
                .appLog = [](const QString &) {},
                .hasSubscriptionInfo = [] { return false; },
                .refreshUserData = []() -> QCoro::Task<> { co_return; },
                .listenSubscriptionStatus = [](std::function<void(SubscriptionStatus)>) { return Cancel(); },
                .profileCount = [] { return 0; },
                .invalidateProfiles = [] {},
                .invalidateCurrentProfile = [] {},
                .invalidateGroups = [] {},
                .isRunTimeSet = [] { return false; },
                .listenRunTimeSet = [](std::function<void(bool)>) { return Cancel(); },
                .listenGroups =
                    [](std::function<void(const std::optional<QList<Group>> &, const QList<Group> &)>) {
                        // The listener is discarded and a default-made Cancel returned, as in the
                        // other listen hooks here, so no change is ever reported to the page. A
                        // test that pushes a change keeps the function it is given and calls it
                        // itself.
                        return Cancel();
                    },
                .coreStatus = [] { return CoreStatus::disconnected; },
                .listenCoreStatus = [](std::function<void(CoreStatus)>) { return Cancel(); },
                .restartCore = []() -> QCoro::Task<> { co_return; },
                .isWindowFocused = []() -> QCoro::Task<bool> { co_return true; },
                .isWindowShown = [] { return true; },
                .readBool = [](const QString &) -> std::optional<bool> { return std::nullopt; },
                .appName = [] { return QString(); },
                .fetchNotices = answeringLater<PanelResult<NoticeList>>(),
                .findPopupNotice = answeringLater<PanelResult<std::optional<Notice>>>(),
                .clearDismissedNotice = []() -> QCoro::Task<> { co_return; },
                .markNoticeDismissed = [](const Notice &) {},
                .lastInputMs = []() -> std::optional<qint64> { return std::nullopt; },
                .memoryInitialize = [] {},
                .memoryEmergencyCleanup = []() -> QCoro::Task<> { co_return; },
                .optimizationInitialize = []() -> QCoro::Task<> { co_return; },
                .optimizationLifecycleChanged = [](AppLifecycleState) {},
                .windowsInitialize = [](std::function<void()>, std::function<void()>) -> QCoro::Task<> {
                    // Both callbacks handed to windowsInitialize are dropped without being called,
                    // so the page sees the initialisation finish but gets no window event from it.
                    co_return;
                },
                .minimisedWatcherDispose = [] {},
                .registerSubscription = [](std::shared_ptr<PausableSubscription>) {},
                .registerAnimation = [](std::shared_ptr<AnimationControl>) {},
                .recordActivity = [] {},
                .showDialog = windowDialogs(),
            },
        .controller = []() -> AppController * { return nullptr; },
        .flagServiceUrl = [] { return CurrentAddressState::storedFlagServiceUrl(nullptr); },
    };
}

// No account (no subscribe URL), no panel tags, no core behind the provider
// actions; a profile download fails, messages and refreshes go nowhere.
template <> inline ProxiesPageServices quiet<ProxiesPageServices>() {
    // Captured by copy in the two provider actions below, since this local is gone once the set is
    // returned. Both complete normally with this text as their result; they do not throw, unlike
    // the profile download.
    const QString noCore = QStringLiteral("no core");
    return ProxiesPageServices{
        .subscribeUrl = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        .isPanelUrl = [](const QUrl &) { return false; },
        .updateProfile = [](Profile) -> QCoro::Task<> {
            // Thrown inside a coroutine, so the exception is stored in the task and comes out
            // where the task is awaited, not where the hook is called. A caller's try block has to
            // enclose the co_await to catch it.
            throw std::runtime_error("no profile download");
            // Not reached, but its presence makes the lambda a coroutine. Without it the throw
            // would leave the call itself and no task would exist to carry the failure.
            co_return;
        },
        .hasTags = [] { return false; },
        .fetchTags = []() -> QCoro::Task<> { co_return; },
        .tags = [](const QString &) { return QStringList(); },
        .rate = [](const QString &) -> std::optional<double> { return std::nullopt; },
        .updateExternalProvider = [noCore](QString) -> QCoro::Task<QString> { co_return noCore; },
        .getExternalProvider = [](QString) -> QCoro::Task<std::optional<ExternalProvider>> {
            // An empty optional, a successful lookup that found no provider; it is neither a
            // failed task nor a text like the one the update and side-load hooks give.
            co_return std::nullopt;
        },
        .sideLoadExternalProvider = [noCore](QString, QString) -> QCoro::Task<QString> { co_return noCore; },
        .providersDir = [] { return QString(); },
        .downloadDir = [] { return QString(); },
        .updateGroupsDebounce = [] {},
        .showDialog = windowDialogs(),
        .showMessage = [](const QString &) {},
    };
}

// Nothing stored and nothing written, no controller secret; copies and
// messages go nowhere.
template <> inline SettingsServices quiet<SettingsServices>() {
    // A write answers false and a read still finds nothing afterwards. A test of a setting that
    // must survive replaces both hooks over the same storage.
    return SettingsServices{
        .showDialog = windowDialogs(),
        .readPreference = [](const QString &) -> std::optional<QString> { return std::nullopt; },
        .writePreference = [](const QString &, const QString &) { return false; },
        .controllerSecret = []() -> QCoro::Task<QString> { co_return QString(); },
        .copyText = [](const QString &) {},
        .showMessage = [](const QString &) {},
    };
}

// A shop in which nothing can be bought: plans, orders, payment methods, coupons and checkout all
// answer with a default-made PanelResult, and the balance is 0. Activation reports stillActivating
// however often it is asked, so a test that waits for the end of an activation supplies another
// outcome. awaitPayment records nothing, and takeAwaitedPayment answers false even straight after
// it.
template <> inline StoreServices quiet<StoreServices>() {
    return StoreServices{.fetchPlans = answeringLater<PanelResult<QList<PlanInfo>>>(),
                         .clearPlanCache = doingNothing(),
                         .createOrder = answeringLater<PanelResult<OrderRecord>>(),
                         .fetchOrders = answeringLater<PanelResult<OrderPage>>(),
                         .fetchPaymentMethods = answeringLater<PanelResult<QList<PaymentMethod>>>(),
                         .cancelOrder = answeringLater<PanelResult<>>(),
                         .checkCoupon = answeringLater<PanelResult<Coupon>>(),
                         .checkout = answeringLater<PanelResult<Checkout>>(),
                         .panelType = answering(PanelType::xiaoV2board),
                         .userBalance = answering<qint64>(),
                         .verifyActivation = answeringLater(store::ActivationOutcome::stillActivating),
                         .awaitPayment = doingNothing(),
                         .takeAwaitedPayment = answering<bool>(),
                         .readString = answering<std::optional<QString>>(),
                         .openUrl = answering<bool>(),
                         .switchToProxiesPage = doingNothing(),
                         .showDialog = windowDialogs()};
}

// Nothing stored and nothing written.
template <> inline HomepageSettingsHooks quiet<HomepageSettingsHooks>() {
    // The empty optional means nothing was stored, which a reader can tell apart from a stored
    // false. The write task is already finished with false, and the value it was given is lost.
    return HomepageSettingsHooks{
        .readBool = [](const QString &) -> std::optional<bool> { return std::nullopt; },
        .writeBool = [](QString, bool) -> QCoro::Task<bool> { co_return false; },
        .showDialog = windowDialogs(),
    };
}

// No panel behind the notices, knowledge base, tickets and website; no chat
// set, no web view, no browser and no share facility; copies go nowhere.
template <> inline SupportServices quiet<SupportServices>() {
    // The reason this set's refusals carry, except for the website address; the store and wallet
    // sets refuse without a text. A test can therefore look for it where a page shows why a call
    // failed.
    const QString noPanel = QStringLiteral("no panel");
    // The result type is named in each answeringLater call here because deduction would take
    // PanelRefusal itself as R and give a task of the wrong type. Naming it converts the refusal
    // to the PanelResult the hook promises.
    return SupportServices{
        .fetchNotices = answeringLater<PanelResult<NoticeList>>(PanelRefusal{noPanel}),
        .clearDismissedNotices = []() -> QCoro::Task<> { co_return; },
        .markNoticeDismissed = [](const Notice &) {},
        .fetchCategories = answeringLater<PanelResult<QList<KnowledgeCategory>>>(PanelRefusal{noPanel}),
        .fetchArticle = answeringLater<PanelResult<KnowledgeArticle>>(PanelRefusal{noPanel}),
        .fetchTickets = answeringLater<PanelResult<QList<Ticket>>>(PanelRefusal{noPanel}),
        .fetchTicket = answeringLater<PanelResult<Ticket>>(PanelRefusal{noPanel}),
        .createTicket = [noPanel](QString, int, QString) -> QCoro::Task<PanelResult<>> {
            // noPanel is read from the closure, not from the coroutine's frame. That holds because
            // the task starts at once and has no suspension before this line, so the hook is still
            // alive; with a co_await ahead of it, the text would first have to be copied into a
            // local.
            co_return PanelRefusal{noPanel};
        },
        .replyTicket = [noPanel](qint64, QString) -> QCoro::Task<PanelResult<>> {
            co_return PanelRefusal{noPanel};
        },
        .closeTicket = answeringLater<PanelResult<>>(PanelRefusal{noPanel}),
        .showDialog = windowDialogs(),
        .userEmail = []() -> QCoro::Task<QString> { co_return QString(); },
        .locale = [] { return QString(); },
        .chatHost = [] { return QString(); },
        .chatWebsiteId = [] { return QString(); },
        .webViewAvailable = [] { return false; },
        .webViewError = [] { return QString(); },
        .websiteUrl = []() -> QCoro::Task<PanelResult<QString>> {
            // Carries UrlService's own failure text instead of noPanel, so a check on this refusal
            // compares with that constant.
            co_return PanelRefusal{UrlService::failedText};
        },
        .canOpenUrl = [](const QUrl &) { return false; },
        .openUrl = [](const QUrl &) { return false; },
        .browserRoute = [] { return BrowserRoute{}; },
        .copyText = [](const QString &) {},
        .shareText = [](const QString &, const QString &) { return QStringLiteral("no share facility"); },
        .serviceButtonPosition = [] { return QPointF(-1, -1); },
    };
}

// No core behind the connections and the geo download, no share facility;
// copies, messages, the loading flag and log lines go nowhere.
template <> inline TrafficServices quiet<TrafficServices>() {
    // The share hooks return this text directly, not through a task, and each holds its own copy
    // because the local ends with this function.
    const QString noShare = QStringLiteral("no share facility");
    return TrafficServices{
        .fetchConnections = []() -> QCoro::Task<std::optional<QList<TrackerInfo>>> {
            // No list at all, as opposed to an empty one: the optional lets the page tell an
            // unanswered request from a core without connections. The close hooks above no state
            // either, so the answer is the same after closing.
            co_return std::nullopt;
        },
        .closeConnection = [](const QString &) {},
        .closeConnections = [] {},
        .updateGeoData = [](UpdateGeoDataParams) -> QCoro::Task<QString> {
            // The geo download fails by its returned text, not by an exception, so the awaiting
            // code goes on to handle a result.
            co_return QStringLiteral("no core");
        },
        .homeDir = [] { return QString(); },
        .downloadDir = [] { return QString(); },
        .copyText = [](const QString &) {},
        .shareText = [noShare](const QString &, const QString &) { return noShare; },
        .shareFile = [noShare](const QString &, const QString &, const QString &) { return noShare; },
        .showMessage = [](const QString &) {},
        .showDialog = windowDialogs(),
        .setLoading = [](bool) {},
        .diagnosticLog = [](const QString &, const QString &, bool) {},
        .appLog = [](const QString &, const QString &) {},
    };
}

// A wallet whose panel calls are refused without a reason. Redeeming a gift card differs: its
// answer is an empty optional, not a refused PanelResult, so a page takes another path for it.
// userInfo gives a default-made json with no user fields, and refreshUserData completes with
// false, leaving that record as it was.
template <> inline WalletServices quiet<WalletServices>() {
    // PanelResult<> is the form without a value, used where only success or refusal matters, as
    // for cancelling an order. A hook left out of this list would still compile and take its
    // member default, so a new one is best named here explicitly.
    return WalletServices{.fetchPaymentMethods = answeringLater<PanelResult<QList<PaymentMethod>>>(),
                          .fetchOrders = answeringLater<PanelResult<OrderPage>>(),
                          .createDepositOrder = answeringLater<PanelResult<OrderRecord>>(),
                          .checkout = answeringLater<PanelResult<Checkout>>(),
                          .cancelOrder = answeringLater<PanelResult<>>(),
                          .transferCommission = answeringLater<PanelResult<QString>>(),
                          .withdrawCommission = answeringLater<PanelResult<QString>>(),
                          .fetchInviteCodes = answeringLater<PanelResult<InviteOverview>>(),
                          .fetchCommissionDetails = answeringLater<PanelResult<CommissionPage>>(),
                          .generateInviteCode = answeringLater<PanelResult<>>(),
                          .fetchUserCommConfig = answeringLater<PanelResult<CommissionConfig>>(),
                          .redeemGiftCard = answeringLater<std::optional<GiftCardAnswer>>(),
                          .userInfo = answering<json>(),
                          .refreshUserData = answeringLater<bool>(),
                          .openUrl = answering<bool>(),
                          .copyText = doingNothing(),
                          .showDialog = windowDialogs()};
}

} // namespace kerravo::test
