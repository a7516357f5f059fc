#pragma once

// Asks the panel whether an order has been paid while a payment dialog is
// open: every few seconds on the clock, when the window is shown again (the
// user comes back from the browser or the phone) and when asked
// ("Payment Completed"). Used by the store's and the wallet's dialogs.

#include "ui/widgets/page_state.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace kerravo {

class ClockTimer;

class PaymentCheck : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString tradeNo READ tradeNo WRITE setTradeNo NOTIFY tradeNoChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    static constexpr std::chrono::seconds interval{3};

    explicit PaymentCheck(QObject *parent = nullptr);
    ~PaymentCheck() override;

    QString tradeNo() const { return tradeNo_; }
    void setTradeNo(const QString &tradeNo);
    bool checking() const { return checking_; }

    // One question now; `answered` tells what the panel said.
    Q_INVOKABLE void checkNow();
    // The window became active again.
    void windowActivated();

    QCoro::Task<bool> ask();

signals:
    void tradeNoChanged();
    void checkingChanged();
    // The panel reports the order paid (once).
    void paid();
    // The answer to checkNow: paid or not (also false when the panel could
    // not be asked).
    void answered(bool paid);

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    QCoro::Task<> askAndAnswer();

    QString tradeNo_;
    bool checking_ = false;
    bool paid_ = false;
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace kerravo
