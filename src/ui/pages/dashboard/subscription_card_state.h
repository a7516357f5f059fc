#pragma once

// The home page's subscription card with its traffic reset: it follows the
// sign-in state of the session.

#include "runtime/clock.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/dashboard/module_rules.h"
#include "ui/widgets/page_state.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SubscriptionCardState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    // "none" (signed out: nothing drawn), "retry" or "plan".
    Q_PROPERTY(QString kind READ kind NOTIFY kindChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY planNameChanged)
    Q_PROPERTY(QString usedText READ usedText NOTIFY usedTextChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY totalTextChanged)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY expiryTextChanged)
    // "reset", "expired" or "renew".
    Q_PROPERTY(QString footer READ footer NOTIFY footerChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerTextChanged)

public:
    explicit SubscriptionCardState(QObject *parent = nullptr);
    SubscriptionCardState(AccountSession &session, AccountServices &services, Clock &clock,
                          QObject *parent = nullptr);
    ~SubscriptionCardState() override;

    QString kind() const { return kind_; }
    QString planName() const { return card_.planName; }
    QString usedText() const { return card_.usedText; }
    QString totalText() const { return card_.totalText; }
    QString expiryText() const { return card_.expiryText; }
    QString footer() const;
    QString footerText() const { return card_.footerText; }
    const dashboard::SubscriptionCard &card() const { return card_; }

    // The retry card's tap.
    Q_INVOKABLE void retry();
    // The footer's tap: the reset dialog with the offer, else the plan store.
    Q_INVOKABLE void tapFooter();
    // "Confirm Reset" of the reset dialog.
    Q_INVOKABLE void confirmReset();

    QCoro::Task<> startTrafficReset(qint64 planId);

signals:
    void kindChanged();
    void planNameChanged();
    void usedTextChanged();
    void totalTextChanged();
    void expiryTextChanged();
    void footerChanged();
    void footerTextChanged();
    void resetDialog(const QString &infoLine, const QString &priceLine);
    void loadingDialog(bool open);
    void openPayment(const QVariantMap &order, const QString &planName);
    void openPlanStore();

protected:
    void onSetUp() override;
    void onDispose() override;
    void onLanguageChanged() override { read(); }

private:
    void log(const QString &line) const;
    void read();

    AccountSession &session_;
    AccountServices &services_;
    Clock &clock_;
    QString kind_ = QStringLiteral("none");
    dashboard::SubscriptionCard card_;
    QMetaObject::Connection connection_;
};

} // namespace kerravo
