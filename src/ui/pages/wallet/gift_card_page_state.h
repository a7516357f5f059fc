#pragma once

// The gift-card page: the code field, the redemption through the panel, the
// messages of a failure and the result dialog with what the card granted.

#include "models/json.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class GiftCardPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY hasCodeChanged)
    Q_PROPERTY(bool isRedeeming READ isRedeeming NOTIFY isRedeemingChanged)

public:
    explicit GiftCardPageState(QObject *parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString &code);
    bool hasCode() const { return !code_.isEmpty(); }
    bool isRedeeming() const { return redeeming_; }

    Q_INVOKABLE void redeem();
    // The field's Enter: only with a code and while no redemption runs.
    Q_INVOKABLE void submitFromKeyboard();
    Q_INVOKABLE void clearCode();

    QCoro::Task<> redeemTask();

signals:
    void codeChanged();
    void hasCodeChanged();
    void isRedeemingChanged();

private:
    void message(const char *kind, const QString &text);

    WalletServices services_;
    QString code_;
    bool redeeming_ = false;
};

} // namespace kerravo
