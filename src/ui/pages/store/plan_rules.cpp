/*
 * Turns a plan record into what the store shows and sells: price options, labels, renewal and
 * saving lines, chips and feature rows. periodSpecs() joins the panel's period table with the
 * app's texts once, and the period functions look keys, months and texts up in it.
 * buildPriceOptions() returns marked and sorted options, modernOptions() plain ones in table
 * order, so an index into one list means nothing in the other. Prices stay in cents until
 * planPriceText() formats them.
 */
#include "ui/pages/store/plan_rules.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "ui/pages/store/store_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kerravo::store {

namespace {} // namespace

const QList<PeriodSpec> &periodSpecs() {
    // The texts of each period of the plan record, in its order: classic
    // label, modern label, modern suffix, history name, payment name.
    using M = AppMessageGetters;
    // Rows are matched to planPeriods() by position alone, so both tables need the same order and
    // this one at least as many rows; a period added there without a row here would read past the
    // end.
    static const MessageGetter texts[][5] = {
        {&M::oneMonth, &M::periodMonthly, &M::perMonthSuffix, &M::periodMonthly, &M::paymentPeriodMonthly},
        {&M::threeMonths, &M::periodQuarterly, &M::perQuarterSuffix, &M::periodQuarterly,
         &M::paymentPeriodQuarterly},
        {&M::sixMonths, &M::periodHalfYear, &M::perHalfYearSuffix, &M::periodSemiAnnual,
         &M::paymentPeriodHalfYear},
        {&M::twelveMonths, &M::periodYearly, &M::perYearSuffix, &M::periodAnnual, &M::paymentPeriodYearly},
        {&M::twentyFourMonths, &M::periodTwoYear, &M::perTwoYearSuffix, &M::periodBiennial,
         &M::paymentPeriodTwoYear},
        {&M::thirtySixMonths, &M::periodThreeYear, &M::perThreeYearSuffix, &M::periodTriennial,
         &M::paymentPeriodThreeYear},
        {&M::permanent, &M::periodPermanent, nullptr, nullptr, &M::paymentPeriodPermanent},
    };
    static const QList<PeriodSpec> specs = [] {
        QList<PeriodSpec> out;
        for (qsizetype i = 0; i < planPeriods().size(); ++i) {
            const PlanPeriod &p = planPeriods()[i];
            const MessageGetter *t = texts[i];
            out << PeriodSpec{p.key, p.synonym, p.months, t[0], t[1], t[2], t[3], t[4]};
        }
        return out;
    }();
    return specs;
}

std::optional<qint64> planPrice(const PlanInfo &plan, int periodIndex) {
    // The table's price entry is a pointer to a member of PlanInfo, so the table decides which
    // field is read. periodIndex is not checked here and has to be below planPeriods().size().
    return plan.*planPeriods()[periodIndex].price;
}

int monthsOfPeriod(const QString &key) {
    for (const PeriodSpec &spec : periodSpecs())
        if (key == QLatin1String(spec.key) || key == QLatin1String(spec.synonym))
            return spec.months;
    // The permanent period also has 0 months, so a caller that must tell it from an unknown key
    // compares the key itself, as renewalText() does.
    return 0;
}

QString toPanelPeriodKey(const QString &period, bool *matched) {
    if (matched)
        *matched = true;
    // A key with this ending is not looked up in the table, so one that is no billing period, such
    // as "reset_price", passes as it is.
    if (period.endsWith(QLatin1String("_price")))
        return period;
    for (const PeriodSpec &spec : periodSpecs()) {
        if (period == QLatin1String(spec.synonym))
            return QString::fromLatin1(spec.key);
        // not a catalogue text: the panel's period names, matched
        if (spec.months > 0 && period == QString::number(spec.months) + QStringLiteral("个月"))
            return QString::fromLatin1(spec.key);
    }
    if (matched)
        *matched = false;
    return period;
}

QList<PriceOption> buildPriceOptions(const PlanInfo &plan) {
    QList<PriceOption> options;
    // With 1000 a month, a year at 9600 saves 1000 * 12 - 9600 = 2400. The saving is negative when
    // the longer period costs more, and optionSavingText() then shows nothing.
    const std::optional<qint64> month = plan.monthPrice;
    for (int i = 0; i < periodSpecs().size(); ++i) {
        const std::optional<qint64> price = planPrice(plan, i);
        // A price of 0 stays in as a free option; only a missing or negative price drops the
        // period.
        if (!price || *price < 0)
            continue;
        const PeriodSpec &spec = periodSpecs()[i];
        PriceOption o;
        o.period = QString::fromLatin1(spec.key);
        o.price = *price;
        o.months = spec.months;
        // Savings only against the plan's own monthly price: no invented
        // reference for plans that have none.
        if (spec.months > 1 && month && *month >= 1)
            o.savings = *month * spec.months - *price;
        o.recommended = spec.months == 12;
        options << o;
    }
    // Finds the lowest price per month in whole cents: 1000 for one month, 2700 for three and 9600
    // for twelve give 1000, 900 and 800, so the yearly option wins. Permanent options have no
    // months to divide by and are left out, and on a tie the earlier option stays.
    int best = -1;
    qint64 bestPerMonth = 0;
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].months <= 0)
            continue;
        const qint64 perMonth = options[i].price / options[i].months;
        if (perMonth > 0 && perMonth < 999999 && (best < 0 || perMonth < bestPerMonth)) {
            best = i;
            bestPerMonth = perMonth;
        }
    }
    if (best >= 0) {
        options[best].recommended = true;
        options[best].isNewUser = true;
    }
    // Sorting comes after marking because best is an index into the unsorted list. From here on
    // positions differ from the period table, and a stored selection refers to this sorted order.
    std::stable_sort(options.begin(), options.end(), [](const PriceOption &a, const PriceOption &b) {
        return comparePriceOptions(a, b) < 0;
    });
    return options;
}

int comparePriceOptions(const PriceOption &a, const PriceOption &b) {
    if (a.isNewUser != b.isNewUser)
        return a.isNewUser ? -1 : 1;
    if (a.recommended != b.recommended)
        return a.recommended ? -1 : 1;
    // Compared and not subtracted, since the difference of two qint64 values may not fit the int
    // result.
    return a.price < b.price ? -1 : (a.price > b.price ? 1 : 0);
}

int preselectedPriceIndex(const QList<PriceOption> &options) {
    if (options.isEmpty())
        return -1;
    // Lists from buildPriceOptions() have their marked options in front, so the search matters
    // only for a list in another order.
    for (int i = 0; i < options.size(); ++i)
        if (options[i].isNewUser || options[i].recommended)
            return i;
    return 0;
}

std::optional<PriceOption> effectiveOption(const QList<PriceOption> &options, std::optional<int> chosen) {
    // An index outside the list is treated like no choice.
    if (chosen && *chosen >= 0 && *chosen < options.size())
        return options[*chosen];
    for (const PriceOption &o : options)
        if (o.recommended)
            return o;
    if (!options.isEmpty())
        return options.first();
    return std::nullopt;
}

bool purchasable(const PlanInfo &plan) {
    return !buildPriceOptions(plan).isEmpty();
}

// Looks for fragments of the panel's message, so a refusal worded without them is handled by the
// caller as an ordinary error.
bool isUnpaidOrderRefusal(const QString &text) {
    return text.contains(QStringLiteral("未付款")) || text.contains(QStringLiteral("开通中")) ||
           text.contains(QStringLiteral("unpaid or pending order"), Qt::CaseInsensitive);
}

QString optionLabel(const PriceOption &option) {
    for (const PeriodSpec &spec : periodSpecs())
        if (option.period == QLatin1String(spec.key))
            return textOf(spec.label);
    return option.period;
}

QString optionDiscountText(const PriceOption &option) {
    // Handled before the division below, which would otherwise divide by 0.
    if (option.months == 0)
        return appMessages().permanentNoneed();
    if (option.months == 1)
        return QString();
    // Whole cents, rounded down: 1000 for three months shows 333 a month.
    return appMessages().pricePerMonth(planPriceText(option.price / option.months));
}

QString optionSavingText(const PriceOption &option) {
    if (option.savings > 0)
        return appMessages().saveAmount(planPriceText(option.savings));
    return QString();
}

QString renewalText(const PlanInfo &plan, const std::optional<PriceOption> &chosen) {
    if (!chosen)
        return appMessages().renewalPerYear(
            yuan(plan.yearPrice ? planPriceText(*plan.yearPrice) : QStringLiteral("0")));
    const QString amount = yuan(planPriceText(chosen->price));
    switch (monthsOfPeriod(chosen->period)) {
    case 1:
        return appMessages().renewalPerMonth(amount);
    case 3:
        return appMessages().renewalPerQuarter(amount);
    case 6:
        return appMessages().renewalPerHalfYear(amount);
    case 12:
        return appMessages().renewalPerYear(amount);
    case 24:
        return appMessages().renewalPerTwoYears(amount);
    case 36:
        return appMessages().renewalPerThreeYears(amount);
    default:
        break;
    }
    // The permanent period has 0 months and falls through the switch, so it is recognised by its
    // key here; an unknown period shows the bare amount.
    if (chosen->period == QLatin1String("onetime_price") || chosen->period == QLatin1String("onetime"))
        return appMessages().permanentNoRenewal();
    return amount;
}

QString shortPlanLabel(const QString &name) {
    static const QRegularExpression strip(QStringLiteral("[^\\x{4e00}-\\x{9fa5}a-zA-Z0-9\\s]"));
    QString clean = QString(name).remove(strip).trimmed();
    struct Rule {
        const char16_t *a;
        const char16_t *b;
        const char16_t *label;
    };
    // not a catalogue text: the panel's plan names and their short forms
    static const Rule rules[] = {
        {u"钻石SVIP", nullptr, u"钻石SVIP"}, {u"钻石", nullptr, u"钻石"},
        {u"企业SVIP", u"A", u"企业A"},       {u"企业SVIP", nullptr, u"企业S"},
        {u"企业", nullptr, u"企业"},         {u"铂金VIP", u"年付", u"铂金年付"},
        {u"铂金", nullptr, u"铂金"},         {u"黄金VIP", u"年付", u"黄金年付"},
        {u"黄金", nullptr, u"黄金"},         {u"青铜", u"年付", u"青铜年付"},
        {u"青铜", nullptr, u"青铜"},         {u"120", u"G", u"120G包"},
        {u"450", u"G", u"450G包"},           {u"900", u"G", u"900G包"},
        {u"1500", u"G", u"1500G包"},         {u"海外", u"A", u"海外A"},
        {u"海外", u"S", u"海外S"},           {u"海外", nullptr, u"海外"},
    };
    // The first match wins, so the order of the table matters: the narrower entries stand before
    // the general one, or "铂金VIP年付" would end as "铂金" and not as "铂金年付".
    for (const Rule &r : rules)
        if (clean.contains(QString::fromUtf16(r.a)) && (!r.b || clean.contains(QString::fromUtf16(r.b))))
            return QString::fromUtf16(r.label);
    // The order counts here too: cutting "VIP" before "SVIP" would leave a stray S.
    for (const char16_t *word :
         // not a catalogue text: words cut from the panel's plan names
         {u"套餐", u"SVIP", u"VIP", u"个人", u"升级版", u"不限时", u"流量包", u"高级", u"全节点"})
        clean.remove(QString::fromUtf16(word));
    clean = clean.trimmed();
    // A chip holds six characters, whatever the script.
    if (clean.size() > 6)
        clean = clean.left(6);
    // A name made only of cut words, such as "VIP套餐", is empty by now.
    return clean.isEmpty() ? QStringLiteral("VIP") : clean;
}

bool isPremiumChip(const QString &name) {
    return name.contains(QLatin1String("PRO")) || name.contains(QLatin1String("PRIME"));
}

QList<Privilege> privilegesOf(const PlanInfo &plan) {
    return {
        {QStringLiteral("data_usage"), appMessages().trafficPrivilege(),
         appMessages().trafficPerMonth(plan.transferEnable), QStringLiteral("primary")},
        {QStringLiteral("devices"), appMessages().multiDevice(),
         plan.deviceLimit < 1 ? appMessages().unlimited() : appMessages().devices(plan.deviceLimit),
         QStringLiteral("privilegeDevices")},
        {QStringLiteral("speed"), appMessages().highSpeedNetwork(),
         plan.speedLimit < 1 ? appMessages().noSpeedLimit()
                             : QString::number(plan.speedLimit) + QStringLiteral("Mbps"),
         QStringLiteral("privilegeSpeed")},
    };
}

QList<PlanFeature> featuresFromHtml(const QString &content) {
    QList<PlanFeature> out;
    if (content.isEmpty())
        return out;
    const auto opts =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    static const QStringList patterns{QStringLiteral("<h4[^>]*>(.*?)</h4>"),
                                      QStringLiteral("<p[^>]*>(.*?)</p>"),
                                      QStringLiteral("<li[^>]*>(.*?)</li>")};
    // Starts as the li pattern, which yields no rows when none of the patterns matches. The first
    // pattern with a hit is used alone, so a description with h4 headings gives no rows for its
    // paragraphs.
    QRegularExpression chosen(patterns.last(), opts);
    for (const QString &p : patterns) {
        QRegularExpression re(p, opts);
        if (re.match(content).hasMatch()) {
            chosen = re;
            break;
        }
    }
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (auto it = chosen.globalMatch(content); it.hasNext();) {
        QString text = it.next().captured(1);
        if (text.trimmed().isEmpty())
            continue;
        // Tags become spaces so that neighbouring words do not run together: "<b>Fast</b>line"
        // gives "Fast line".
        text.replace(tag, QStringLiteral(" "));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        text.replace(blanks, QStringLiteral(" "));
        text = text.trimmed();
        if (!text.isEmpty())
            out << PlanFeature{text, true};
    }
    return out;
}

QList<PlanFeature> featureRows(const PlanInfo &plan) {
    QList<PlanFeature> rows;
    // Structured features replace the HTML ones entirely. Both go through cleanFeatureText(),
    // which decodes entities featuresFromHtml() leaves in place, and rows that end up blank are
    // dropped.
    const QList<PlanFeature> source =
        plan.features.isEmpty() ? featuresFromHtml(plan.content.value_or(QString())) : plan.features;
    for (const PlanFeature &f : source) {
        const QString text = cleanFeatureText(f.feature);
        if (!text.isEmpty())
            rows << PlanFeature{text, f.support};
    }
    return rows;
}

QString cleanFeatureText(const QString &text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString out = text;
    // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as visible text.
    out.remove(tag);
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return out.trimmed();
}

QList<PriceOption> modernOptions(const PlanInfo &plan) {
    QList<PriceOption> out;
    for (int i = 0; i < periodSpecs().size(); ++i) {
        const std::optional<qint64> price = planPrice(plan, i);
        if (!price || *price <= 0)
            continue;
        PriceOption o;
        o.period = QString::fromLatin1(periodSpecs()[i].key);
        o.price = *price;
        o.months = periodSpecs()[i].months;
        out << o;
    }
    return out;
}

QString modernSuffix(int months) {
    // Takes the first row with this many months; 0 finds the permanent row, whose suffix getter is
    // null.
    for (const PeriodSpec &spec : periodSpecs())
        if (spec.months == months)
            return textOf(spec.suffix);
    return appMessages().perMonthSuffix();
}

qint64 threeYearSavings(const PlanInfo &plan) {
    if (!plan.monthPrice || *plan.monthPrice < 1 || !plan.threeYearPrice || *plan.threeYearPrice <= 0)
        return 0;
    // 1000 a month against 25200 for three years gives 36000 - 25200 = 10800; a dearer three-year
    // price gives 0.
    return std::max<qint64>(0, *plan.monthPrice * 36 - *plan.threeYearPrice);
}

} // namespace kerravo::store
