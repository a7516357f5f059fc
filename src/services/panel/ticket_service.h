#pragma once

// The signed-in user's support tickets: list, detail, open, reply, close.
// No cache; every call asks the panel and answers the value or the refusal,
// with the panel's reason when it gave one.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

struct TicketMessage {
    QString message;
    qint64 createdAt = 0;
    bool isMe = false;
    bool operator==(const TicketMessage &) const = default;
};

struct Ticket {
    qint64 id = 0;
    QString subject;
    qint64 level = 0;
    qint64 status = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    QList<TicketMessage> messages;
    bool operator==(const Ticket &) const = default;
    static Ticket fromJson(const json &object);
};

// Newest first by updated_at.
bool compareTicketsByUpdatedDesc(const Ticket &a, const Ticket &b);

class TicketService {
public:
    explicit TicketService(PanelServiceEnv env);
    ~TicketService();

    // The tickets, newest activity first.
    QCoro::Task<PanelResult<QList<Ticket>>> fetchTickets();
    QCoro::Task<PanelResult<Ticket>> fetchTicket(qint64 id);
    // A ticket made (level: 0 low, 1 medium, 2 high), or the refusal with
    // the panel's reason when it gave one.
    QCoro::Task<PanelResult<>> create(QString subject, int level, QString message);
    // A reply sent, or the refusal with the panel's own message (V2Board
    // answers a second reply in a row with HTTP 500 and a text).
    QCoro::Task<PanelResult<>> reply(qint64 id, QString message);
    QCoro::Task<PanelResult<>> close(qint64 id);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
