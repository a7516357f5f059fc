#pragma once

// The commission transfer dialog: the amount (All fills in what is
// available), its checks, the request, and the failure shown in the dialog,
// which stays open for another try. A sent transfer closes it with true.

#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class TransferDialogState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString currencySign READ currencySign NOTIFY currencySignChanged)
    Q_PROPERTY(qint64 available READ available WRITE setAvailable NOTIFY availableChanged)
    Q_PROPERTY(QString availableText READ availableText NOTIFY availableTextChanged)
    Q_PROPERTY(QString amountText READ amountText WRITE setAmountText NOTIFY amountTextChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)

public:
    // The sign before a typed amount in the current language.
    QString currencySign() const;
    explicit TransferDialogState(QObject *parent = nullptr);

    qint64 available() const { return available_; }
    void setAvailable(qint64 cents);
    QString availableText() const;
    QString amountText() const { return amount_; }
    void setAmountText(const QString &text);
    bool isSubmitting() const { return submitting_; }

    Q_INVOKABLE void fillAll();
    Q_INVOKABLE void submit();
    QCoro::Task<> submitTask();

signals:
    void currencySignChanged();
    // The transfer went through: the dialog closes with true.
    void done();
    void availableChanged();
    void availableTextChanged();
    void amountTextChanged();
    void isSubmittingChanged();

private:
    WalletServices services_;
    qint64 available_ = 0;
    QString amount_;
    bool submitting_ = false;
};

} // namespace kerravo
