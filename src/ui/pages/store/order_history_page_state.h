#pragma once

// The order history: the panel's orders of the last 180 days as cards, pay
// or cancel a pending one, reload after a payment or a cancel.

#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/payment_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/page_state.h"

#include <QVariantList>

namespace kerravo {

class OrderHistoryPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QVariantList orders READ orders NOTIFY ordersChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerTextChanged)
    Q_PROPERTY(QString footerHint READ footerHint NOTIFY footerHintChanged)

public:
    static constexpr int pageSize = 1000;

    explicit OrderHistoryPageState(QObject *parent = nullptr);
    ~OrderHistoryPageState() override;

    bool loading() const { return loading_; }
    QVariantList orders() const;
    bool empty() const { return orders_.isEmpty(); }
    QString footerText() const;
    QString footerHint() const;
    const QList<json> &orderRecords() const { return orders_; }
    int totalCount() const { return total_; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void pay(int index);
    Q_INVOKABLE void cancel(int index);
    // The page is on screen again (after the payment page it opened).
    Q_INVOKABLE void returned();

    QCoro::Task<> load();
    QCoro::Task<> cancelTask(QString tradeNo);

signals:
    void loadingChanged();
    void ordersChanged();
    void emptyChanged();
    void footerTextChanged();
    void footerHintChanged();

    void snack(const QString &kind, const QString &text, int durationMs);
    void openPayment(const QVariantMap &order, const QString &planName);

protected:
    void onSetUp() override;

private:
    void log(const QString &line) const;
    void showSnack(const QString &kind, const QString &text);

    StoreServices services_;
    QList<json> orders_;
    bool loading_ = true;
    int total_ = 0;
    int skipped_ = 0;
    bool paying_ = false;
};

} // namespace kerravo
