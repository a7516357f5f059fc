#pragma once

// The order history: the panel's orders of the last 180 days as cards, pay
// or cancel a pending one, reload after a payment or a cancel.

#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/payment_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>

namespace kerravo {

// The panel's order list as the page shows it: the orders of the last half
// year, the count the panel listed and the rows it could not read.
struct RecentOrders {
    QList<OrderRecord> records;
    int total = 0;
    int skipped = 0;
};

class OrderHistoryPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(RowListModel *orders READ ordersModel CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerTextChanged)
    Q_PROPERTY(QString footerHint READ footerHint NOTIFY footerHintChanged)

public:
    static constexpr int pageSize = 1000;

    explicit OrderHistoryPageState(QObject *parent = nullptr);
    ~OrderHistoryPageState() override;

    bool loading() const { return load_.loading; }
    // The cards' rows, as the list model serves them.
    QVariantList orders() const;
    RowListModel *ordersModel() { return &ordersModel_; }
    // No orders to list, as the panel said: a list that failed is not empty
    // but failed, and says so (errorText).
    bool empty() const { return !load_.error && load_.value.records.isEmpty(); }
    // Why the list could not be read, shown in its place while no orders of
    // an earlier load stay; empty otherwise.
    QString errorText() const {
        return load_.value.records.isEmpty() ? load_.error.value_or(QString()) : QString();
    }
    QString footerText() const;
    QString footerHint() const;
    const QList<OrderRecord> &orderRecords() const { return load_.value.records; }
    int totalCount() const { return load_.value.total; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void pay(int index);
    Q_INVOKABLE void cancel(int index);
    // The page is on screen again (after the payment page it opened).
    Q_INVOKABLE void returned();

    QCoro::Task<> load();
    void checkPaidOutside();
    QCoro::Task<> cancelTask(QString tradeNo);

signals:
    void loadingChanged();
    void emptyChanged();
    void errorTextChanged();
    void footerTextChanged();
    void footerHintChanged();

    void openPayment(const QVariantMap &order, const QString &planName);

protected:
    void onSetUp() override;

private:
    void log(const QString &line) const;
    void showSnack(const QString &kind, const QString &text);

    StoreServices services_;
    PageLoad<RecentOrders> load_;
    RowListModel ordersModel_{
        {"tradeNo", "status", "tone", "actionable", "planName", "period", "amount", "created"},
        QStringLiteral("tradeNo"),
        [this] { return orders(); },
        this};
    bool paying_ = false;
};

} // namespace kerravo
