/*
 * Builds the callbacks through which the store pages reach the panel, the preferences, navigation
 * and dialogs. onPanel moves the PanelParts into one shared const object; the callbacks that need
 * the panel hold a share and pass it on to coroutines, so it outlives their suspensions. Order
 * calls go through one template, while the activation check runs PlanActivation with hooks into
 * the notifier, the auth service and the importer, then reads the outcome from a report those
 * hooks fill. The dialog methods hand the showDialog hook to helper coroutines that turn a loose
 * QVariant answer into a typed one. The activation gate and the set of awaited payments belong to
 * the process, not to one StoreServices.
 */
#include "ui/pages/store/store_services.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "services/auth/auth_notifier.h"
#include "services/auth/auth_service.h"
#include "services/panel/order_service.h"
#include "services/panel/plan_activation.h"
#include "services/panel/plan_service.h"
#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"
#include "ui/pages/store/activation_gate.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/web_address.h"

#include <QSet>
#include <QUrl>

#include <memory>

namespace kerravo {

namespace {

// The application's one activation check at a time, shared by every opener.
ActivationGate &applicationGate() {
    // Allocated once and never deleted, so no destructor runs at exit while something may still
    // use the gate.
    static ActivationGate *gate = new ActivationGate;
    return *gate;
}

// `parts` is taken by value: the coroutine frame then owns a share across the co_await, even if
// the StoreServices that started the call is gone.
QCoro::Task<PanelResult<QList<PlanInfo>>> fetchPlansOf(std::shared_ptr<const PanelParts> parts, bool force) {
    PlanService *plans = parts->services.plans;
    // Without a plan service the refusal carries no text, unlike the one from orderCall.
    if (!plans)
        co_return PanelRefusal{};
    QCoro::Task<PanelResult<PlanList>> task = plans->fetchPlans(force);
    PanelResult<PlanList> list = co_await std::move(task);
    if (!list)
        co_return PanelRefusal{list.error()};
    // Plans that could not be read are only logged; the readable ones are still returned, so one
    // bad record does not empty the store.
    for (const QString &e : list->unreadable)
        debugLine(QStringLiteral("[PlanStore] ") + e);
    QList<PlanInfo> shown = std::move(list.value().plans);
    co_return shown;
}

// The orders paid outside the client that no page has seen paid yet, for
// the whole application.
QSet<QString> &awaitedPayments() {
    // Never deleted, like the gate above. It lives in memory only, so awaited orders are forgotten
    // when the application ends.
    static QSet<QString> *orders = new QSet<QString>;
    return *orders;
}

// One call of the sign-in's order service.
template <typename Result, auto method, typename... Args>
QCoro::Task<Result> orderCall(std::shared_ptr<const PanelParts> parts, Args... args) {
    // The arguments are held by value in the coroutine frame and stay valid while the service call
    // is suspended. Callers name Args explicitly instead of having them deduced: that is how the
    // std::nullopt given by checkout arrives as an empty std::optional<qint64>.
    OrderService *orders = parts->services.orders;
    if (!orders)
        co_return PanelRefusal{appMessages().serviceNotReady()};
    QCoro::Task<Result> task = (orders->*method)(args...);
    Result answer = co_await std::move(task);
    co_return answer;
}

// What one activation run saw through its hooks.
struct ActivationReport {
    // Stays `none` when the run ends without storing any records, which runActivation reports as
    // stillActivating.
    SubscriptionStatus status = SubscriptionStatus::none;
    // Three states: empty when no import finished, otherwise whether it succeeded.
    std::optional<bool> imported;
};

QCoro::Task<> storeRecords(AuthNotifier *notifier, std::shared_ptr<ActivationReport> report,
                           std::optional<json> user, std::optional<json> subscription,
                           SubscriptionStatus status) {
    // Noted before the records are handed over; a later call overwrites it, so the report keeps
    // the last status stored.
    report->status = status;
    notifier->storeActivatedRecords(std::move(user), std::move(subscription), status);
    co_return;
}

// Returns the error text, empty when the import threw nothing. Exceptions stop here and reach the
// activation run as text.
QCoro::Task<QString> importProfile(ProfileImporter *importer, QString url, std::chrono::seconds interval) {
    if (!importer)
        co_return appMessages().subscriptionDownloadFailed();
    QString error;
    try {
        QCoro::Task<> adding = importer->addProfileFromUrl(url, interval, true);
        co_await std::move(adding);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        // An exception without a message gets a general text, since an empty string would read as
        // success.
        if (error.isEmpty())
            error = appMessages().subscriptionDownloadFailed();
    }
    co_return error;
}

QCoro::Task<std::optional<QString>> subscribeUrl(AuthService *auth) {
    std::optional<QString> url = co_await auth->getSubscribeUrl();
    co_return url;
}

QCoro::Task<store::ActivationOutcome> runActivation(std::shared_ptr<const PanelParts> parts) {
    const PanelServices s = parts->services;
    AuthService *auth = parts->auth;
    // The notifier is tested for null before isLoggedIn is called on it. The importer is not
    // required here: importProfile answers a missing one with an error text.
    if (!s.notifier || !auth || !s.subscriptions || !s.userInfo || !s.notifier->isLoggedIn())
        co_return store::ActivationOutcome::stillActivating;
    AuthNotifier *notifier = s.notifier;
    ProfileImporter *importer = s.importer;
    // Shared because the hooks write to it and this coroutine reads it after the run; each closure
    // holds its own share.
    auto report = std::make_shared<ActivationReport>();
    PlanActivation::Hooks h;
    h.isLoggedIn = [notifier] { return notifier->isLoggedIn(); };
    h.importInProgress = [notifier] { return notifier->importInProgress(); };
    h.setImportInProgress = [notifier](bool importing) { notifier->setImportInProgress(importing); };
    h.statusOf = [notifier](const std::optional<json> &info) { return notifier->statusOf(info); };
    // The hooks are plain lambdas that call a coroutine function and pass their captures as
    // arguments. A lambda that was itself a coroutine would read its captures through the closure,
    // which may be destroyed before the coroutine resumes.
    h.getSubscribeUrl = [auth] { return subscribeUrl(auth); };
    h.clearSubscribeUrlCache = [auth] { auth->clearSubscribeUrlCache(); };
    h.resetBaseUrl = [auth] { auth->resetBaseUrl(); };
    h.storeState = [notifier, report](std::optional<json> user, std::optional<json> subscription,
                                      SubscriptionStatus status) {
        return storeRecords(notifier, report, std::move(user), std::move(subscription), status);
    };
    h.addProfileFromUrl = [importer](QString url, std::chrono::seconds interval) {
        return importProfile(importer, std::move(url), interval);
    };
    h.importCompleted = [notifier, report](bool success) {
        report->imported = success;
        notifier->announceImport(success);
    };
    PlanActivation activation({h, s.subscriptions, s.userInfo, nullptr});
    // The outcome is taken from the report, so the checks below must come after this await.
    co_await activation.verifyPlanActivation();
    // The status is judged before the import: a failed import with a status other than active
    // still gives stillActivating.
    if (report->status != SubscriptionStatus::active)
        co_return store::ActivationOutcome::stillActivating;
    // An empty optional does not equal false, so an active plan for which no import finished
    // counts as activated; only a reported failure gives importFailed.
    if (report->imported == false)
        co_return store::ActivationOutcome::importFailed;
    co_return store::ActivationOutcome::activated;
}

QCoro::Task<std::optional<QVariantMap>> confirmPurchaseThrough(DialogHook hook, QVariantMap summary) {
    QCoro::Task<QVariant> showing =
        showDialogThrough(std::move(hook), QStringLiteral("pages/store/PurchaseConfirmDialog.qml"), summary);
    const QVariant answer = co_await std::move(showing);
    // A purchase goes on only with a non-empty map. Any other answer, an empty map included,
    // becomes nullopt, so the caller has one case for "not confirmed".
    if (!answer.canConvert<QVariantMap>() || answer.toMap().isEmpty())
        co_return std::nullopt;
    co_return answer.toMap();
}

QCoro::Task<bool> askDialog(DialogHook hook, QString document, QVariantMap properties) {
    QCoro::Task<QVariant> showing = showDialogThrough(std::move(hook), document, properties);
    const QVariant answer = co_await std::move(showing);
    // The type is checked first because toBool also converts other types: the string "yes" would
    // turn into true. Anything but a real bool true counts as no.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

QCoro::Task<store::PaymentDialogEnd> paymentDialog(DialogHook hook, QString document,
                                                   QVariantMap properties) {
    QCoro::Task<QVariant> showing = showDialogThrough(std::move(hook), document, properties);
    const QVariant answer = co_await std::move(showing);
    // The raw answer goes to the store rules, which decide how the dialog ended, so both payment
    // dialogs are read alike.
    co_return store::paymentDialogEnd(answer);
}

QCoro::Task<> showDialogOf(DialogHook hook, QString document) {
    QCoro::Task<QVariant> showing = showDialogThrough(std::move(hook), document, {});
    co_await std::move(showing);
}

// The signed-in user's balance in cents; 0 while no user record is known.
qint64 balanceOf(const PanelParts &parts) {
    AuthNotifier *notifier = parts.services.notifier;
    // Callers cannot tell an unknown balance from an empty one; both are 0.
    if (!notifier || !notifier->state().userInfo)
        return 0;
    return store::centsField(*notifier->state().userInfo, "balance");
}

} // namespace

StoreServices StoreServices::onPanel(PanelParts panel) {
    // One const object serves all the callbacks below, so copying a StoreServices copies shares of
    // it and not the parts themselves.
    const auto parts = std::make_shared<const PanelParts>(std::move(panel));
    // Designated initializers must follow the order in which StoreServices declares its fields; a
    // new callback goes at the matching place.
    return StoreServices{
        .fetchPlans = [parts](bool force) { return fetchPlansOf(parts, force); },
        .clearPlanCache =
            [parts] {
                // Without a plan service there is nothing to clear, and the call does nothing.
                if (PlanService *plans = parts->services.plans)
                    plans->clearPlanCache();
            },
        .createOrder =
            [parts](int planId, QString period, QString coupon, bool useBalance) {
                return orderCall<PanelResult<OrderRecord>, &OrderService::createOrder, int, QString, QString,
                                 bool>(parts, planId, period, coupon, useBalance);
            },
        .fetchOrders =
            [parts](int pageSize) {
                return orderCall<PanelResult<OrderPage>, &OrderService::fetchOrders, int>(parts, pageSize);
            },
        .fetchPaymentMethods =
            [parts] {
                return orderCall<PanelResult<QList<PaymentMethod>>, &OrderService::fetchPaymentMethods>(
                    parts);
            },
        .cancelOrder =
            [parts](QString tradeNo) {
                return orderCall<PanelResult<>, &OrderService::cancelOrder, QString>(parts, tradeNo);
            },
        .checkCoupon =
            [parts](QString code) {
                return orderCall<PanelResult<Coupon>, &OrderService::checkCoupon, QString>(parts, code);
            },
        .checkout =
            [parts](QString tradeNo, int method) {
                // The balance was applied when the order was made; nothing more is sent.
                return orderCall<PanelResult<Checkout>, &OrderService::checkout, QString, int,
                                 std::optional<qint64>>(parts, tradeNo, method, std::nullopt);
            },
        .panelType = [] { return PanelConfigService::instance().getPanelType(); },
        .userBalance = [parts] { return balanceOf(*parts); },
        .verifyActivation =
            [parts] { return applicationGate().run([parts] { return runActivation(parts); }); },
        .awaitPayment =
            [](QString tradeNo) {
                // An empty trade number identifies no order and is not recorded. Adding a number
                // twice keeps one entry, and takeAwaitedPayment removes it: after two calls for
                // "A", the first take returns true and the next false.
                if (!tradeNo.isEmpty())
                    awaitedPayments().insert(tradeNo);
            },
        .takeAwaitedPayment = [](QString tradeNo) { return awaitedPayments().remove(tradeNo); },
        .readString = [](QString key) -> std::optional<QString> {
            PreferencesStore *store = Preferences::instance().store();
            // A store that is not there reads as nullopt, not as an error.
            return store ? store->getString(key) : std::nullopt;
        },
        .openUrl = openWebUrl,
        .switchToProxiesPage =
            [] {
                // The controller is preferred; without one the page label is set directly on the
                // current provider container, and with neither the call does nothing.
                if (AppController *controller = GlobalState::instance().appController())
                    controller->toPage(PageLabel::proxies);
                else if (ProviderContainer *p = ProviderContainer::current())
                    p->currentPageLabelProvider().setValue(PageLabel::proxies);
            },
        .showDialog = windowDialogs(),
    };
}

QCoro::Task<std::optional<QVariantMap>> StoreServices::confirmPurchase(QVariantMap summary) const {
    // This and the methods below are not coroutines: they copy showDialog into the helper's frame
    // and return its task, which therefore does not depend on this object staying alive.
    return confirmPurchaseThrough(showDialog, std::move(summary));
}

QCoro::Task<bool> StoreServices::unpaidReminder(QString message) const {
    // True only when the dialog answers with a bool true; the map's key names the dialog property
    // that receives the message.
    return askDialog(showDialog, QStringLiteral("pages/store/UnpaidOrderDialog.qml"),
                     {{QStringLiteral("message"), message}});
}

QCoro::Task<> StoreServices::showPaymentResult() const {
    // The dialog's answer is dropped; the task only tells when it has closed.
    return showDialogOf(showDialog, QStringLiteral("pages/store/PaymentResultDialog.qml"));
}

QCoro::Task<bool> StoreServices::confirmCancelOrder() const {
    // An order is cancelled on an explicit yes alone, since other answers give false.
    return askDialog(showDialog, QStringLiteral("pages/store/CancelOrderDialog.qml"), {});
}

QCoro::Task<> StoreServices::showPaymentSuccess() const {
    return showDialogOf(showDialog, QStringLiteral("pages/store/PaymentSuccessDialog.qml"));
}

QCoro::Task<store::PaymentDialogEnd> StoreServices::paymentTip() const {
    return paymentDialog(showDialog, QStringLiteral("pages/store/PaymentTipDialog.qml"), {});
}

QCoro::Task<store::PaymentDialogEnd> StoreServices::showQrCode(QString payload) const {
    // The payload is passed on unchanged; whether it is a picture or a text to encode is not
    // decided here.
    return paymentDialog(showDialog, QStringLiteral("widgets/QrPayDialog.qml"),
                         {{QStringLiteral("payload"), payload}});
}

} // namespace kerravo
