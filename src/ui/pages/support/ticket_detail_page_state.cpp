#include "ui/pages/support/ticket_detail_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <exception>

namespace kerravo {

TicketDetailPageState::TicketDetailPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantMap TicketDetailPageState::ticket() const {
    return support::ticketMap(ticket_);
}

void TicketDetailPageState::setTicket(const QVariantMap &ticket) {
    ticket_ = support::ticketFromMap(ticket);
    emit ticketChanged();
    publishChanges();
}

QString TicketDetailPageState::statusText() const {
    return support::ticketStatusText(shown().status);
}

QString TicketDetailPageState::statusRole() const {
    return support::ticketStatusRole(shown().status);
}

bool TicketDetailPageState::isOpen() const {
    return support::isTicketOpen(shown());
}

QVariantList TicketDetailPageState::messages() const {
    QVariantList list;
    for (const TicketMessage &m : shown().messages)
        list << support::ticketMessageMap(m);
    return list;
}

void TicketDetailPageState::onSetUp() {
    loadTask(false);
    refreshTimer_ = services_.clockRef().repeating(refreshInterval, [this] {
        if (!closed() && isOpen())
            loadTask(true);
    });
}

void TicketDetailPageState::onDispose() {
    if (refreshTimer_)
        services_.clockRef().cancel(refreshTimer_);
    refreshTimer_ = 0;
}

QCoro::Task<> TicketDetailPageState::loadTask(bool silent) {
    const AliveToken alive = aliveToken();
    if (!silent) {
        loading_ = true;
        publishChanges();
    }
    std::optional<Ticket> result;
    bool failed = false;
    try {
        if (services_.fetchTicket)
            result = co_await services_.fetchTicket(ticket_.id);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!stillAlive(alive) || closed())
        co_return;
    // A failed fetch keeps what was loaded before, so the conversation stays
    // on screen and the refresh goes on.
    if (result)
        loaded_ = result;
    if (!failed || !silent)
        loading_ = false;
    publishChanges();
    if (!failed)
        emit scrollToEnd();
}

void TicketDetailPageState::sendReply(const QString &text) {
    sendReplyTask(text);
}

QCoro::Task<> TicketDetailPageState::sendReplyTask(QString text) {
    const QString message = text.trimmed();
    if (message.isEmpty() || sending_)
        co_return;
    const AliveToken alive = aliveToken();
    sending_ = true;
    publishChanges();
    TicketService::Outcome outcome;
    try {
        if (services_.replyTicket)
            outcome = co_await services_.replyTicket(ticket_.id, message);
    } catch (const std::exception &) {
        outcome = {};
    }
    if (!stillAlive(alive) || closed())
        co_return;
    if (outcome.ok) {
        emit replySent();
        co_await loadTask(false);
        if (!stillAlive(alive) || closed())
            co_return;
        emit snack(appMessages().ticketReplySent(), QStringLiteral("success"));
    } else {
        // The panel's own reason (a reply before support answered) when it
        // gave one.
        emit snack(outcome.message.isEmpty() ? appMessages().ticketReplyFailed() : outcome.message,
                   QStringLiteral("error"));
    }
    sending_ = false;
    publishChanges();
}

void TicketDetailPageState::closeTicket() {
    closeTicketTask();
}

QCoro::Task<> TicketDetailPageState::closeTicketTask() {
    const AliveToken alive = aliveToken();
    std::optional<bool> answer;
    if (services_.confirmCloseTicket)
        answer = co_await services_.confirmCloseTicket();
    if (!stillAlive(alive) || closed() || answer != true)
        co_return;
    bool done = false;
    try {
        if (services_.closeTicket)
            done = co_await services_.closeTicket(ticket_.id);
    } catch (const std::exception &) {
        done = false;
    }
    if (!stillAlive(alive) || closed())
        co_return;
    if (done) {
        emit snack(appMessages().ticketClosed(), QStringLiteral("success"));
        emit finished();
    } else {
        emit snack(appMessages().ticketCloseFailed(), QStringLiteral("error"));
    }
}

void TicketDetailPageState::menuSelected(const QString &value) {
    if (value == u"close")
        closeTicket();
    else if (value == u"refresh")
        loadTask(false);
}

} // namespace kerravo
