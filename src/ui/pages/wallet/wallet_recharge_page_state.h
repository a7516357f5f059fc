#pragma once

// The wallet page: the balance, a preset or typed amount, the panel's
// payment methods, the recharge (a deposit order, then its checkout and what
// the answer asks for), and the recharge records with the pending order's
// continue and cancel.

#include "models/json.h"
#include "ui/pages/wallet/wallet_rules.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kerravo {

class WalletRechargePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString currencySign READ currencySign NOTIFY currencySignChanged)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY balanceTextChanged)
    Q_PROPERTY(RowListModel *presets READ presetsModel CONSTANT)
    Q_PROPERTY(QString amountText READ amountText NOTIFY amountTextChanged)
    Q_PROPERTY(RowListModel *paymentMethods READ paymentMethodsModel CONSTANT)
    Q_PROPERTY(bool isLoadingMethods READ isLoadingMethods NOTIFY isLoadingMethodsChanged)
    Q_PROPERTY(QString methodsError READ methodsError NOTIFY methodsErrorChanged)
    Q_PROPERTY(RowListModel *records READ recordsModel CONSTANT)
    Q_PROPERTY(bool isLoadingRecords READ isLoadingRecords NOTIFY isLoadingRecordsChanged)
    Q_PROPERTY(QString recordsError READ recordsError NOTIFY recordsErrorChanged)
    Q_PROPERTY(QString recordsNote READ recordsNote NOTIFY recordsNoteChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    // The sign before a typed amount in the current language.
    QString currencySign() const;
    static inline const QList<int> presetYuan{10, 20, 50, 100, 200, 500};
    static constexpr int recordsPageSize = 50;

    explicit WalletRechargePageState(QObject *parent = nullptr);

    qint64 balance() const { return balance_; }
    QString balanceText() const;
    QVariantList presets() const;
    RowListModel *presetsModel() { return &presetsModel_; }
    std::optional<int> selectedPreset() const { return selectedPreset_; }
    QString amountText() const { return amount_; }
    QVariantList paymentMethods() const;
    RowListModel *paymentMethodsModel() { return &paymentMethodsModel_; }
    std::optional<qint64> selectedPaymentMethodId() const { return selectedMethod_; }
    bool isLoadingMethods() const { return methodsLoad_.loading; }
    // Why the methods could not be read, said where they would be listed
    // instead of "no payment methods"; empty while none.
    QString methodsError() const;
    // The record cards' rows, as the list model serves them.
    QVariantList records() const;
    RowListModel *recordsModel() { return &recordsModel_; }
    int recordCount() const { return int(recordsLoad_.value.records.size()); }
    bool isLoadingRecords() const { return recordsLoad_.loading; }
    QString recordsError() const { return recordsLoad_.error.value_or(QString()); }
    QString recordsNote() const;
    bool isProcessing() const { return processing_; }

    Q_INVOKABLE void selectPreset(int index);
    // A typed text: what the filter keeps; a non-empty one clears the preset.
    Q_INVOKABLE void editAmount(const QString &text);
    Q_INVOKABLE void selectMethod(qint64 id);
    Q_INVOKABLE void recharge();
    Q_INVOKABLE void reloadRecords();
    // A tap on a record card: a pending one opens its sheet.
    Q_INVOKABLE void openRecord(int index);

    QCoro::Task<> loadPaymentMethods();
    QCoro::Task<> loadRechargeRecords();
    QCoro::Task<> createRechargeOrder();
    QCoro::Task<> continuePayment(QString tradeNo);
    // Checks the order out with the method and follows the answer.
    QCoro::Task<> payOrder(QString tradeNo, qint64 method);
    QCoro::Task<> cancelRechargeOrder(QString tradeNo);
    QCoro::Task<> handlePaymentResult(Checkout checkout);
    QCoro::Task<> openRecordTask(int index);
    void loadBalance();

signals:
    void currencySignChanged();
    void balanceTextChanged();
    void amountTextChanged();
    void isLoadingMethodsChanged();
    void methodsErrorChanged();
    void isLoadingRecordsChanged();
    void recordsErrorChanged();
    void recordsNoteChanged();
    void isProcessingChanged();

protected:
    void onSetUp() override;

private:
    // The lists' models, then the properties.
    void publish();
    void showError(const QString &text);
    void log(const QString &line);
    QCoro::Task<> openPaymentUrl(QString url);
    QCoro::Task<> waitForPayment();
    QCoro::Task<> refreshBalanceAndRecords();
    QCoro::Task<> refreshStatus();
    QCoro::Task<> onPaymentSuccess();

    WalletServices services_;
    qint64 balance_ = 0;
    std::optional<int> selectedPreset_;
    QString amount_;
    PageLoad<QList<PaymentMethod>> methodsLoad_;
    std::optional<qint64> selectedMethod_;
    PageLoad<wallet::RechargeRecords> recordsLoad_;
    bool processing_ = false;
    RowListModel presetsModel_{{"label", "selected"}, {}, [this] { return presets(); }, this};
    RowListModel paymentMethodsModel_{
        {"name", "icon", "selected"}, QStringLiteral("id"), [this] { return paymentMethods(); }, this};
    RowListModel recordsModel_{
        {"tradeNo", "amount", "bonus", "credited", "status", "tone", "time", "pending"},
        QStringLiteral("tradeNo"),
        [this] { return records(); },
        this};
};

} // namespace kerravo
