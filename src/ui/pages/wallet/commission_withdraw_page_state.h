#pragma once

// The withdrawal page: the available commission, the amount (All fills it
// in), the methods the panel offers (or the built-in three), the payment
// account, the checks and the request. A sent request closes the page with
// true, so the invite page reloads its figures.

#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class CommissionWithdrawPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString currencySign READ currencySign NOTIFY currencySignChanged)
    Q_PROPERTY(
        qint64 availableAmount READ availableAmount WRITE setAvailableAmount NOTIFY availableAmountChanged)
    Q_PROPERTY(QString availableText READ availableText NOTIFY availableTextChanged)
    Q_PROPERTY(QString amountText READ amountText NOTIFY amountTextChanged)
    Q_PROPERTY(QString accountText READ accountText WRITE setAccountText NOTIFY accountTextChanged)
    Q_PROPERTY(QString selectedMethodId READ selectedMethodId NOTIFY selectedMethodIdChanged)
    Q_PROPERTY(RowListModel *methods READ methodsModel CONSTANT)
    Q_PROPERTY(bool isLoadingMethods READ isLoadingMethods NOTIFY isLoadingMethodsChanged)
    Q_PROPERTY(QString accountHint READ accountHint NOTIFY accountHintChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    // The tips, with the panel's withdrawal limit when it states one.
    Q_PROPERTY(QString tipsText READ tipsText NOTIFY tipsTextChanged)

public:
    // The sign before a typed amount in the current language.
    QString currencySign() const;
    explicit CommissionWithdrawPageState(QObject *parent = nullptr);

    qint64 availableAmount() const { return available_; }
    void setAvailableAmount(qint64 cents);
    QString availableText() const;
    QString amountText() const { return amount_; }
    QString accountText() const { return account_; }
    void setAccountText(const QString &text);
    QString selectedMethodId() const { return selected_; }
    QStringList methodIds() const { return methods_; }
    // The method tiles' rows, as the list model serves them.
    QVariantList methods() const;
    RowListModel *methodsModel() { return &methodsModel_; }
    bool isLoadingMethods() const { return configLoad_.loading; }
    QString accountHint() const;
    bool isSubmitting() const { return submitting_; }
    QString tipsText() const;
    std::optional<qint64> panelMinimum() const { return panelMinimum_; }

    Q_INVOKABLE void editAmount(const QString &text);
    Q_INVOKABLE void fillAll();
    Q_INVOKABLE void selectMethod(const QString &id);
    Q_INVOKABLE void submit();

    QCoro::Task<> loadWithdrawMethods();
    QCoro::Task<> submitWithdrawal();
    // The checks; shows the first failure and answers false.
    bool validateInput();

signals:
    void currencySignChanged();
    // The request was sent: the page closes with true.
    void finished(bool result);
    void availableAmountChanged();
    void availableTextChanged();
    void amountTextChanged();
    void accountTextChanged();
    void selectedMethodIdChanged();
    void isLoadingMethodsChanged();
    void accountHintChanged();
    void isSubmittingChanged();
    void tipsTextChanged();

protected:
    void onSetUp() override;

private:
    // The methods' model, then the properties.
    void publish();
    void showError(const QString &text);
    void log(const QString &line);

    WalletServices services_;
    qint64 available_ = 0;
    QString amount_;
    QString account_;
    QString selected_;
    // The panel's user configuration; the methods it lists, else the defaults.
    PageLoad<CommissionConfig> configLoad_;
    QStringList methods_;
    bool submitting_ = false;
    // The limit the panel's configuration states, in cents.
    std::optional<qint64> panelMinimum_;
    RowListModel methodsModel_{
        {"label", "icon", "selected"}, QStringLiteral("id"), [this] { return methods(); }, this};
};

} // namespace kerravo
