/*
 * Offers QML a single read-only flag, cached from a decision on the session's state. Set-up
 * connects to the session and disposal disconnects, so the flag is kept current between those two.
 */
#pragma once

// The home page's subscription banner: it follows the sign-in state of the
// session.

#include "runtime/clock.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/dashboard/module_rules.h"
#include "ui/widgets/page_state.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SubscriptionBannerState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool show READ show NOTIFY showChanged)

public:
    explicit SubscriptionBannerState(QObject *parent = nullptr);
    explicit SubscriptionBannerState(AccountSession &session, QObject *parent = nullptr);
    ~SubscriptionBannerState() override;

    bool show() const { return show_; }

signals:
    void showChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void read();

    // Referenced, not owned: the session has to outlive this object.
    AccountSession &session_;
    bool show_ = false;
    // Kept so that disposal can end the updates before the object itself is destroyed.
    QMetaObject::Connection connection_;
};

} // namespace kerravo
