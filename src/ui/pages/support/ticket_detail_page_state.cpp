/*
 * Runs one ticket's conversation: it shows the ticket handed over at opening until a load
 * succeeds, then the loaded one, and reads the texts, the open state and the message rows through
 * shown(). Loading, replying and closing are coroutines that take an alive token first and test it
 * after a wait, since the page may be gone by then. A changed conversation reaches QML through
 * publish(). A repeating timer started at set-up drives the quiet refresh and is cancelled on
 * disposal.
 */
#include "ui/pages/support/ticket_detail_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <QColor>

#include <exception>
#include <utility>

namespace kerravo {

namespace {

// The ticket of the panel's answer; its failure raised.
QCoro::Task<std::optional<Ticket>> ticketOf(std::function<QCoro::Task<PanelResult<Ticket>>(qint64)> fetch,
                                            qint64 id) {
    // Binds the id so that panelLoad() gets a call without arguments. fetch and id are copied into
    // this coroutine's frame, so the wait does not depend on the caller's lambda.
    std::function<QCoro::Task<PanelResult<Ticket>>()> call = [fetch, id] { return fetch(id); };
    Ticket ticket = co_await panelLoad(std::move(call));
    co_return std::optional<Ticket>(std::move(ticket));
}

} // namespace

TicketDetailPageState::TicketDetailPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantMap TicketDetailPageState::ticket() const {
    return support::ticketMap(ticket_);
}

// Has to come before set-up, because the first load takes its id from ticket_.
void TicketDetailPageState::setTicket(const QVariantMap &ticket) {
    ticket_ = support::ticketFromMap(ticket);
    emit ticketChanged();
    publish();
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

// The messages property is constant and has no change signal, so new rows reach QML only through
// the model's refresh.
void TicketDetailPageState::publish() {
    messagesModel_.refresh();
    publishChanges();
}

QVariantList TicketDetailPageState::messages() const {
    QVariantList list;
    for (const TicketMessage &m : shown().messages)
        list << support::ticketMessageMap(m);
    return list;
}

void TicketDetailPageState::onSetUp() {
    loadTask(false);
    // The timer keeps ticking for a closed ticket without sending requests. The state is asked
    // again on each tick, so a ticket that a manual load shows as open again resumes its refresh.
    refreshTimer_ = services_.clockRef().repeating(refreshInterval, [this] {
        if (!closed() && isOpen())
            loadTask(true);
    });
}

void TicketDetailPageState::onDispose() {
    if (refreshTimer_)
        services_.clockRef().cancel(refreshTimer_);
    // Zero stands for no timer, so a second call cancels nothing.
    refreshTimer_ = 0;
}

QCoro::Task<> TicketDetailPageState::loadTask(bool silent) {
    const AliveToken alive = aliveToken();
    std::function<QCoro::Task<std::optional<Ticket>>()> fetch =
        [fetchTicket = services_.fetchTicket, id = ticket_.id] { return ticketOf(fetchTicket, id); };
    // Emptied so that a value found after the wait can only be a new answer. The screen does not
    // go blank, because shown() reads loaded_ and not load_.
    load_.value.reset();
    std::function<void()> publishLoad = [this] { publish(); };
    co_await runPageLoad(this, &load_, fetch, publishLoad, silent);
    // The token comes first: closed() is a call on this page and must not run once the page is
    // destroyed.
    if (!stillAlive(alive) || closed())
        co_return;
    // A failed fetch keeps what was loaded before, so the conversation stays
    // on screen and the refresh goes on.
    if (load_.value)
        loaded_ = std::exchange(load_.value, std::nullopt);
    // Publishes made during runPageLoad() came before loaded_ was replaced, so the new
    // conversation needs this one.
    publish();
    if (!load_.error)
        emit scrollToEnd();
}

void TicketDetailPageState::sendReply(const QString &text) {
    sendReplyTask(text);
}

// The text is taken by value because the coroutine can outlive sendReply()'s reference. "  hi " is
// sent as "hi", while a text of blanks returns before sending_ is touched.
QCoro::Task<> TicketDetailPageState::sendReplyTask(QString text) {
    const QString message = text.trimmed();
    if (message.isEmpty() || sending_)
        co_return;
    const AliveToken alive = aliveToken();
    sending_ = true;
    publish();
    PanelResult<> outcome;
    try {
        outcome = co_await services_.replyTicket(ticket_.id, message);
    } catch (const std::exception &) {
        outcome = {};
    }
    if (!stillAlive(alive) || closed())
        co_return;
    if (outcome) {
        // Emitted before the reload, so the input empties even if the reload then fails. sending_
        // stays true until the reload ends, which blocks a second reply meanwhile.
        emit replySent();
        co_await loadTask(false);
        if (!stillAlive(alive) || closed())
            co_return;
        postSnack(Snack::of(QStringLiteral("success"), appMessages().ticketReplySent(), 4000));
    } else {
        // The panel's own reason (a reply before support answered) when it
        // gave one.
        postSnack(
            Snack::of(QStringLiteral("error"), outcome.errorOr(appMessages().ticketReplyFailed()), 4000));
    }
    sending_ = false;
    publish();
}

void TicketDetailPageState::closeTicket() {
    closeTicketTask();
}

namespace {

// Closing cannot be undone: a red filled Confirm, on a tip dialog of corner
// 16. True for Confirm.
QCoro::Task<bool> confirmClose(DialogHook showDialog) {
    const auto &m = appMessages();
    QVariantMap properties;
    properties.insert(QStringLiteral("message"), m.ticketCloseConfirmMessage());
    properties.insert(QStringLiteral("title"), m.ticketCloseConfirmTitle());
    properties.insert(QStringLiteral("confirmText"), m.confirm());
    properties.insert(QStringLiteral("confirmFill"), QColor::fromRgba(0xFFF44336));
    properties.insert(QStringLiteral("radius"), 16);
    QString document = QStringLiteral("widgets/TipDialog.qml");
    const QVariant answer =
        co_await showDialogThrough(std::move(showDialog), std::move(document), std::move(properties));
    // The type is tested first because toBool() also converts other types: a string such as "ok"
    // would turn into true. An answer that is not a bool therefore counts as no.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

} // namespace

// The dialog may stay open for long, so the token is taken before it and tested before the request
// goes out. A refused close leaves the ticket on screen and can be tried again.
QCoro::Task<> TicketDetailPageState::closeTicketTask() {
    const AliveToken alive = aliveToken();
    const bool answer = co_await confirmClose(services_.showDialog);
    if (!stillAlive(alive) || closed() || !answer)
        co_return;
    PanelResult<> done;
    try {
        done = co_await services_.closeTicket(ticket_.id);
    } catch (const std::exception &) {
        done = {};
    }
    if (!stillAlive(alive) || closed())
        co_return;
    if (done) {
        // Posted before finished(), while the page is still open.
        postSnack(Snack::of(QStringLiteral("success"), appMessages().ticketClosed(), 4000));
        emit finished();
    } else {
        postSnack(Snack::of(QStringLiteral("error"), done.errorOr(appMessages().ticketCloseFailed()), 4000));
    }
}

void TicketDetailPageState::menuSelected(const QString &value) {
    if (value == u"close")
        closeTicket();
    else if (value == u"refresh")
        loadTask(false);
}

} // namespace kerravo
