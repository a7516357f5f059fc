/*
 * Loads the plans, keeps the chosen plan and price, and takes one purchase at a time from
 * confirmation to order. A change of choice ends in publish(), which refreshes the models and
 * properties of both looks. selectedPrice_ is a position in buildPriceOptions() of the chosen plan
 * and selectedPeriod_ the key of the same option, so the two are set together. subscribe() and
 * buyCardTask() both lead into buy(), where purchasing_ blocks a second purchase. After a wait, a
 * coroutine checks its alive token before touching the page.
 */
#include "ui/pages/store/plan_store_page_state.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "runtime/event_bus.h"

#include <algorithm>
#include <stdexcept>

namespace kerravo {

using namespace store;

namespace {

const QString tag = QStringLiteral("[PLAN_STORE]");

// The timeout log lines spell these limits out as 45 and 30 seconds and have to change with them.
constexpr Clock::Duration plansLimit{45'000};
constexpr Clock::Duration orderLimit{30'000};

// The panel's plans read within the time limit; a refusal (or no answer in
// time) is the failure, raised with the panel's reason when it gave one.
QCoro::Task<PanelResult<QList<PlanInfo>>>
limitedPlanList(std::function<QCoro::Task<PanelResult<QList<PlanInfo>>>(bool)> fetchPlans, Clock *clock,
                bool forceRefresh, LogHook logHook) {
    // The parameters are taken by value, so the coroutine frame keeps the fetch callable and the
    // log hook through the wait; clock is only a pointer and must outlive it.
    QCoro::Task<PanelResult<QList<PlanInfo>>> fetching = fetchPlans(forceRefresh);
    QCoro::Task<std::optional<PanelResult<QList<PlanInfo>>>> limited =
        withTimeLimit(std::move(fetching), *clock, plansLimit);
    std::optional<PanelResult<QList<PlanInfo>>> answer = co_await std::move(limited);
    if (!answer) {
        logThrough(logHook, tag + QStringLiteral(" 获取套餐超时（45秒）"));
        co_return PanelRefusal{};
    }
    PanelResult<QList<PlanInfo>> list = std::move(*answer);
    co_return list;
}

} // namespace

PlanStorePageState::PlanStorePageState(QObject *parent)
    : PageState(parent), services_(StorePageServices::current()) {}

PlanStorePageState::~PlanStorePageState() {
    // Done here and not left to the base destructor, where a virtual call to onDispose() would no
    // longer reach this class's override.
    dispose();
}

void PlanStorePageState::onSetUp() {
    const std::optional<QString> style = services_.readString(QStringLiteral("plan_store_ui_style"));
    uiStyle_ = style.value_or(QStringLiteral("modern"));
    log(QStringLiteral("UI样式: ") + uiStyle_);
    // The listener is in place before the first load starts, so a token refreshed during that load
    // also brings a forced reload.
    tokenRefreshed_ = services_.busRef().tokenRefreshedStream().listen([this] {
        if (closed())
            return;
        log(QStringLiteral("🔄 Token 已刷新，重新加载套餐列表..."));
        reload();
    });
    publish();
    loadPlans(false);
}

void PlanStorePageState::onDispose() {
    tokenRefreshed_ = Subscription();
}

void PlanStorePageState::showSnack(const QString &kind, const QString &text, int durationMs,
                                   const QString &action) {
    Snack s = Snack::of(kind, text, durationMs);
    // The button carries the retry label whatever the action is, and onSnackAction() answers only
    // to "retry"; a second kind of action needs changes in both places.
    if (!action.isEmpty()) {
        s.action = action;
        s.actionLabel = appMessages().retry();
    }
    postSnack(s);
}

// Refreshes the five list models, then the plain properties. What they show depends on several
// members at once, so a caller finishes its changes before calling.
void PlanStorePageState::publish() {
    chipsModel_.refresh();
    priceCardsModel_.refresh();
    privilegesModel_.refresh();
    sheetRowsModel_.refresh();
    cardsModel_.refresh();
    publishChanges();
}

void PlanStorePageState::onSnackAction(const QString &action) {
    if (action == u"retry")
        reload();
}

QCoro::Task<> PlanStorePageState::loadPlans(bool forceRefresh) {
    const AliveToken alive = aliveToken();
    std::function<QCoro::Task<QList<PlanInfo>>()> fetch = [fetchPlans = services_.fetchPlans,
                                                           clock = &services_.clockRef(), forceRefresh,
                                                           logHook = services_.log] {
        return panelLoad<QList<PlanInfo>>([fetchPlans, clock, forceRefresh, logHook] {
            return limitedPlanList(fetchPlans, clock, forceRefresh, logHook);
        });
    };
    // The end is published below, once a plan and its price are chosen.
    std::function<void()> publishLoad = [this] {
        if (load_.loading)
            publish();
    };
    co_await runPageLoad(this, &load_, fetch, publishLoad);
    // The token is tested first because closed() reads the page itself, which may be gone after
    // the wait.
    if (!stillAlive(alive) || closed())
        co_return;
    if (load_.error) {
        // After a failed load no old plans stay on show; the message offers a retry, which comes
        // back through onSnackAction() to reload().
        plans_.clear();
        publish();
        showSnack(QStringLiteral("error"), load_.errorOr(appMessages().planLoadFailed()), 3000,
                  QStringLiteral("retry"));
        co_return;
    }
    // Each successful load, one after a token refresh included, goes back to the first plan and
    // its preselected price, so an earlier choice is not kept.
    selectedPlan_ = 0;
    if (!plans_.isEmpty())
        autoSelectPrice();
    log(QStringLiteral("获取到 %1 个套餐").arg(plans_.size()));
    publish();
    emit planShown();
}

void PlanStorePageState::reload() {
    services_.clearPlanCache();
    loadPlans(true);
}

std::optional<PlanInfo> PlanStorePageState::shownPlan() const {
    if (plans_.isEmpty())
        return std::nullopt;
    // Clamping keeps a stored index that no longer fits the list from reading outside it. The plan
    // is returned as a copy.
    return plans_[std::clamp(selectedPlan_, 0, int(plans_.size()) - 1)];
}

QList<PriceOption> PlanStorePageState::shownOptions() const {
    const std::optional<PlanInfo> plan = shownPlan();
    return plan ? buildPriceOptions(*plan) : QList<PriceOption>();
}

void PlanStorePageState::autoSelectPrice() {
    if (selectedPlan_ < 0 || selectedPlan_ >= plans_.size())
        return;
    const QList<PriceOption> options = buildPriceOptions(plans_[selectedPlan_]);
    const int index = preselectedPriceIndex(options);
    // Without options both parts of the choice are cleared, so a price of another plan cannot stay
    // behind.
    if (index < 0) {
        selectedPrice_.reset();
        selectedPeriod_.reset();
        return;
    }
    // The index refers to the sorted options, not to the period table; the period is kept beside
    // it because the modern cards look their options up by key.
    selectedPrice_ = index;
    selectedPeriod_ = options[index].period;
}

void PlanStorePageState::setAgreedToTerms(bool agreed) {
    agreed_ = agreed;
    publish();
}

void PlanStorePageState::selectPlan(int index) {
    // Selecting the shown plan again changes nothing, so a price the user picked stays.
    if (index == selectedPlan_ || index < 0 || index >= plans_.size())
        return;
    selectedPlan_ = index;
    selectedPrice_.reset();
    autoSelectPrice();
    publish();
    emit planShown();
}

void PlanStorePageState::selectPlanModern(int index) {
    // Unlike in selectPlan(), the current index is accepted and resets the price to the
    // preselected one, and planShown is not emitted.
    if (index < 0 || index >= plans_.size())
        return;
    selectedPlan_ = index;
    selectedPrice_.reset();
    selectedPeriod_.reset();
    autoSelectPrice();
    publish();
}

void PlanStorePageState::selectPrice(int index) {
    const QList<PriceOption> options = shownOptions();
    // An index outside the options is stored without a period; effectiveOption() and renewalLine()
    // then treat it as no choice.
    selectedPrice_ = index;
    selectedPeriod_ =
        index >= 0 && index < options.size() ? std::optional<QString>(options[index].period) : std::nullopt;
    publish();
}

void PlanStorePageState::selectPriceByPeriod(const QString &period) {
    const QList<PriceOption> options = shownOptions();
    for (int i = 0; i < options.size(); ++i)
        if (options[i].period == period) {
            selectedPrice_ = i;
            selectedPeriod_ = period;
            publish();
            return;
        }
    log(QStringLiteral("未找到对应period的价格: ") + period);
}

void PlanStorePageState::subscribe() {
    const std::optional<PlanInfo> plan = shownPlan();
    if (!plan || purchasing_)
        return;
    // The same call with the same inputs gives subscribeText() its price, so the option bought is
    // the one the button names.
    const std::optional<PriceOption> option = effectiveOption(buildPriceOptions(*plan), selectedPrice_);
    if (!option)
        return;
    // The terms are tested here and not in canSubscribe(), so the button stays active and a press
    // can tell the user what is missing.
    if (!agreed_) {
        showSnack(QStringLiteral("warning"), appMessages().pleaseAgreeFirst(), 2000);
        return;
    }
    buy(*option);
}

void PlanStorePageState::tapPeriodChip(int index, const QString &period) {
    // The plan comes first, as selecting it preselects a price of its own; the tapped period then
    // replaces that. In the other order the tap would be lost.
    selectPlanModern(index);
    selectPriceByPeriod(period);
}

void PlanStorePageState::buyCard(int index) {
    buyCardTask(index);
}

QCoro::Task<> PlanStorePageState::buyCardTask(int index) {
    if (index < 0 || index >= plans_.size() || purchasing_)
        co_return;
    const bool wasSelected = index == selectedPlan_;
    const QList<PriceOption> options = modernOptions(plans_[index]);
    if (options.isEmpty())
        co_return;
    // The chosen period counts on the selected card, the first priced period on any other.
    // selectPlanModern() below preselects a price by its marks, so selectPriceByPeriod() has to
    // put this period back afterwards.
    QString period = options.first().period;
    if (wasSelected && selectedPeriod_)
        period = *selectedPeriod_;
    if (!wasSelected)
        selectPlanModern(index);
    selectPriceByPeriod(period);
    const QList<PriceOption> all = buildPriceOptions(plans_[index]);
    for (const PriceOption &o : all)
        if (o.period == period) {
            QCoro::Task<> buying = buy(o);
            co_await std::move(buying);
            co_return;
        }
}

QCoro::Task<> PlanStorePageState::buy(PriceOption option) {
    const AliveToken alive = aliveToken();
    if (purchasing_)
        co_return;
    if (plans_.isEmpty() || selectedPlan_ < 0 || selectedPlan_ >= plans_.size()) {
        showSnack(QStringLiteral("error"), appMessages().planLoading());
        co_return;
    }
    // A copy, because a reload during the dialogs can replace plans_ while the purchase goes on.
    const PlanInfo plan = plans_[selectedPlan_];
    // Stays set until the purchase ends. Each way out with the page still alive has to clear it
    // and publish, or the buy buttons of both looks would stay disabled.
    purchasing_ = true;
    publish();
    // Read once, before the dialog, and compared below with the option's full price: 1500 covers a
    // price of 1000, while 999 does not and is left out of the order.
    const qint64 balance = services_.userBalance();
    bool matched = true;
    const QString key = toPanelPeriodKey(option.period, &matched);
    // The confirmation starts with an empty coupon field: only a code typed
    // into this dialog is sent. A coupon the panel refuses brings the dialog
    // back with the code and the panel's reason.
    QVariantMap summary{{QStringLiteral("total"), yuan(planPriceText(option.price))}};
    std::optional<QVariantMap> answer;
    QString coupon;
    for (;;) {
        // One round per dialog. No answer ends the purchase below; an empty code or one the panel
        // accepts leaves the loop with the answer set, and a refused code goes round again with
        // the summary extended.
        answer.reset();
        QCoro::Task<std::optional<QVariantMap>> asking = services_.confirmPurchase(summary);
        answer = co_await std::move(asking);
        if (!stillAlive(alive))
            co_return;
        if (!answer)
            break;
        coupon = answer->value(QStringLiteral("coupon")).toString().trimmed();
        if (coupon.isEmpty())
            break;
        QCoro::Task<PanelResult<Coupon>> checking = services_.checkCoupon(coupon);
        const PanelResult<Coupon> checked = co_await std::move(checking);
        if (!stillAlive(alive))
            co_return;
        if (checked)
            break;
        summary[QStringLiteral("coupon")] = coupon;
        summary[QStringLiteral("couponError")] = checked.errorOr(appMessages().paymentCouponVerifyFailed());
    }
    if (!answer) {
        purchasing_ = false;
        publish();
        co_return;
    }
    // The balance goes into the order only when it pays the whole price; a
    // part of it is applied on the payment page.
    const bool useBalance = balance >= option.price;
    // An unknown period does not stop the purchase; its text goes to the panel unchanged.
    if (!matched)
        log(QStringLiteral("⚠️ 无法匹配周期: %1，直接使用原始值").arg(option.period));
    log(QStringLiteral("开始购买流程: planId=%1, period=%2, price=%3")
            .arg(plan.id)
            .arg(key)
            .arg(option.price));
    log(QStringLiteral("用户余额: %1分, 订单金额: %2分, 可用余额支付: %3")
            .arg(balance)
            .arg(option.price)
            .arg(useBalance ? QStringLiteral("true") : QStringLiteral("false")));
    // Covers only the request, while purchasing_ also spans the dialogs before and after it.
    creatingOrder_ = true;
    publish();
    QCoro::Task<PanelResult<OrderRecord>> creating =
        services_.createOrder(int(plan.id), key, coupon, useBalance);
    QCoro::Task<std::optional<PanelResult<OrderRecord>>> limited =
        withTimeLimit(std::move(creating), services_.clockRef(), orderLimit);
    std::optional<PanelResult<OrderRecord>> created = co_await std::move(limited);
    if (!stillAlive(alive))
        co_return;
    PanelResult<OrderRecord> result;
    if (created)
        result = std::move(*created);
    else {
        log(QStringLiteral("⚠️ 创建订单超时（30秒）"));
        // A missing answer becomes a refusal so that both share the path below. It says only that
        // no answer came within the limit, not that the panel made no order.
        result = PanelRefusal{appMessages().requestTimeout()};
    }
    creatingOrder_ = false;
    publish();
    if (result) {
        OrderRecord record = *result;
        log(QStringLiteral("✅ 订单创建成功: ") + record.tradeNo);
        // The status may be missing, and a missing one does not equal 3, so such an order goes on
        // to the payment page.
        if (record.status == 3) {
            log(QStringLiteral("🎉 订单已通过余额支付完成"));
            // The page may be destroyed while this dialog is open, so the navigation below waits
            // for its end and then for the token check.
            co_await services_.showPaymentResult();
            if (!stillAlive(alive))
                co_return;
            services_.switchToProxiesPage();
            emit returnToFirst();
        } else {
            // The payment page carries the code into an order it makes again.
            if (!coupon.isEmpty())
                record.couponCode = coupon;
            emit openPayment(orderMap(record), plan.name);
        }
    } else {
        const QString error = result.errorOr(appMessages().createOrderFailed());
        // This refusal gets a dialog with a way to the order history; another error is shown as a
        // plain message without a retry.
        if (isUnpaidOrderRefusal(error)) {
            QCoro::Task<bool> asking = services_.unpaidReminder(error);
            const bool view = co_await std::move(asking);
            if (!stillAlive(alive))
                co_return;
            if (view)
                emit openOrderHistory();
        } else {
            showSnack(QStringLiteral("error"), error);
        }
    }
    purchasing_ = false;
    publish();
}

// ---- What the looks show ---------------------------------------------------

QVariantList PlanStorePageState::chips() const {
    QVariantList out;
    // The chip row takes the first two plans at most, while sheetRows() lists them all. Both pass
    // the position in plans_ as the index, which is what the select methods expect.
    const int count = plans_.size() > 2 ? 2 : int(plans_.size());
    for (int i = 0; i < count; ++i)
        out << QVariantMap{{QStringLiteral("index"), i},
                           {QStringLiteral("label"), shortPlanLabel(plans_[i].name)},
                           {QStringLiteral("premium"), isPremiumChip(plans_[i].name)},
                           {QStringLiteral("selected"), i == selectedPlan_}};
    return out;
}

QVariantList PlanStorePageState::sheetRows() const {
    QVariantList out;
    for (int i = 0; i < plans_.size(); ++i)
        out << QVariantMap{{QStringLiteral("index"), i},
                           {QStringLiteral("name"), plans_[i].name},
                           {QStringLiteral("line"),
                            appMessages().planSheetLine(plans_[i].transferEnable, plans_[i].deviceLimit)},
                           {QStringLiteral("selected"), i == selectedPlan_}};
    return out;
}

QString PlanStorePageState::planTitle() const {
    const std::optional<PlanInfo> plan = shownPlan();
    return plan ? appMessages().planNameWithSuffix(plan->name) : QString();
}

bool PlanStorePageState::proPlan() const {
    const std::optional<PlanInfo> plan = shownPlan();
    // Only "PRO" counts here, while isPremiumChip() also accepts "PRIME".
    return plan && plan->name.contains(QLatin1String("PRO"));
}

QVariantList PlanStorePageState::priceCards() const {
    QVariantList out;
    const QList<PriceOption> options = shownOptions();
    for (int i = 0; i < options.size(); ++i) {
        const PriceOption &o = options[i];
        const QString discount = optionDiscountText(o);
        // The per-month text where the language writes it as "/月", else the
        // saving against the monthly price.
        const QString line = discount.contains(QStringLiteral("/月")) ? discount : optionSavingText(o);
        // The recommended mark is shown only while no price is selected. As autoSelectPrice()
        // selects one whenever the plan has options, the new-user badge is usually the one seen.
        const bool recommended = o.recommended && !selectedPrice_;
        out << QVariantMap{{QStringLiteral("label"), optionLabel(o)},
                           {QStringLiteral("price"), yuan(planPriceText(o.price))},
                           {QStringLiteral("line"), line},
                           {QStringLiteral("newUser"), o.isNewUser},
                           {QStringLiteral("recommended"), recommended},
                           {QStringLiteral("badge"), o.isNewUser   ? appMessages().newUserExclusivePrice()
                                                     : recommended ? appMessages().recommend()
                                                                   : QString()},
                           {QStringLiteral("selected"), selectedPrice_ == i}};
    }
    return out;
}

QString PlanStorePageState::renewalLine() const {
    const std::optional<PlanInfo> plan = shownPlan();
    if (!plan)
        return QString();
    const QList<PriceOption> options = buildPriceOptions(*plan);
    // There is no fallback to the recommended option as in subscribeText(): without a valid choice
    // renewalText() quotes the yearly price.
    std::optional<PriceOption> chosen;
    if (selectedPrice_ && *selectedPrice_ >= 0 && *selectedPrice_ < options.size())
        chosen = options[*selectedPrice_];
    return renewalText(*plan, chosen);
}

QVariantList PlanStorePageState::privileges() const {
    QVariantList out;
    const std::optional<PlanInfo> plan = shownPlan();
    if (!plan)
        return out;
    for (const Privilege &p : privilegesOf(*plan))
        out << QVariantMap{{QStringLiteral("icon"), p.icon},
                           {QStringLiteral("title"), p.title},
                           {QStringLiteral("subtitle"), p.subtitle},
                           {QStringLiteral("tone"), p.tone}};
    return out;
}

QString PlanStorePageState::subscribeText() const {
    const std::optional<PriceOption> option = effectiveOption(shownOptions(), selectedPrice_);
    // The price reads 0 while there is nothing to sell, such as before the first load ends.
    return appMessages().openForPrice(yuan(planPriceText(option ? option->price : 0)));
}

bool PlanStorePageState::canSubscribe() const {
    return !purchasing_ && !shownOptions().isEmpty();
}

QVariantList PlanStorePageState::cards() const {
    QVariantList out;
    for (int i = 0; i < plans_.size(); ++i) {
        const PlanInfo &plan = plans_[i];
        const bool selected = i == selectedPlan_;
        const QList<PriceOption> options = modernOptions(plan);
        // selectedPeriod_ belongs to the selected plan only, so another card shows its first
        // priced period, the same one buyCardTask() takes for it.
        std::optional<PriceOption> shown;
        if (selected && selectedPeriod_)
            for (const PriceOption &o : options)
                if (o.period == *selectedPeriod_)
                    shown = o;
        if (!shown && !options.isEmpty())
            shown = options.first();
        QVariantList chips;
        for (const PriceOption &o : options) {
            QString label;
            for (const PeriodSpec &spec : periodSpecs())
                if (o.period == QLatin1String(spec.key))
                    label = textOf(spec.modern);
            chips << QVariantMap{{QStringLiteral("key"), o.period},
                                 {QStringLiteral("label"), label},
                                 {QStringLiteral("highlighted"), selected && selectedPeriod_ == o.period}};
        }
        QVariantList features;
        for (const PlanFeature &f : featureRows(plan))
            features << QVariantMap{{QStringLiteral("text"), f.feature},
                                    {QStringLiteral("support"), f.support}};
        const qint64 saving = threeYearSavings(plan);
        out << QVariantMap{
            {QStringLiteral("name"), plan.name.isEmpty() ? appMessages().unknownPlanName() : plan.name},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("price"), yuan(planPriceText(shown ? shown->price : 0))},
            {QStringLiteral("suffix"), modernSuffix(shown ? shown->months : 1)},
            {QStringLiteral("chips"), chips},
            {QStringLiteral("features"), features},
            {QStringLiteral("saving"),
             saving > 0 ? appMessages().saveAmount(planPriceText(saving)) : QString()},
            {QStringLiteral("buyable"), !options.isEmpty() && !purchasing_}};
    }
    return out;
}

void PlanStorePageState::log(const QString &line) const {
    // limitedPlanList() is a free function and cannot call this, so it adds the tag to its line
    // itself.
    logThrough(services_.log, tag + QLatin1Char(' ') + line);
}

} // namespace kerravo
