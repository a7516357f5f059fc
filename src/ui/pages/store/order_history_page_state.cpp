#include "ui/pages/store/order_history_page_state.h"

#include "l10n/message_lookup.h"
#include "models/json_values.h"

namespace kerravo {

using namespace store;

namespace {

QString msg(const char *key, const QVariantList &args = {}) {
    return MessageLookup().message(QString::fromLatin1(key), args);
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
    if (!closed())
        emit snack(kind, text, 4000);
}

void OrderHistoryPageState::refresh() {
    load();
}

void OrderHistoryPageState::returned() {
    if (std::exchange(paying_, false))
        load();
}

QCoro::Task<> OrderHistoryPageState::load() {
    const AliveToken alive = aliveToken();
    loading_ = true;
    publishChanges();
    log(QStringLiteral("开始加载半年内的所有订单..."));
    json result = json{{"success", false}, {"error", toStd(msg("loadOrdersFailed"))}};
    if (services_.fetchOrders) {
        QCoro::Task<json> fetching = services_.fetchOrders(pageSize);
        result = co_await std::move(fetching);
    }
    if (!stillAlive(alive))
        co_return;
    if (result.value("success", false)) {
        const json *data = member(result, "data");
        const json *list = data ? member(*data, "data") : nullptr;
        const OrderList read = readOrders(list ? *list : json::array());
        const qint64 now = services_.clockRef().nowMs() / 1000;
        orders_.clear();
        for (const json &o : read.orders)
            if (isWithinLastHalfYear(o, now))
                orders_ << o;
        total_ = int(read.orders.size());
        skipped_ = read.skipped;
        log(QStringLiteral("总订单数: %1, 半年内订单数: %2").arg(total_).arg(orders_.size()));
    } else {
        const json *error = member(result, "error");
        showSnack(QStringLiteral("error"), error ? jsonText(*error) : msg("loadOrdersFailed"));
    }
    loading_ = false;
    publishChanges();
}

QVariantList OrderHistoryPageState::orders() const {
    QVariantList out;
    for (const json &o : orders_) {
        const std::optional<int> status = orderStatus(o);
        const json *trade = member(o, "trade_no");
        const json *period = member(o, "period");
        out << QVariantMap{
            {QStringLiteral("tradeNo"), trade ? jsonText(*trade) : QStringLiteral("N/A")},
            {QStringLiteral("status"), msg(orderStatusKey(status).toLatin1().constData())},
            {QStringLiteral("tone"), orderStatusTone(status)},
            {QStringLiteral("actionable"), orderActionable(status)},
            {QStringLiteral("planName"), orderPlanName(o)},
            {QStringLiteral("period"), periodDisplayName(period ? jsonText(*period) : QString())},
            {QStringLiteral("amount"), yuan(moneyText(centsField(o, "total_amount")))},
            {QStringLiteral("created"), msg("createdAtLine", {formatOrderTime(o)})}};
    }
    return out;
}

QString OrderHistoryPageState::footerText() const {
    if (orders_.isEmpty())
        return QString();
    if (orders_.size() < total_)
        return msg("showingRecentOrders", {int(orders_.size()), total_});
    return msg("showingAllOrders", {int(orders_.size())});
}

QString OrderHistoryPageState::footerHint() const {
    QStringList lines;
    if (!orders_.isEmpty() && orders_.size() < total_)
        lines << msg("olderOrdersContact");
    // One page is asked for; a full page says that older ones were not.
    if (total_ + skipped_ >= pageSize)
        lines << msg("ordersFirstPageOnly", {pageSize});
    if (skipped_ > 0)
        lines << msg("ordersUnreadable", {skipped_});
    return lines.join(QLatin1Char('\n'));
}

void OrderHistoryPageState::pay(int index) {
    if (index < 0 || index >= orders_.size() || !orderActionable(orderStatus(orders_[index])))
        return;
    paying_ = true;
    emit openPayment(toVariantMap(orders_[index]), orderPlanName(orders_[index]));
}

void OrderHistoryPageState::cancel(int index) {
    if (index < 0 || index >= orders_.size() || !orderActionable(orderStatus(orders_[index])))
        return;
    const json *trade = member(orders_[index], "trade_no");
    cancelTask(trade ? jsonText(*trade) : QString());
}

QCoro::Task<> OrderHistoryPageState::cancelTask(QString tradeNo) {
    const AliveToken alive = aliveToken();
    bool confirmed = false;
    if (services_.confirmCancelOrder)
        confirmed = co_await services_.confirmCancelOrder();
    if (!stillAlive(alive) || !confirmed)
        co_return;
    json result = json{{"success", false}, {"error", toStd(msg("cancelOrder"))}};
    if (services_.cancelOrder) {
        QCoro::Task<json> cancelling = services_.cancelOrder(tradeNo);
        result = co_await std::move(cancelling);
    }
    if (!stillAlive(alive))
        co_return;
    if (result.value("success", false)) {
        showSnack(QStringLiteral("primary"), msg("orderCancelled"));
        load();
        co_return;
    }
    // The panel's own reason, not the button's label.
    const json *error = member(result, "error");
    const QString text = error ? jsonText(*error) : QString();
    showSnack(QStringLiteral("error"), text.isEmpty() ? msg("cancelOrder") : text);
}

void OrderHistoryPageState::log(const QString &line) const {
    logThrough(services_.log, QStringLiteral("[ORDER_HISTORY] ") + line);
}

} // namespace kerravo
