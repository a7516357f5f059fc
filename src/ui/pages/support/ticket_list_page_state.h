#pragma once

// The support tickets: the user's tickets newest activity first, and the
// sheet that files a new one (one request at a time).

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class TicketListPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    // The panel's reason for a failed load, else the page's failure text.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(RowListModel *tickets READ ticketsModel CONSTANT)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)

public:
    explicit TicketListPageState(QObject *parent = nullptr);

    bool loading() const { return load_.loading; }
    bool hasError() const { return load_.error.has_value(); }
    QString errorText() const;
    // The cards' rows, as the list model serves them.
    QVariantList tickets() const;
    RowListModel *ticketsModel() { return &ticketsModel_; }
    const QList<Ticket> &ticketList() const { return load_.value; }
    bool submitting() const { return submitting_; }

    Q_INVOKABLE void loadTickets();
    // The sheet's Submit; a second press while one runs does nothing.
    Q_INVOKABLE void submitTicket(const QString &subject, const QString &message, int level);

    QCoro::Task<> loadTask();
    QCoro::Task<> submitTask(QString subject, QString message, int level);

signals:
    void loadingChanged();
    void hasErrorChanged();
    void errorTextChanged();
    void submittingChanged();
    // The sheet closes.
    void ticketCreated();

protected:
    void onSetUp() override { loadTickets(); }

private:
    SupportServices services_;
    PageLoad<QList<Ticket>> load_;
    RowListModel ticketsModel_{
        {"subject", "statusText", "statusRole", "levelText", "levelRole", "createdText"},
        QStringLiteral("id"),
        [this] { return tickets(); },
        this};
    bool submitting_ = false;
};

} // namespace kerravo
