/*
 * Maps the session's sign-in state to one of three card kinds and runs the order for a traffic
 * reset. read() fills the kind and the card record together, and the getters and footer actions
 * work from that pair. A footer tap leads to the reset dialog or the plan store; a confirmed reset
 * creates an order, whose result leaves as a payment signal or an error snack.
 */
#include "ui/pages/dashboard/subscription_card_state.h"

#include "l10n/app_messages.h"
#include "runtime/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace kerravo {

// ---- Subscription card -----------------------------------------------------

SubscriptionCardState::SubscriptionCardState(QObject *parent)
    : SubscriptionCardState(AccountPageServices::current().sessionRef(), AccountPageServices::current(),
                            AccountPageServices::current().clockRef(), parent) {}

SubscriptionCardState::SubscriptionCardState(AccountSession &session, AccountServices &services, Clock &clock,
                                             QObject *parent)
    : PageState(parent), session_(session), services_(services), clock_(clock) {
    // Gives the first bindings real values without publishing; set-up reads again, as the session
    // may have changed in between.
    read();
}

SubscriptionCardState::~SubscriptionCardState() {
    dispose();
    QObject::disconnect(connection_);
}

void SubscriptionCardState::onSetUp() {
    connection_ = connect(&session_, &AccountSession::stateChanged, this, [this] {
        read();
        publishChanges();
    });
    read();
    publishChanges();
}

void SubscriptionCardState::onDispose() {
    QObject::disconnect(connection_);
}

void SubscriptionCardState::read() {
    const SignInState &s = session_.state();
    // Both early exits also empty the card, so the texts and the reset offer of an earlier sign-in
    // do not linger behind the new kind.
    if (!s.isLoggedIn) {
        kind_ = QStringLiteral("none");
        card_ = {};
        return;
    }
    if (s.subscriptionInfo.is_null()) {
        kind_ = QStringLiteral("retry");
        card_ = {};
        return;
    }
    kind_ = QStringLiteral("plan");
    card_ = dashboard::readSubscriptionCard(s.subscriptionInfo, clock_.nowMs(),
                                            [this](const QString &line) { log(line); });
}

QString SubscriptionCardState::footer() const {
    switch (card_.footer) {
    case dashboard::SubscriptionCard::Footer::reset:
        return QStringLiteral("reset");
    case dashboard::SubscriptionCard::Footer::expired:
        return QStringLiteral("expired");
    case dashboard::SubscriptionCard::Footer::renew:
        break;
    }
    return QStringLiteral("renew");
}

void SubscriptionCardState::retry() {
    session_.refreshUserData();
}

void SubscriptionCardState::tapFooter() {
    if (kind_ != u"plan")
        return;
    if (card_.resetOffer) {
        const AppMessages &m = appMessages();
        emit resetDialog(m.resetTrafficInfo(card_.totalText),
                         m.resetTrafficPrice(dashboard::moneyText(card_.resetPrice)));
        return;
    }
    emit openPlanStore();
}

void SubscriptionCardState::confirmReset() {
    // The offer is made only for a positive plan id; read again, as the
    // record may have changed while the dialog was open.
    if (kind_ != u"plan" || !card_.resetOffer)
        return;
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped.
    startTrafficReset(card_.planId);
}

QCoro::Task<> SubscriptionCardState::startTrafficReset(qint64 planId) {
    // Taken before the wait, as the page may be gone when the order arrives; the token lives in
    // the coroutine frame and is checked before the object is used again.
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    if (planId <= 0)
        co_return;
    emit loadingDialog(true);
    std::optional<QString> failure;
    PanelResult<OrderRecord> made;
    try {
        // A copy in the coroutine frame, so the callable stays valid across the wait even if the
        // services' hook is replaced meanwhile.
        const auto create = services_.createResetTrafficOrder;
        made = co_await create(planId);
    } catch (const std::exception &e) {
        // Only stored here, so that a thrown failure and a normal answer share the liveness check
        // and the closing of the loading dialog.
        failure = QString::fromUtf8(e.what());
    }
    if (!stillAlive(alive))
        co_return;
    emit loadingDialog(false);
    if (failure) {
        postSnack(Snack::of(QStringLiteral("error"), m.operationFailed(*failure), 4000));
        co_return;
    }
    // The call returned but brought no order: its own error text is shown, or the general one if
    // it has none.
    if (!made) {
        postSnack(Snack::of(QStringLiteral("error"), made.errorOr(m.createOrderFailed()), 4000));
        co_return;
    }
    emit openPayment(orderMap(*made), m.trafficResetPlanName());
}

void SubscriptionCardState::log(const QString &line) const {
    logThrough(services_.log, line);
}

} // namespace kerravo
