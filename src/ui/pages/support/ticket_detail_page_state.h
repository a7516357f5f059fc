#pragma once

// One ticket as a conversation: its messages, the reply, the close with its
// confirmation, and a quiet refresh every 30 s while the ticket is open. A
// failed refresh keeps the conversation last loaded.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class TicketDetailPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // The ticket the page was opened with; set before set-up.
    Q_PROPERTY(QVariantMap ticket READ ticket WRITE setTicket NOTIFY ticketChanged)
    Q_PROPERTY(QString subject READ subject NOTIFY subjectChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString statusRole READ statusRole NOTIFY statusRoleChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(RowListModel *messages READ messagesModel CONSTANT)

public:
    static constexpr Clock::Duration refreshInterval{30'000};
    ~TicketDetailPageState() override { dispose(); }

    explicit TicketDetailPageState(QObject *parent = nullptr);

    QVariantMap ticket() const;
    void setTicket(const QVariantMap &ticket);
    // The last loaded ticket, else the one the page was opened with.
    const Ticket &shown() const { return loaded_ ? *loaded_ : ticket_; }
    QString subject() const { return shown().subject; }
    QString statusText() const;
    QString statusRole() const;
    bool isOpen() const;
    bool loading() const { return load_.loading; }
    bool sending() const { return sending_; }
    // The conversation's rows, as the list model serves them.
    QVariantList messages() const;
    RowListModel *messagesModel() { return &messagesModel_; }

    Q_INVOKABLE void loadTicket() { loadTask(false); }
    // The send button; the text is trimmed, an empty one sends nothing.
    Q_INVOKABLE void sendReply(const QString &text);
    Q_INVOKABLE void closeTicket();
    // "refresh" or "close".
    Q_INVOKABLE void menuSelected(const QString &value);

    QCoro::Task<> loadTask(bool silent);
    QCoro::Task<> sendReplyTask(QString text);
    QCoro::Task<> closeTicketTask();

signals:
    void ticketChanged();
    void subjectChanged();
    void statusTextChanged();
    void statusRoleChanged();
    void isOpenChanged();
    void loadingChanged();
    void sendingChanged();
    // After a load: the list scrolls to its newest message.
    void scrollToEnd();
    // The reply went out: the input empties.
    void replySent();
    // The ticket was closed: the page closes.
    void finished();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    // The conversation's model, then the properties.
    void publish();

    SupportServices services_;
    Ticket ticket_;
    // The last answer; a failed refresh keeps the one before.
    PageLoad<std::optional<Ticket>> load_;
    std::optional<Ticket> loaded_;
    bool sending_ = false;
    Clock::TimerId refreshTimer_ = 0;
    // By place: a conversation grows at its end.
    RowListModel messagesModel_{{"message", "isMe", "time"}, {}, [this] { return messages(); }, this};
};

} // namespace kerravo
