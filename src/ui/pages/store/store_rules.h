#pragma once

// What the store pages decide without a screen: the plan records read from
// either panel dialect, the price options of a plan with their marks and
// savings, the period keys, the amounts of the payment page as the panel
// states them, the kinds of checkout answer, and the order history's
// statuses, dates and filter.
//
// Amounts are the panel's whole cents and are always yuan: the sign comes
// from `yuanAmount`, never from the UI language's own currency.

#include "models/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kerravo::store {

// ---- Money -----------------------------------------------------------------

// Cents as yuan without trailing zeros: 2000 -> "20", 1990 -> "19.9",
// 5 -> "0.05", -300 -> "-3".
QString planPriceText(qint64 cents);
// Cents as yuan with two decimals: 1990 -> "19.90".
QString moneyText(qint64 cents);
// The amount with the yuan signs of the current language ("CN¥20", "¥20").
QString yuan(const QString &amount);

// ---- Plans -----------------------------------------------------------------

// A price value of the panel as whole cents: an integer unchanged, a real
// number or a numeric text rounded to the nearest cent (halves away from
// zero); anything else none.
std::optional<qint64> parsePlanPrice(const json &value);

struct PlanFeature {
    QString feature;
    bool support = false;
    bool operator==(const PlanFeature &) const = default;
};

struct PlanInfo {
    qint64 id = 0;
    QString name;
    QList<PlanFeature> features;
    // The raw "content" text (JSON or HTML), none when it is no text.
    std::optional<QString> content;
    std::optional<qint64> monthPrice, quarterPrice, halfYearPrice, yearPrice, twoYearPrice, threeYearPrice,
        onetimePrice;
    qint64 transferEnable = 0;
    qint64 speedLimit = 0;
    qint64 deviceLimit = 0;
    bool operator==(const PlanInfo &) const = default;
};

// One plan of the panel's list; the error text when a field has the wrong
// JSON type (the list then skips that plan).
struct PlanRead {
    std::optional<PlanInfo> plan;
    QString error;
};
PlanRead readPlan(const json &object);
// Every readable plan of a list, in order; entries that are no object are
// skipped, unreadable ones are named in `errors`.
QList<PlanInfo> readPlans(const json &list, QStringList *errors = nullptr);

// The billing periods in the order options are built.
struct PeriodSpec {
    const char *key;      // the panel's price key ("month_price")
    const char *synonym;  // XBoard's period name ("monthly")
    int months;           // 0: permanent
    const char *labelKey; // classic card label
    const char *modernKey;
    const char *suffixKey; // modern price suffix; empty for permanent
    const char *historyKey;
    const char *paymentKey;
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

// ---- Orders ----------------------------------------------------------------

// "status": a number cut to an integer, a text holding an integer; none when
// absent or unreadable.
std::optional<int> orderStatus(const json &order);
// 0 pending .. 4 discounted; none counts as pending (the panel has not
// settled the order); any other number is unknown.
QString orderStatusKey(std::optional<int> status);
QString orderStatusTone(std::optional<int> status);
// Only a pending order (status 0 or none) offers pay and cancel.
bool orderActionable(std::optional<int> status);
QString periodDisplayName(const QString &period);
QString paymentPeriodName(const QString &period);
// "created_at" as Unix seconds: an integer, a numeric text or an ISO date
// text; none when absent or unreadable.
std::optional<qint64> createdAtSeconds(const json &order);
bool hasCreatedAt(const json &order);
// Kept by the 180-day filter: no date, an unreadable date (shown as
// unknown, never dropped), or a date after now − 180 days.
bool isWithinLastHalfYear(const json &order, qint64 nowSecs);
// "2026/01/05 08:03" in local time; "N/A" without a date; the unknown text
// for an unreadable one.
QString formatOrderTime(const json &order);
QString orderPlanName(const json &order);

struct OrderList {
    QList<json> orders; // the objects, in the panel's order
    int skipped = 0;    // entries that were no object
};
OrderList readOrders(const json &list);

// ---- Payment ---------------------------------------------------------------

// A number cut to cents; a text holding an integer; else 0.
qint64 centsField(const json &object, const char *key);

// What the panel's order record says the user pays.
struct PaymentAmounts {
    qint64 orderAmount = 0; // before the coupon and the balance
    qint64 discount = 0;    // the coupon the panel applied
    qint64 balanceUsed = 0; // the balance the panel took at creation
    qint64 fee = 0;         // the handling fee the panel adds at checkout
    qint64 payable = 0;     // what the checkout charges
};
// The fee a method adds to `total` at checkout (percent rounded to the cent
// plus the fixed part); 0 for a total of 0.
qint64 handlingFee(const json &method, qint64 total);
// What the panel's coupon record ("type" 1: "value" cents off; 2: "value"
// percent off, rounded to the cent) takes from `amount`, never more.
qint64 couponDiscount(const json &coupon, qint64 amount);
// `method` may be null (no method chosen). A fee an earlier checkout left on
// the order ("handling_amount") is not charged: the checkout replaces it.
PaymentAmounts paymentAmounts(const json &order, const json *method);

bool isBalanceMethod(const QString &name);
QString methodTone(const QString &name);
QString methodIcon(const QString &name);
// "handling_fee_percent" as the panel wrote it; empty when not above 0.
QString methodFeeText(const json &method);
// A plan order the page may re-create with a coupon or the balance.
bool orderRecreatable(const json &order);
bool orderPaid(const json &order);

// How a payment dialog (the QR code, the tip after the browser) ended: closed
// by the user, "Payment Completed" while the panel has not seen the payment
// yet, "View" the orders, or the panel reported the order paid.
enum class PaymentDialogEnd { closed, completed, view, paid };
// The dialog's result: "paid", "completed", "view"; anything else is closed.
PaymentDialogEnd paymentDialogEnd(const QVariant &result);
// The panel's order check ({"success", "data": status}) says the order is
// paid: being opened (1) or done (3).
bool checkSaysPaid(const json &result);

enum class CheckoutKind { settled, paymentUrl, qrCode, unrecognised, failed };
// The checkout answer body (the panels send it without the envelope).
CheckoutKind classifyCheckout(const json &answer);
QString checkoutPayload(const json &answer);
// Payment addresses reach the browser, and pictures are loaded, only as
// absolute http(s) addresses with a host.
bool isWebAddress(const QString &text);

// JSON maps to and from the QML side (orders are handed between pages).
QVariantMap toVariantMap(const json &object);
json fromVariantMap(const QVariantMap &map);

// ---- Activation ------------------------------------------------------------

enum class ActivationOutcome { activated, stillActivating, timedOut, failed, importFailed };
QString activationMessage(ActivationOutcome outcome);

} // namespace kerravo::store
