#pragma once

// The payment page of one unpaid order: the amounts as the panel's order
// record states them, the payment methods with their fees, a coupon and the
// balance chosen on the page (priced from the panel's coupon record, and the
// order made again with them once, when the user pays), and the checkout
// with its answer (settled, payment address, QR code) and the panel's word
// that the order was paid.

#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/payment_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>

namespace kerravo {

class PaymentPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariantMap order READ order WRITE setOrder NOTIFY orderChanged)
    Q_PROPERTY(QString planName READ planName WRITE setPlanName NOTIFY planNameChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool processing READ processing NOTIFY processingChanged)
    Q_PROPERTY(bool updatingOrder READ updatingOrder NOTIFY updatingOrderChanged)
    Q_PROPERTY(bool verifyingCoupon READ verifyingCoupon NOTIFY verifyingCouponChanged)
    Q_PROPERTY(QString tradeNo READ tradeNo NOTIFY tradeNoChanged)
    Q_PROPERTY(QString periodName READ periodName NOTIFY periodNameChanged)
    Q_PROPERTY(QString orderAmountText READ orderAmountText NOTIFY orderAmountTextChanged)
    Q_PROPERTY(QString discountText READ discountText NOTIFY discountTextChanged)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY balanceTextChanged)
    Q_PROPERTY(QString feeText READ feeText NOTIFY feeTextChanged)
    Q_PROPERTY(QString payableText READ payableText NOTIFY payableTextChanged)
    Q_PROPERTY(RowListModel *methods READ methodsModel CONSTANT)
    Q_PROPERTY(QString methodsError READ methodsError NOTIFY methodsErrorChanged)
    Q_PROPERTY(bool fullyCovered READ fullyCovered NOTIFY fullyCoveredChanged)
    Q_PROPERTY(bool showCoupon READ showCoupon NOTIFY showCouponChanged)
    Q_PROPERTY(QString couponCode READ couponCode WRITE setCouponCode NOTIFY couponCodeChanged)
    Q_PROPERTY(QString couponNotice READ couponNotice NOTIFY couponNoticeChanged)
    Q_PROPERTY(bool showBalance READ showBalance NOTIFY showBalanceChanged)
    Q_PROPERTY(bool useBalance READ useBalance NOTIFY useBalanceChanged)
    Q_PROPERTY(QString availableBalanceText READ availableBalanceText NOTIFY availableBalanceTextChanged)
    // Under the balance switch while it is on: what the balance pays.
    Q_PROPERTY(QString deductionText READ deductionText NOTIFY deductionTextChanged)
    Q_PROPERTY(QString payText READ payText NOTIFY payTextChanged)
    Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY payEnabledChanged)

public:
    explicit PaymentPageState(QObject *parent = nullptr);
    ~PaymentPageState() override;

    QVariantMap order() const { return orderMap(record_); }
    void setOrder(const QVariantMap &order);
    const OrderRecord &orderRecord() const { return record_; }
    QString planName() const { return planName_; }
    void setPlanName(const QString &name);
    bool loading() const { return load_.loading; }
    // Why the payment methods could not be read, said in their card
    // instead of an empty one; empty while none.
    QString methodsError() const { return load_.error.value_or(QString()); }
    bool processing() const { return processing_; }
    bool updatingOrder() const { return updating_; }
    bool verifyingCoupon() const { return verifyingCoupon_; }
    QString tradeNo() const;
    QString periodName() const;
    QString orderAmountText() const;
    QString discountText() const;
    QString balanceText() const;
    QString feeText() const;
    QString payableText() const;
    // The method tiles' rows, as the list model serves them.
    QVariantList methods() const;
    RowListModel *methodsModel() { return &methodsModel_; }
    bool fullyCovered() const { return amounts().payable == 0; }
    // Not on XBoard panels, nor before the dialect is known.
    bool showCoupon() const;
    QString couponCode() const { return couponCode_; }
    void setCouponCode(const QString &code);
    QString couponNotice() const;
    bool showBalance() const;
    // The balance deduction chosen on the page (the order's own to begin with).
    bool useBalance() const { return chosenBalance_; }
    QString availableBalanceText() const;
    QString deductionText() const;
    QString payText() const;
    bool payEnabled() const;

    store::PaymentAmounts amounts() const;
    int selectedMethodId() const { return selectedMethod_.value_or(-1); }

    Q_INVOKABLE void selectMethod(int index);
    Q_INVOKABLE void applyCoupon();
    Q_INVOKABLE void setUseBalance(bool on);
    Q_INVOKABLE void pay();

    QCoro::Task<> loadMethods();
    QCoro::Task<> nameOrderCoupon();
    QCoro::Task<> applyCouponTask();
    // The order made again with the chosen coupon and balance (the old one
    // cancelled first); true when the new one was made.
    QCoro::Task<bool> remake();
    QCoro::Task<> payTask();
    QCoro::Task<> handleAnswer(Checkout checkout);

signals:
    void orderChanged();
    void planNameChanged();
    void loadingChanged();
    void methodsErrorChanged();
    void processingChanged();
    void updatingOrderChanged();
    void verifyingCouponChanged();
    void tradeNoChanged();
    void periodNameChanged();
    void orderAmountTextChanged();
    void discountTextChanged();
    void balanceTextChanged();
    void feeTextChanged();
    void payableTextChanged();
    void fullyCoveredChanged();
    void showCouponChanged();
    void couponCodeChanged();
    void couponNoticeChanged();
    void showBalanceChanged();
    void useBalanceChanged();
    void availableBalanceTextChanged();
    void deductionTextChanged();
    void payTextChanged();
    void payEnabledChanged();

    // Closes the page without a payment.
    void closePage();
    // The order history in this page's place.
    void showOrderHistory();
    // Paid: the activation runs, the dashboard is shown; back to the first page.
    void settled();

protected:
    void onSetUp() override;

private:
    // The methods' model, then the properties.
    void publish();
    void log(const QString &line) const;
    void showSnack(const QString &kind, const QString &text);
    const PaymentMethod *selectedMethodRecord() const;
    qint64 liveBalance() const;
    QCoro::Task<> finishPaid();
    // An order handed to a browser or a phone: remembered until a page sees
    // it paid; the activation check once the user says it is.
    void awaitOutsidePayment();
    void checkOutsidePayment();
    bool termsChangeable() const;
    bool termsChanged() const;
    store::PaymentAmounts amountsWithout() const;
    void adoptOrder(OrderRecord order, const QString &coupon);

    StoreServices services_;
    OrderRecord record_;
    QString planName_;
    PageLoad<QList<PaymentMethod>> load_;
    QList<PaymentMethod> &methods_ = load_.value;
    std::optional<int> selectedMethod_;
    bool processing_ = false;
    bool updating_ = false;
    bool verifyingCoupon_ = false;
    QString couponCode_;
    // The coupon code the current order was made with (empty: none or not
    // known), and whether it still stands on the panel.
    QString orderCoupon_;
    bool orderLive_ = true;
    // The terms chosen on the page: applied to a new order when paying.
    QString chosenCoupon_;
    QString chosenCouponName_;
    std::optional<Coupon> chosenCouponRecord_;
    bool chosenBalance_ = false;
    RowListModel methodsModel_{
        {"label", "icon", "tone", "selected", "insufficient", "balanceLine", "feeLine", "shortfallLine"},
        QStringLiteral("id"),
        [this] { return methods(); },
        this};
};

} // namespace kerravo
