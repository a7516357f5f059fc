#include "ui/pages/store/store_rules.h"

#include "l10n/currency_sign.h"
#include "l10n/message_lookup.h"
#include "models/json_values.h"
#include "ui/pages/account/account_rules.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kerravo::store {

namespace {

QString msg(const char *key, const QVariantList &args = {}) {
    return MessageLookup().message(QString::fromLatin1(key), args);
}

// A whole number of a JSON value: an integer, or a real without fraction.
std::optional<qint64> wholeNumber(const json &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::abs(d) < 9e15)
            return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// Integer field or null (0); a field of another type is a read error.
bool readInt(const json &object, const char *key, qint64 *out, QString *error) {
    const json *v = member(object, key);
    if (!v || v->is_null()) {
        if (out)
            *out = 0;
        return true;
    }
    if (v->is_number_integer()) {
        if (out)
            *out = v->get<qint64>();
        return true;
    }
    *error = QStringLiteral("type 'String' is not a subtype of type 'int?' (%1)").arg(QLatin1String(key));
    if (v->is_number_float())
        *error = QStringLiteral("type 'double' is not a subtype of type 'int?' (%1)").arg(QLatin1String(key));
    return false;
}

std::optional<PlanFeature> readFeature(const json &entry) {
    if (!entry.is_object())
        return std::nullopt;
    PlanFeature f;
    const json *text = member(entry, "feature");
    const json *support = member(entry, "support");
    if (text && !text->is_null() && !text->is_string())
        return std::nullopt;
    if (support && !support->is_null() && !support->is_boolean())
        return std::nullopt;
    if (text && text->is_string())
        f.feature = jsonText(*text);
    if (support && support->is_boolean())
        f.support = support->get<bool>();
    return f;
}

// A list of feature maps; none when any entry is unreadable.
std::optional<QList<PlanFeature>> readFeatures(const json &list) {
    if (!list.is_array())
        return std::nullopt;
    QList<PlanFeature> out;
    for (const json &entry : list) {
        std::optional<PlanFeature> f = readFeature(entry);
        if (!f)
            return std::nullopt;
        out << *f;
    }
    return out;
}

std::optional<qint64> PlanInfo::*priceField(int index) {
    static constexpr std::optional<qint64> PlanInfo::*fields[] = {
        &PlanInfo::monthPrice,   &PlanInfo::quarterPrice,   &PlanInfo::halfYearPrice, &PlanInfo::yearPrice,
        &PlanInfo::twoYearPrice, &PlanInfo::threeYearPrice, &PlanInfo::onetimePrice};
    return fields[index];
}

} // namespace

// ---- Money -----------------------------------------------------------------

QString planPriceText(qint64 cents) {
    if (cents % 100 == 0)
        return QString::number(cents / 100);
    QString text = moneyText(cents);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString moneyText(qint64 cents) {
    const qint64 whole = std::abs(cents);
    return (cents < 0 ? QStringLiteral("-") : QString()) + QString::number(whole / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(whole % 100, 2, 10, QLatin1Char('0'));
}

QString yuan(const QString &amount) {
    return yuanAmount(amount);
}

// ---- Plans -----------------------------------------------------------------

std::optional<qint64> parsePlanPrice(const json &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    double d = 0;
    if (value.is_number_float()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        d = jsonText(value).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d) || std::abs(d) > 9e15)
        return std::nullopt;
    return static_cast<qint64>(std::round(d));
}

const QList<PeriodSpec> &periodSpecs() {
    static const QList<PeriodSpec> specs{
        {"month_price", "monthly", 1, "oneMonth", "periodMonthly", "perMonthSuffix", "periodMonthly",
         "paymentPeriodMonthly"},
        {"quarter_price", "quarterly", 3, "threeMonths", "periodQuarterly", "perQuarterSuffix",
         "periodQuarterly", "paymentPeriodQuarterly"},
        {"half_year_price", "half_yearly", 6, "sixMonths", "periodHalfYear", "perHalfYearSuffix",
         "periodSemiAnnual", "paymentPeriodHalfYear"},
        {"year_price", "yearly", 12, "twelveMonths", "periodYearly", "perYearSuffix", "periodAnnual",
         "paymentPeriodYearly"},
        {"two_year_price", "two_yearly", 24, "twentyFourMonths", "periodTwoYear", "perTwoYearSuffix",
         "periodBiennial", "paymentPeriodTwoYear"},
        {"three_year_price", "three_yearly", 36, "thirtySixMonths", "periodThreeYear", "perThreeYearSuffix",
         "periodTriennial", "paymentPeriodThreeYear"},
        {"onetime_price", "onetime", 0, "permanent", "periodPermanent", "", nullptr,
         "paymentPeriodPermanent"},
    };
    return specs;
}

std::optional<qint64> planPrice(const PlanInfo &plan, int periodIndex) {
    return plan.*priceField(periodIndex);
}

PlanRead readPlan(const json &object) {
    PlanRead out;
    if (!object.is_object()) {
        out.error = QStringLiteral("not an object");
        return out;
    }
    PlanInfo p;
    QString error;
    if (!readInt(object, "id", &p.id, &error) ||
        !readInt(object, "transfer_enable", &p.transferEnable, &error) ||
        !readInt(object, "speed_limit", &p.speedLimit, &error) ||
        !readInt(object, "device_limit", &p.deviceLimit, &error)) {
        out.error = error;
        return out;
    }
    for (const char *key :
         {"group_id", "capacity_limit", "reset_traffic_method", "sort", "created_at", "updated_at"})
        if (!readInt(object, key, nullptr, &error)) {
            out.error = error;
            return out;
        }
    if (const json *name = member(object, "name"); name && !name->is_null()) {
        if (!name->is_string()) {
            out.error = QStringLiteral("type 'int' is not a subtype of type 'String?' (name)");
            return out;
        }
        p.name = jsonText(*name);
    }
    if (const json *tags = member(object, "tags"); tags && !tags->is_null() && !tags->is_array()) {
        out.error = QStringLiteral("tags is not a list");
        return out;
    }
    if (const json *content = member(object, "content")) {
        if (content->is_string() && !content->get_ref<const std::string &>().empty()) {
            p.content = jsonText(*content);
            const json parsed = json::parse(content->get_ref<const std::string &>(), nullptr, false);
            if (std::optional<QList<PlanFeature>> f = readFeatures(parsed))
                p.features = *f;
        } else if (content->is_array()) {
            p.features = readFeatures(*content).value_or(QList<PlanFeature>());
        }
    }
    const json *prices = member(object, "prices");
    if (prices && !prices->is_object())
        prices = nullptr;
    for (int i = 0; i < periodSpecs().size(); ++i) {
        const PeriodSpec &spec = periodSpecs()[i];
        std::optional<qint64> price;
        if (prices)
            if (const json *v = member(*prices, spec.synonym))
                price = parsePlanPrice(*v);
        if (!price)
            if (const json *v = member(object, spec.key))
                price = parsePlanPrice(*v);
        p.*priceField(i) = price;
    }
    out.plan = std::move(p);
    return out;
}

QList<PlanInfo> readPlans(const json &list, QStringList *errors) {
    QList<PlanInfo> plans;
    if (!list.is_array())
        return plans;
    int index = 0;
    for (const json &entry : list) {
        const int at = index++;
        if (!entry.is_object())
            continue;
        PlanRead read = readPlan(entry);
        if (read.plan)
            plans << *read.plan;
        else if (errors)
            // not a catalogue text: a line for the store's log
            *errors << QStringLiteral("解析第%1个套餐失败: %2").arg(at).arg(read.error);
    }
    return plans;
}

int monthsOfPeriod(const QString &key) {
    for (const PeriodSpec &spec : periodSpecs())
        if (key == QLatin1String(spec.key) || key == QLatin1String(spec.synonym))
            return spec.months;
    return 0;
}

QString toPanelPeriodKey(const QString &period, bool *matched) {
    if (matched)
        *matched = true;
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
    const std::optional<qint64> month = plan.monthPrice;
    for (int i = 0; i < periodSpecs().size(); ++i) {
        const std::optional<qint64> price = planPrice(plan, i);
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
    return a.price < b.price ? -1 : (a.price > b.price ? 1 : 0);
}

int preselectedPriceIndex(const QList<PriceOption> &options) {
    if (options.isEmpty())
        return -1;
    for (int i = 0; i < options.size(); ++i)
        if (options[i].isNewUser || options[i].recommended)
            return i;
    return 0;
}

std::optional<PriceOption> effectiveOption(const QList<PriceOption> &options, std::optional<int> chosen) {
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

QString optionLabel(const PriceOption &option) {
    for (const PeriodSpec &spec : periodSpecs())
        if (option.period == QLatin1String(spec.key))
            return msg(spec.labelKey);
    return option.period;
}

QString optionDiscountText(const PriceOption &option) {
    if (option.months == 0)
        return msg("permanentNoneed");
    if (option.months == 1)
        return QString();
    return msg("pricePerMonth", {yuan(planPriceText(option.price / option.months))});
}

QString optionSavingText(const PriceOption &option) {
    if (option.savings > 0)
        return msg("saveAmount", {planPriceText(option.savings)});
    return QString();
}

QString renewalText(const PlanInfo &plan, const std::optional<PriceOption> &chosen) {
    if (!chosen)
        return msg("renewalPerYear",
                   {yuan(plan.yearPrice ? planPriceText(*plan.yearPrice) : QStringLiteral("0"))});
    const QString amount = yuan(planPriceText(chosen->price));
    switch (monthsOfPeriod(chosen->period)) {
    case 1:
        return msg("renewalPerMonth", {amount});
    case 3:
        return msg("renewalPerQuarter", {amount});
    case 6:
        return msg("renewalPerHalfYear", {amount});
    case 12:
        return msg("renewalPerYear", {amount});
    case 24:
        return msg("renewalPerTwoYears", {amount});
    case 36:
        return msg("renewalPerThreeYears", {amount});
    default:
        break;
    }
    if (chosen->period == QLatin1String("onetime_price") || chosen->period == QLatin1String("onetime"))
        return msg("permanentNoRenewal");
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
    for (const Rule &r : rules)
        if (clean.contains(QString::fromUtf16(r.a)) && (!r.b || clean.contains(QString::fromUtf16(r.b))))
            return QString::fromUtf16(r.label);
    for (const char16_t *word :
         // not a catalogue text: words cut from the panel's plan names
         {u"套餐", u"SVIP", u"VIP", u"个人", u"升级版", u"不限时", u"流量包", u"高级", u"全节点"})
        clean.remove(QString::fromUtf16(word));
    clean = clean.trimmed();
    // Six characters of a Chinese name fit a chip; a Latin one keeps its
    // first words up to twelve letters ("Standard", not "Standa").
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fa5}]"));
    if (clean.contains(han)) {
        if (clean.size() > 6)
            clean = clean.left(6);
    } else if (clean.size() > 12) {
        const qsizetype space = clean.lastIndexOf(QLatin1Char(' '), 12);
        clean = (space > 0 ? clean.left(space) : clean.left(12)).trimmed();
    }
    return clean.isEmpty() ? QStringLiteral("VIP") : clean;
}

bool isPremiumChip(const QString &name) {
    return name.contains(QLatin1String("PRO")) || name.contains(QLatin1String("PRIME"));
}

QList<Privilege> privilegesOf(const PlanInfo &plan) {
    return {
        {QStringLiteral("data_usage"), msg("trafficPrivilege"), msg("trafficPerMonth", {plan.transferEnable}),
         QStringLiteral("primary")},
        {QStringLiteral("devices"), msg("multiDevice"),
         plan.deviceLimit < 1 ? msg("unlimited") : msg("devices", {plan.deviceLimit}),
         QStringLiteral("info")},
        {QStringLiteral("speed"), msg("highSpeedNetwork"),
         plan.speedLimit < 1 ? msg("noSpeedLimit")
                             : QString::number(plan.speedLimit) + QStringLiteral("Mbps"),
         QStringLiteral("danger")},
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
    for (const PeriodSpec &spec : periodSpecs())
        if (spec.months == months)
            return *spec.suffixKey ? msg(spec.suffixKey) : QString();
    return msg("perMonthSuffix");
}

qint64 threeYearSavings(const PlanInfo &plan) {
    if (!plan.monthPrice || *plan.monthPrice < 1 || !plan.threeYearPrice || *plan.threeYearPrice <= 0)
        return 0;
    return std::max<qint64>(0, *plan.monthPrice * 36 - *plan.threeYearPrice);
}

// ---- Orders ----------------------------------------------------------------

std::optional<int> orderStatus(const json &order) {
    const json *v = member(order, "status");
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || std::abs(d) > 1e9)
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (v->is_string()) {
        bool ok = false;
        const int n = jsonText(*v).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

QString orderStatusKey(std::optional<int> status) {
    static const char *keys[] = {"statusPending", "statusPaid", "statusCancelled", "statusCompleted",
                                 "statusDiscounted"};
    // An order without a readable status is one the panel has not settled:
    // shown pending, with its pay and cancel buttons.
    const int value = status.value_or(0);
    if (value >= 0 && value <= 4)
        return QString::fromLatin1(keys[value]);
    return QStringLiteral("statusUnknown");
}

QString orderStatusTone(std::optional<int> status) {
    switch (status.value_or(0)) {
    case 0:
        return QStringLiteral("warning");
    case 1:
        return QStringLiteral("success");
    case 3:
        return QStringLiteral("info");
    case 4:
        return QStringLiteral("premium");
    default:
        return QStringLiteral("muted");
    }
}

bool orderActionable(std::optional<int> status) {
    return status.value_or(0) == 0;
}

QString periodDisplayName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key) && spec.historyKey)
            return msg(spec.historyKey);
    return period;
}

QString paymentPeriodName(const QString &period) {
    for (const PeriodSpec &spec : periodSpecs())
        if (period == QLatin1String(spec.key))
            return msg(spec.paymentKey);
    return period;
}

bool hasCreatedAt(const json &order) {
    const json *v = member(order, "created_at");
    return v && !v->is_null();
}

std::optional<qint64> createdAtSeconds(const json &order) {
    const json *v = member(order, "created_at");
    if (!v || v->is_null())
        return std::nullopt;
    if (std::optional<qint64> n = wholeNumber(*v))
        return n;
    if (!v->is_string())
        return std::nullopt;
    const QString text = jsonText(*v).trimmed();
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (ok)
        return n;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid())
        return std::nullopt;
    return at.toSecsSinceEpoch();
}

bool isWithinLastHalfYear(const json &order, qint64 nowSecs) {
    if (!hasCreatedAt(order))
        return true;
    const std::optional<qint64> at = createdAtSeconds(order);
    return !at || *at > nowSecs - 15'552'000;
}

QString formatOrderTime(const json &order) {
    if (!hasCreatedAt(order))
        return QStringLiteral("N/A");
    const std::optional<qint64> at = createdAtSeconds(order);
    if (!at || *at <= 0)
        return msg("statusUnknown");
    return QDateTime::fromSecsSinceEpoch(*at).toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString orderPlanName(const json &order) {
    const json *plan = member(order, "plan");
    const json *name = plan ? member(*plan, "name") : nullptr;
    if (!name || name->is_null())
        return QStringLiteral("N/A");
    return jsonText(*name);
}

OrderList readOrders(const json &list) {
    OrderList out;
    if (!list.is_array())
        return out;
    for (const json &entry : list) {
        if (entry.is_object())
            out.orders << entry;
        else
            ++out.skipped;
    }
    return out;
}

// ---- Payment ---------------------------------------------------------------

qint64 centsField(const json &object, const char *key) {
    const json *v = member(object, key);
    if (!v || v->is_null())
        return 0;
    if (std::optional<qint64> n = wholeNumber(*v))
        return *n;
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = jsonText(*v).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

qint64 handlingFee(const json &method, qint64 total) {
    if (total <= 0 || !method.is_object())
        return 0;
    double percent = 0;
    if (const json *p = member(method, "handling_fee_percent")) {
        if (p->is_number())
            percent = p->get<double>();
        else if (p->is_string())
            percent = jsonText(*p).trimmed().toDouble();
    }
    if (!std::isfinite(percent) || percent < 0)
        percent = 0;
    const qint64 fixed = std::max<qint64>(0, centsField(method, "handling_fee_fixed"));
    return static_cast<qint64>(std::floor(total * percent / 100.0 + 0.5)) + fixed;
}

qint64 couponDiscount(const json &coupon, qint64 amount) {
    if (amount <= 0 || !coupon.is_object())
        return 0;
    const qint64 value = std::max<qint64>(0, centsField(coupon, "value"));
    const qint64 off =
        centsField(coupon, "type") == 2 ? (amount * std::min<qint64>(value, 100) + 50) / 100 : value;
    return std::clamp<qint64>(off, 0, amount);
}

PaymentAmounts paymentAmounts(const json &order, const json *method) {
    PaymentAmounts a;
    // The panels keep the fee of the last checkout beside the total
    // ("handling_amount") and replace it at the next one: only the method
    // chosen now adds its fee.
    const qint64 total = std::max<qint64>(0, centsField(order, "total_amount"));
    a.discount = std::max<qint64>(0, centsField(order, "discount_amount"));
    a.balanceUsed = std::max<qint64>(0, centsField(order, "balance_amount"));
    a.orderAmount = total + a.discount + a.balanceUsed;
    if (a.orderAmount <= 0) {
        const json *plan = member(order, "plan");
        const json *period = member(order, "period");
        if (plan && period)
            a.orderAmount = centsField(*plan, toStd(jsonText(*period)).c_str());
    }
    a.fee = method ? handlingFee(*method, total) : 0;
    a.payable = total + a.fee;
    return a;
}

bool isBalanceMethod(const QString &name) {
    return name.contains(QStringLiteral("余额")) || name.toLower().contains(QLatin1String("balance"));
}

QString methodTone(const QString &name) {
    if (isBalanceMethod(name))
        return QStringLiteral("primary");
    if (name.contains(QStringLiteral("支付宝")) || name.contains(QLatin1String("Alipay")))
        return QStringLiteral("info");
    if (name.contains(QStringLiteral("微信")) || name.contains(QLatin1String("WeChat")))
        return QStringLiteral("success");
    if (name.contains(QStringLiteral("银行")) || name.contains(QLatin1String("Bank")))
        return QStringLiteral("warning");
    if (name.contains(QLatin1String("PayPal")))
        return QStringLiteral("brandDeep");
    return QStringLiteral("premium");
}

QString methodIcon(const QString &name) {
    if (isBalanceMethod(name))
        return QStringLiteral("wallet");
    if (name.contains(QStringLiteral("微信")) || name.contains(QLatin1String("WeChat")))
        return QStringLiteral("chat");
    if (name.contains(QStringLiteral("银行")) || name.contains(QLatin1String("Bank")))
        return QStringLiteral("account_balance");
    return QStringLiteral("payment");
}

QString methodFeeText(const json &method) {
    const json *p = member(method, "handling_fee_percent");
    if (!p || p->is_null())
        return QString();
    double value = 0;
    if (p->is_number())
        value = p->get<double>();
    else if (p->is_string())
        value = jsonText(*p).trimmed().toDouble();
    return value > 0 ? jsonText(*p) : QString();
}

bool orderRecreatable(const json &order) {
    const QString period = jsonText(member(order, "period") ? order["period"] : json());
    return centsField(order, "plan_id") > 0 && period.endsWith(QLatin1String("_price")) &&
           period != QLatin1String("reset_price") && !orderPaid(order);
}

PaymentDialogEnd paymentDialogEnd(const QVariant &result) {
    const QString text = result.typeId() == QMetaType::QString ? result.toString() : QString();
    if (text == QLatin1String("paid"))
        return PaymentDialogEnd::paid;
    if (text == QLatin1String("completed"))
        return PaymentDialogEnd::completed;
    if (text == QLatin1String("view"))
        return PaymentDialogEnd::view;
    return PaymentDialogEnd::closed;
}

bool checkSaysPaid(const json &result) {
    if (!result.is_object() || !result.value("success", false))
        return false;
    const std::optional<int> status = orderStatus(json{{"status", result.value("data", json())}});
    return status == 1 || status == 3;
}

bool orderPaid(const json &order) {
    const std::optional<int> status = orderStatus(order);
    return status && *status != 0;
}

namespace {
std::optional<int> checkoutType(const json &answer) {
    const json *t = member(answer, "type");
    if (!t || t->is_null())
        return std::nullopt;
    if (t->is_number()) {
        const double d = t->get<double>();
        if (std::isfinite(d) && std::abs(d) < 1e6)
            return static_cast<int>(d);
        return std::nullopt;
    }
    bool ok = false;
    const int n = jsonText(*t).trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
} // namespace

QString checkoutPayload(const json &answer) {
    const json *data = member(answer, "data");
    return data && !data->is_boolean() ? jsonText(*data) : QString();
}

CheckoutKind classifyCheckout(const json &answer) {
    const std::optional<int> type = checkoutType(answer);
    const QString payload = checkoutPayload(answer);
    // A payment step the panel names wins over a bare "success": the order
    // is not settled while a payment address is still to be visited.
    if (type == 1 && !payload.isEmpty())
        return CheckoutKind::paymentUrl;
    if (type == 0 && !payload.isEmpty())
        return CheckoutKind::qrCode;
    if (const json *status = member(answer, "status");
        status && jsonText(*status) == QLatin1String("success"))
        return CheckoutKind::settled;
    if (type == -1) {
        const json *data = member(answer, "data");
        return data && data->is_boolean() && data->get<bool>() ? CheckoutKind::settled : CheckoutKind::failed;
    }
    return CheckoutKind::unrecognised;
}

bool isWebAddress(const QString &text) {
    return account::isOpenableWebUrl(text);
}

QVariantMap toVariantMap(const json &object) {
    if (!object.is_object())
        return {};
    const std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

json fromVariantMap(const QVariantMap &map) {
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    json out = json::parse(text.toStdString(), nullptr, false);
    return out.is_object() ? out : json::object();
}

// ---- Activation ------------------------------------------------------------

QString activationMessage(ActivationOutcome outcome) {
    switch (outcome) {
    case ActivationOutcome::activated:
        return msg("activationSynced");
    case ActivationOutcome::stillActivating:
        return msg("activationPending");
    case ActivationOutcome::timedOut:
        return msg("activationTimeout");
    case ActivationOutcome::importFailed:
        return msg("activationSyncFailed");
    case ActivationOutcome::failed:
        break;
    }
    return msg("activationFailed");
}

} // namespace kerravo::store
