/*
 * Reduces the session's sign-in state to one flag for the banner. Each state change re-evaluates
 * the banner rule on the login flag, the subscription status and the subscription info, and QML is
 * told only when the outcome differs from the one held.
 */
#include "ui/pages/dashboard/subscription_banner_state.h"

#include "l10n/app_messages.h"
#include "runtime/log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace kerravo {

SubscriptionBannerState::SubscriptionBannerState(QObject *parent)
    : SubscriptionBannerState(AccountPageServices::current().sessionRef(), parent) {}

SubscriptionBannerState::SubscriptionBannerState(AccountSession &session, QObject *parent)
    : PageState(parent), session_(session) {}

SubscriptionBannerState::~SubscriptionBannerState() {
    dispose();
    QObject::disconnect(connection_);
}

void SubscriptionBannerState::onSetUp() {
    connection_ = connect(&session_, &AccountSession::stateChanged, this, [this] { read(); });
    // The constructor does not read, so the flag stays false until here; this first read catches a
    // sign-in that happened before the connection was made.
    read();
}

void SubscriptionBannerState::onDispose() {
    QObject::disconnect(connection_);
}

void SubscriptionBannerState::read() {
    const SignInState &s = session_.state();
    const bool next =
        dashboard::showSubscriptionBanner(s.isLoggedIn, s.subscriptionStatus, s.subscriptionInfo,
                                          [](const QString &line) { logThrough(LogHook(), line); });
    if (next == show_)
        return;
    show_ = next;
    publishChanges();
}

} // namespace kerravo
