#pragma once

// The plan store: the panel's plans in the classic or the modern look, the
// chosen plan and price option, and the purchase from the confirmation to a
// created order (paid from the balance, to the payment page, the unpaid-order
// reminder, or an error).

#include "ui/pages/store/order_rules.h"
#include "ui/pages/store/plan_rules.h"
#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include "runtime/broadcast_stream.h"

#include <QVariantList>

namespace kerravo {

class PlanStorePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool purchasing READ purchasing NOTIFY purchasingChanged)
    Q_PROPERTY(bool creatingOrder READ creatingOrder NOTIFY creatingOrderChanged)
    Q_PROPERTY(bool modern READ modern NOTIFY modernChanged)
    Q_PROPERTY(int planCount READ planCount NOTIFY planCountChanged)
    Q_PROPERTY(int selectedPlanIndex READ selectedPlanIndex NOTIFY selectedPlanIndexChanged)
    Q_PROPERTY(int selectedPriceIndex READ selectedPriceIndex NOTIFY selectedPriceIndexChanged)
    Q_PROPERTY(QString selectedPricePeriod READ selectedPricePeriod NOTIFY selectedPricePeriodChanged)
    Q_PROPERTY(bool agreedToTerms READ agreedToTerms WRITE setAgreedToTerms NOTIFY agreedToTermsChanged)
    // Classic look.
    Q_PROPERTY(RowListModel *chips READ chipsModel CONSTANT)
    Q_PROPERTY(bool showMoreChip READ showMoreChip NOTIFY showMoreChipChanged)
    Q_PROPERTY(RowListModel *sheetRows READ sheetRowsModel CONSTANT)
    Q_PROPERTY(QString planTitle READ planTitle NOTIFY planTitleChanged)
    Q_PROPERTY(bool proPlan READ proPlan NOTIFY proPlanChanged)
    Q_PROPERTY(RowListModel *priceCards READ priceCardsModel CONSTANT)
    Q_PROPERTY(QString renewalLine READ renewalLine NOTIFY renewalLineChanged)
    Q_PROPERTY(RowListModel *privileges READ privilegesModel CONSTANT)
    Q_PROPERTY(QString subscribeText READ subscribeText NOTIFY subscribeTextChanged)
    Q_PROPERTY(bool canSubscribe READ canSubscribe NOTIFY canSubscribeChanged)
    // Modern look: one card per plan.
    Q_PROPERTY(RowListModel *cards READ cardsModel CONSTANT)

public:
    explicit PlanStorePageState(QObject *parent = nullptr);
    ~PlanStorePageState() override;

    bool loading() const { return load_.loading; }
    bool purchasing() const { return purchasing_; }
    bool creatingOrder() const { return creatingOrder_; }
    bool modern() const { return uiStyle_ == QLatin1String("modern"); }
    int planCount() const { return int(plans_.size()); }
    int selectedPlanIndex() const { return selectedPlan_; }
    int selectedPriceIndex() const { return selectedPrice_.value_or(-1); }
    QString selectedPricePeriod() const { return selectedPeriod_.value_or(QString()); }
    bool agreedToTerms() const { return agreed_; }
    void setAgreedToTerms(bool agreed);

    QVariantList chips() const;
    RowListModel *chipsModel() { return &chipsModel_; }
    bool showMoreChip() const { return plans_.size() > 2; }
    // The plan sheet's rows and the modern look's cards, as their models
    // serve them.
    QVariantList sheetRows() const;
    RowListModel *sheetRowsModel() { return &sheetRowsModel_; }
    QString planTitle() const;
    bool proPlan() const;
    QVariantList priceCards() const;
    RowListModel *priceCardsModel() { return &priceCardsModel_; }
    QString renewalLine() const;
    QVariantList privileges() const;
    RowListModel *privilegesModel() { return &privilegesModel_; }
    QString subscribeText() const;
    bool canSubscribe() const;
    QVariantList cards() const;
    RowListModel *cardsModel() { return &cardsModel_; }

    const QList<PlanInfo> &plans() const { return plans_; }
    std::optional<PlanInfo> shownPlan() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void selectPlan(int index);
    Q_INVOKABLE void selectPlanModern(int index);
    Q_INVOKABLE void selectPrice(int index);
    Q_INVOKABLE void selectPriceByPeriod(const QString &period);
    // Classic: the subscribe button (agreement, confirmation, purchase).
    Q_INVOKABLE void subscribe();
    // Modern: a period chip and the Buy button of card `index`.
    Q_INVOKABLE void tapPeriodChip(int index, const QString &period);
    Q_INVOKABLE void buyCard(int index);

    QCoro::Task<> loadPlans(bool forceRefresh);
    QCoro::Task<> buy(store::PriceOption option);
    QCoro::Task<> buyCardTask(int index);

signals:
    void loadingChanged();
    void purchasingChanged();
    void creatingOrderChanged();
    void modernChanged();
    void planCountChanged();
    void selectedPlanIndexChanged();
    void selectedPriceIndexChanged();
    void selectedPricePeriodChanged();
    void agreedToTermsChanged();
    void showMoreChipChanged();
    void planTitleChanged();
    void proPlanChanged();
    void renewalLineChanged();
    void subscribeTextChanged();
    void canSubscribeChanged();

    void openPayment(const QVariantMap &order, const QString &planName);
    void openOrderHistory();
    // A payment went through: back to the first page (the dashboard is shown).
    void returnToFirst();
    // The plan choice changed in the classic look (the content fades in).
    void planShown();

protected:
    void onSetUp() override;
    void onDispose() override;
    // The failed load's "retry".
    void onSnackAction(const QString &action) override;

private:
    void log(const QString &line) const;
    // The plan lists' models, then the properties.
    void publish();
    void autoSelectPrice();
    void showSnack(const QString &kind, const QString &text, int durationMs = 4000,
                   const QString &action = {});
    QList<store::PriceOption> shownOptions() const;

    StoreServices services_;
    // The panel's plans; a failed load shows none.
    PageLoad<QList<PlanInfo>> load_;
    QList<PlanInfo> &plans_ = load_.value;
    bool purchasing_ = false;
    bool creatingOrder_ = false;
    QString uiStyle_ = QStringLiteral("classic");
    int selectedPlan_ = 0;
    std::optional<int> selectedPrice_;
    std::optional<QString> selectedPeriod_;
    // The service-agreement box, ticked at start.
    bool agreed_ = true;
    Subscription tokenRefreshed_;
    // By place: the panel's plans in its order.
    RowListModel chipsModel_{{"label", "premium", "selected"}, {}, [this] { return chips(); }, this};
    RowListModel priceCardsModel_{{"label", "price", "line", "newUser", "recommended", "badge", "selected"},
                                  {},
                                  [this] { return priceCards(); },
                                  this};
    RowListModel privilegesModel_{
        {"icon", "title", "subtitle", "tone"}, {}, [this] { return privileges(); }, this};
    RowListModel sheetRowsModel_{{"name", "line", "selected"}, {}, [this] { return sheetRows(); }, this};
    RowListModel cardsModel_{
        {"name", "selected", "price", "suffix", "chips", "features", "saving", "buyable"},
        {},
        [this] { return cards(); },
        this};
};

} // namespace kerravo
