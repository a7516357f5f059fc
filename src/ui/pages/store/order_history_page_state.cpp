/*
 * Reads one page of orders from the panel, keeps the recent ones and serves them as rows, with
 * footer texts worked out from the counts. Set-up, a refresh, the return from a payment and a
 * successful cancel all go through the same `load()`. A load that succeeds also looks for awaited
 * payments that have settled. The page can be gone after an await, so its coroutines test the
 * alive token before they touch members again.
 */
#include "ui/pages/store/order_history_page_state.h"

#include <algorithm>

#include "l10n/app_messages.h"
#include "models/json_values.h"

#include <stdexcept>

namespace kerravo {

using namespace store;

namespace {

// The panel's list read, or its failure raised with the text to show.
QCoro::Task<RecentOrders>
fetchRecentOrders(std::function<QCoro::Task<PanelResult<OrderPage>>(int)> fetchOrders, Clock *clock) {
    // The hook and the clock come in as parameters instead of the page, so this coroutine reads no
    // page member after it resumes.
    const PanelResult<OrderPage> result = co_await fetchOrders(OrderHistoryPageState::pageSize);
    if (!result)
        throw std::runtime_error(toStd(result.errorOr(appMessages().loadOrdersFailed())));
    // The clock gives milliseconds and the filter takes whole seconds: 1700000000999 becomes
    // 1700000000.
    const qint64 now = clock->nowMs() / 1000;
    RecentOrders recent;
    for (const OrderRecord &record : result->orders)
        if (isWithinLastHalfYear(record, now))
            recent.records << record;
    // Counted before the half-year filter: 12 orders listed with 9 recent ones give a total of 12
    // and 9 records. The footer texts depend on that difference.
    recent.total = int(result->orders.size());
    recent.skipped = result->skipped;
    co_return recent;
}

} // namespace

OrderHistoryPageState::OrderHistoryPageState(QObject *parent)
    : PageState(parent), services_(StorePageServices::current()) {}

OrderHistoryPageState::~OrderHistoryPageState() = default;

void OrderHistoryPageState::onSetUp() {
    publishChanges();
    load();
}

void OrderHistoryPageState::showSnack(const QString &kind, const QString &text) {
    postSnack(Snack::of(kind, text, 4000));
}

void OrderHistoryPageState::refresh() {
    load();
}

void OrderHistoryPageState::returned() {
    // The flag is cleared as it is read, so one payment causes one reload, and a return without a
    // payment causes none.
    if (std::exchange(paying_, false))
        load();
}

QCoro::Task<> OrderHistoryPageState::load() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("开始加载半年内的所有订单..."));
    std::function<QCoro::Task<RecentOrders>()> fetch = [fetchOrders = services_.fetchOrders,
                                                        clock = &services_.clockRef()] {
        return fetchRecentOrders(fetchOrders, clock);
    };
    std::function<void()> publishLoad = [this] {
        ordersModel_.refresh();
        publishChanges();
    };
    co_await runPageLoad(this, &load_, fetch, publishLoad);
    // The token is tested first, since `closed()` may be called only on a page that still exists.
    if (!stillAlive(alive) || closed())
        co_return;
    // A failed load ends here, so records left from an earlier load are not searched for settled
    // payments.
    if (load_.error) {
        showSnack(QStringLiteral("error"), *load_.error);
        co_return;
    }
    log(QStringLiteral("总订单数: %1, 半年内订单数: %2")
            .arg(load_.value.total)
            .arg(load_.value.records.size()));
    checkPaidOutside();
}

void OrderHistoryPageState::checkPaidOutside() {
    // An order paid in a browser or by a phone shows here first: the
    // account is read again and the plan's subscription imported, as after
    // a payment from the balance.
    bool seen = false;
    // Only settled orders are looked up, so a pending one stays awaited. The loop goes on after a
    // match to cover every settled order, yet the activation is verified once however many match.
    for (const OrderRecord &o : load_.value.records)
        if (orderSettled(o.status) && services_.takeAwaitedPayment(o.tradeNo))
            seen = true;
    if (seen)
        services_.verifyActivation();
}

QVariantList OrderHistoryPageState::orders() const {
    QVariantList out;
    for (const OrderRecord &o : load_.value.records) {
        const std::optional<int> status = o.status;
        // The amount adds the balance part to the remaining total: 300 and 700 give 1000. A
        // negative balance part counts as zero, so 300 and -50 stay 300.
        out << QVariantMap{
            {QStringLiteral("tradeNo"), o.tradeNo.isEmpty() ? appMessages().notAvailable() : o.tradeNo},
            {QStringLiteral("status"), textOf(orderStatusText(status))},
            {QStringLiteral("tone"), orderStatusTone(status)},
            {QStringLiteral("actionable"), orderActionable(status)},
            {QStringLiteral("planName"), orderPlanName(o)},
            {QStringLiteral("period"), periodDisplayName(o.period)},
            // What the order cost: the panels leave in "total_amount" only
            // what was left after the balance paid its part.
            {QStringLiteral("amount"), yuan(moneyText(o.totalAmount + std::max<qint64>(0, o.balanceAmount)))},
            {QStringLiteral("created"), appMessages().createdAtLine(formatOrderTime(o))}};
    }
    return out;
}

QString OrderHistoryPageState::footerText() const {
    if (load_.value.records.isEmpty())
        return QString();
    // With 9 records out of 12 the text names both numbers; with 12 out of 12 it speaks of all
    // orders.
    if (load_.value.records.size() < load_.value.total)
        return appMessages().showingRecentOrders(int(load_.value.records.size()), load_.value.total);
    return appMessages().showingAllOrders(int(load_.value.records.size()));
}

QString OrderHistoryPageState::footerHint() const {
    // The hints are independent and can appear together, one per line. Unreadable rows count
    // towards a full page: 998 orders and 2 skipped reach the page size of 1000, so both the
    // first-page hint and the unreadable hint show.
    QStringList lines;
    if (!load_.value.records.isEmpty() && load_.value.records.size() < load_.value.total)
        lines << appMessages().olderOrdersContact();
    // One page is asked for; a full page says that older ones were not.
    if (load_.value.total + load_.value.skipped >= pageSize)
        lines << appMessages().ordersFirstPageOnly(pageSize);
    if (load_.value.skipped > 0)
        lines << appMessages().ordersUnreadable(load_.value.skipped);
    return lines.join(QLatin1Char('\n'));
}

void OrderHistoryPageState::pay(int index) {
    // The index comes from the view, so both its range and the order's status are checked against
    // the records held now.
    if (index < 0 || index >= load_.value.records.size() ||
        !orderActionable(load_.value.records[index].status))
        return;
    // Set before the signal, whose handlers can run inside the emit, so that `returned()` already
    // knows a payment was opened.
    paying_ = true;
    emit openPayment(orderMap(load_.value.records[index]), orderPlanName(load_.value.records[index]));
}

void OrderHistoryPageState::cancel(int index) {
    if (index < 0 || index >= load_.value.records.size() ||
        !orderActionable(load_.value.records[index].status))
        return;
    // The trade number is copied here, so a reload while the confirmation is open can shift the
    // rows without changing which order is cancelled.
    cancelTask(load_.value.records[index].tradeNo);
}

QCoro::Task<> OrderHistoryPageState::cancelTask(QString tradeNo) {
    const AliveToken alive = aliveToken();
    const bool confirmed = co_await services_.confirmCancelOrder();
    // Nothing is sent to the panel if the page went away during the dialog or the user declined.
    if (!stillAlive(alive) || !confirmed)
        co_return;
    QCoro::Task<PanelResult<>> cancelling = services_.cancelOrder(tradeNo);
    const PanelResult<> result = co_await std::move(cancelling);
    if (!stillAlive(alive))
        co_return;
    if (result) {
        showSnack(QStringLiteral("primary"), appMessages().orderCancelled());
        // The row is not edited in place; its new status comes from reading the list again.
        load();
        co_return;
    }
    // The panel's own reason, not the button's label.
    showSnack(QStringLiteral("error"), result.errorOr(appMessages().cancelOrder()));
}

void OrderHistoryPageState::log(const QString &line) const {
    logThrough(services_.log, QStringLiteral("[ORDER_HISTORY] ") + line);
}

} // namespace kerravo
