/*
 * Loads the user's tickets into a list model and files new ones. The model pulls its rows from
 * tickets(), which maps the last loaded list, so a row changes only after a load and a refresh. A
 * successful submission adds nothing to the list itself: it starts a new load, which brings the
 * new ticket in.
 */
#include "ui/pages/support/ticket_list_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <exception>

namespace kerravo {

TicketListPageState::TicketListPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantList TicketListPageState::tickets() const {
    QVariantList list;
    for (const Ticket &t : load_.value)
        list << support::ticketMap(t);
    return list;
}

QString TicketListPageState::errorText() const {
    return load_.errorOr(appMessages().ticketLoadFailed());
}

void TicketListPageState::loadTickets() {
    loadTask();
}

QCoro::Task<> TicketListPageState::loadTask() {
    std::function<QCoro::Task<QList<Ticket>>()> fetch = [fetchTickets = services_.fetchTickets] {
        return panelLoad<QList<Ticket>>(fetchTickets);
    };
    // The rows are refreshed here because the tickets property is constant and publishChanges()
    // has no signal for it.
    return runPageLoad(this, &load_, fetch, [this] {
        ticketsModel_.refresh();
        publishChanges();
    });
}

// The dropped task runs on after this returns, which is why submitTask() takes its strings by
// value.
void TicketListPageState::submitTicket(const QString &subject, const QString &message, int level) {
    submitTask(subject, message, level);
}

QCoro::Task<> TicketListPageState::submitTask(QString subject, QString message, int level) {
    if (submitting_)
        co_return;
    // Trimmed before the check, so a subject of three blanks reaches ticketDraftError() as an
    // empty one. The check runs before submitting_ is set, so a rejected draft leaves the sheet
    // free for another try.
    const support::TicketDraft draft{subject.trimmed(), message.trimmed(), level};
    if (const QString missing = support::ticketDraftError(draft); !missing.isEmpty()) {
        postSnack(Snack::of(QStringLiteral("error"), missing, 4000));
        co_return;
    }
    const AliveToken alive = aliveToken();
    submitting_ = true;
    publishChanges();
    PanelResult<> created;
    try {
        // The level goes second here, but last in submitTask() and in the draft.
        created = co_await services_.createTicket(draft.subject, draft.level, draft.message);
    } catch (const std::exception &) {
        created = PanelResult<>{};
    }
    if (!stillAlive(alive) || closed())
        co_return;
    // Reset before the result is looked at, so the sheet is usable again after success and refusal
    // alike.
    submitting_ = false;
    publishChanges();
    if (created) {
        emit ticketCreated();
        postSnack(Snack::of(QStringLiteral("success"), appMessages().ticketCreateSuccess(), 4000));
        loadTickets();
    } else {
        // One text for every refusal; the sheet keeps what was typed.
        postSnack(Snack::of(QStringLiteral("error"), appMessages().ticketCreateFailed(), 4000));
    }
}

} // namespace kerravo
