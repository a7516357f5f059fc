#pragma once

// The payment result dialog after an order the balance paid at once: waits
// at most 15 s for the activation check and says how it went.

#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/page_state.h"

namespace kerravo {

class PaymentResultState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyingChanged)
    Q_PROPERTY(bool activated READ activated NOTIFY activatedChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY buttonTextChanged)

public:
    static constexpr Clock::Duration waitLimit{15'000};

    explicit PaymentResultState(QObject *parent = nullptr);
    ~PaymentResultState() override;

    bool verifying() const { return verifying_; }
    bool activated() const { return outcome_ == store::ActivationOutcome::activated; }
    QString title() const;
    QString message() const;
    QString buttonText() const;

    QCoro::Task<> verify();

signals:
    void verifyingChanged();
    void activatedChanged();
    void titleChanged();
    void messageChanged();
    void buttonTextChanged();

protected:
    void onSetUp() override;

private:
    StoreServices services_;
    bool verifying_ = true;
    store::ActivationOutcome outcome_ = store::ActivationOutcome::stillActivating;
};

} // namespace kerravo
