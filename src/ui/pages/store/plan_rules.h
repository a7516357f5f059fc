#pragma once

// The plan store's rules: the price options of a plan with their marks and
// savings, the period keys, the option and renewal texts, the plan chips, the
// privileges and the feature rows of both looks.

#include "l10n/app_messages.h"
#include "models/json.h"
#include "services/panel/plan_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::store {

// The billing periods in the order options are built.
struct PeriodSpec {
    const char *key;     // the panel's price key ("month_price")
    const char *synonym; // XBoard's period name ("monthly")
    int months;          // 0: permanent
    MessageGetter label; // classic card label
    MessageGetter modern;
    MessageGetter suffix;  // modern price suffix; none for permanent
    MessageGetter history; // none for permanent
    MessageGetter payment;
};
const QList<PeriodSpec> &periodSpecs();
std::optional<qint64> planPrice(const PlanInfo &plan, int periodIndex);
// Months of a price key or its synonym; 0 for anything else.
int monthsOfPeriod(const QString &key);
// The panel's price key of a period name: keys ending in "_price" unchanged,
// the synonyms and "N个月" labels mapped; anything else unchanged, with
// `matched` false.
QString toPanelPeriodKey(const QString &period, bool *matched = nullptr);

struct PriceOption {
    QString period; // price key
    qint64 price = 0;
    // Against paying the plan's own monthly price for as many months; 0
    // without a monthly price and for the monthly and permanent options.
    qint64 savings = 0;
    int months = 0;
    bool recommended = false;
    bool isNewUser = false;
    bool operator==(const PriceOption &) const = default;
};
// One option per period with a price of at least 0, the cheapest per month
// marked new-user and recommended, the yearly recommended, sorted marks first
// then by price.
QList<PriceOption> buildPriceOptions(const PlanInfo &plan);
int comparePriceOptions(const PriceOption &a, const PriceOption &b);
// The first marked option, else the first; -1 without options.
int preselectedPriceIndex(const QList<PriceOption> &options);
// The option the subscribe button buys: the chosen one when it exists, else
// the first recommended, else the first; none without options.
std::optional<PriceOption> effectiveOption(const QList<PriceOption> &options, std::optional<int> chosen);
// Whether the plan can be bought at all (some price option).
bool purchasable(const PlanInfo &plan);
// Whether the panel refused an order because one is unpaid or being opened.
// The panel answers in the request's language, which is Chinese or English.
bool isUnpaidOrderRefusal(const QString &text);

// The texts of an option in the current language.
QString optionLabel(const PriceOption &option);
// "CN¥10/month" for the periods of 3 to 36 months, the permanent text for
// the permanent option, empty for the monthly one.
QString optionDiscountText(const PriceOption &option);
// The saving line of a classic card: "Save CN¥3" when it saves, else empty.
QString optionSavingText(const PriceOption &option);
QString renewalText(const PlanInfo &plan, const std::optional<PriceOption> &chosen);

// The plan-chip label: at most 6 characters, never empty.
QString shortPlanLabel(const QString &name);
// "PRO" or "PRIME" (case-sensitive) marks a premium chip.
bool isPremiumChip(const QString &name);

struct Privilege {
    QString icon;
    QString title;
    QString subtitle;
    QString tone; // a Theme tone name
};
QList<Privilege> privilegesOf(const PlanInfo &plan);

// The feature rows of a plan: its JSON features, else those of its HTML
// description (h4, else p, else li elements; tags and &nbsp; blanked).
QList<PlanFeature> featuresFromHtml(const QString &content);
QList<PlanFeature> featureRows(const PlanInfo &plan);
// A feature text without tags and with the common entities decoded once.
QString cleanFeatureText(const QString &text);

// The modern card's options: only periods priced above 0, in table order.
QList<PriceOption> modernOptions(const PlanInfo &plan);
QString modernSuffix(int months);
// What the three-year price saves against 36 monthly prices; 0 without both.
qint64 threeYearSavings(const PlanInfo &plan);

} // namespace kerravo::store
