#pragma once

// The invite page: the user's invitation codes with the five commission
// figures, the latest commission records, a new code, the copy of a code,
// and the way to the withdrawal page and the transfer dialog.

#include "ui/pages/wallet/wallet_rules.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class InvitePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY hasCodeChanged)
    Q_PROPERTY(QString currentCode READ currentCode NOTIFY currentCodeChanged)
    Q_PROPERTY(RowListModel *codeList READ codeListModel CONSTANT)
    Q_PROPERTY(RowListModel *figures READ figuresModel CONSTANT)
    Q_PROPERTY(qint64 availableCents READ availableCents NOTIFY availableCentsChanged)
    Q_PROPERTY(RowListModel *records READ recordsModel CONSTANT)
    Q_PROPERTY(QString recordsTotal READ recordsTotal NOTIFY recordsTotalChanged)
    Q_PROPERTY(bool moreRecordsHeld READ moreRecordsHeld NOTIFY moreRecordsHeldChanged)

public:
    static constexpr int shownRecords = 5;

    explicit InvitePageState(QObject *parent = nullptr);

    // The codes loading, or a new code being made.
    bool isLoading() const { return load_.loading || generating_; }
    // Why the codes and figures could not be read, shown in their place
    // while none of an earlier load stand; empty otherwise.
    QString errorText() const;
    bool hasCode() const { return !data_.codes.isEmpty(); }
    // The first code; empty while there is none.
    QString currentCode() const { return hasCode() ? data_.codes.first().code : QString(); }
    // The rows of the code list and of the records, as their models serve them.
    QVariantList codeList() const;
    RowListModel *codeListModel() { return &codeListModel_; }
    // Five {label, value, icon} in the page's order: total, pending
    // commission, available, pending, rate.
    QVariantList figures() const;
    RowListModel *figuresModel() { return &figuresModel_; }
    const InviteStats &stats() const { return data_.stats; }
    qint64 availableCents() const { return data_.stats.availableCommission; }
    QVariantList records() const;
    RowListModel *recordsModel() { return &recordsModel_; }
    int recordCount() const { return int(records_.size()); }
    qint64 commissionTotal() const { return total_; }
    QString recordsTotal() const;
    bool moreRecordsHeld() const { return records_.size() > shownRecords; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void generateCode();
    // Copies a shown code; nothing while there is none.
    Q_INVOKABLE void copyCode(const QString &code);
    // Asks the view to push the withdrawal page with the available amount.
    Q_INVOKABLE void openWithdrawal();
    // The withdrawal page closed; true after a sent request.
    Q_INVOKABLE void withdrawalClosed(const QVariant &result);
    Q_INVOKABLE void openTransfer();

    QCoro::Task<> loadInviteCodes();
    QCoro::Task<> loadCommissionDetails();
    QCoro::Task<> refreshTask();
    QCoro::Task<> generateTask();
    QCoro::Task<> transferTask();

signals:
    void pushWithdrawal(qint64 availableCents);
    void isLoadingChanged();
    void errorTextChanged();
    void hasCodeChanged();
    void currentCodeChanged();
    void availableCentsChanged();
    void recordsTotalChanged();
    void moreRecordsHeldChanged();

protected:
    void onSetUp() override;

private:
    void log(const QString &line);
    // The lists' models, then the properties.
    void publish();

    WalletServices services_;
    // The codes and figures; a failed read keeps the ones shown.
    PageLoad<InviteOverview> load_{{}, false, {}};
    InviteOverview &data_ = load_.value;
    // The panel's codes and figures were read once: a later failure keeps them.
    bool loaded_ = false;
    bool generating_ = false;
    QList<CommissionRecord> records_;
    qint64 total_ = 0;
    RowListModel codeListModel_{
        {"code", "detail"}, QStringLiteral("code"), [this] { return codeList(); }, this};
    RowListModel figuresModel_{{"label", "value", "icon"}, {}, [this] { return figures(); }, this};
    RowListModel recordsModel_{
        {"title", "date", "earned", "order"}, QStringLiteral("title"), [this] { return records(); }, this};
};

} // namespace kerravo
