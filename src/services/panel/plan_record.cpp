/*
 * Turns the panel's plan JSON into PlanInfo records. A list goes through readPlans, which reads
 * entries one at a time and collects a line for each plan that fails. Wrongly typed numbers, names
 * or tags reject the whole plan, whereas unreadable prices or features just stay empty. Prices are
 * read by walking the period table, whose rows point at the PlanInfo fields to fill.
 */
#include "services/panel/plan_record.h"

#include "models/json_values.h"

#include <cmath>

namespace kerravo {

namespace {

// Integer field or null (0); a field of another type is a read error.
bool readInt(const json &object, const char *key, qint64 *out, QString *error) {
    const json *v = member(object, key);
    if (!v || v->is_null()) {
        // A null out asks for the type check alone; error, in contrast, must point at a string.
        if (out)
            *out = 0;
        return true;
    }
    // Real numbers are refused even when whole: 5 is accepted, 5.0 is not.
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

// Missing or null fields keep their defaults, but a wrongly typed one rejects the entry and,
// through readFeatures, the entire list.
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
    // Also catches text that did not parse as JSON, such as HTML, because the discarded value is
    // not an array.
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

} // namespace

std::optional<qint64> parsePlanPrice(const json &value) {
    // Integers skip the double path and so keep their exact value.
    if (value.is_number_integer())
        return value.get<qint64>();
    double d = 0;
    if (value.is_number_float()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // The text is taken as cents, not as a major unit: "19.6" becomes 20 and " 1500 " becomes
        // 1500, while "free" gives none.
        d = jsonText(value).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Shuts out NaN and infinity, which text can also yield, and keeps the value below 2^53 (about
    // 9.007e15), where doubles still hold every whole number and the cast fits qint64.
    if (!std::isfinite(d) || std::abs(d) > 9e15)
        return std::nullopt;
    return static_cast<qint64>(std::round(d));
}

// A new period needs a PlanInfo field and a row here; readPlan then fills it without further
// change. The row order is the order callers see.
const QList<PlanPeriod> &planPeriods() {
    static const QList<PlanPeriod> periods{
        {"month_price", "monthly", 1, &PlanInfo::monthPrice},
        {"quarter_price", "quarterly", 3, &PlanInfo::quarterPrice},
        {"half_year_price", "half_yearly", 6, &PlanInfo::halfYearPrice},
        {"year_price", "yearly", 12, &PlanInfo::yearPrice},
        {"two_year_price", "two_yearly", 24, &PlanInfo::twoYearPrice},
        {"three_year_price", "three_yearly", 36, &PlanInfo::threeYearPrice},
        {"onetime_price", "onetime", 0, &PlanInfo::onetimePrice},
    };
    return periods;
}

PlanRead readPlan(const json &object) {
    PlanRead out;
    if (!object.is_object()) {
        out.error = QStringLiteral("not an object");
        return out;
    }
    PlanInfo p;
    QString error;
    // The || chain stops at the first bad field, so the error names that one.
    if (!readInt(object, "id", &p.id, &error) ||
        !readInt(object, "transfer_enable", &p.transferEnable, &error) ||
        !readInt(object, "speed_limit", &p.speedLimit, &error) ||
        !readInt(object, "device_limit", &p.deviceLimit, &error)) {
        out.error = error;
        return out;
    }
    // These values are not kept, yet a wrong type in one of them still rejects the plan.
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
        // The raw text is kept whether or not it holds a feature list. Parsing runs with
        // exceptions off, and text that is no list leaves features empty without failing the plan.
        if (content->is_string() && !content->get_ref<const std::string &>().empty()) {
            p.content = jsonText(*content);
            const json parsed = json::parse(content->get_ref<const std::string &>(), nullptr, false);
            if (std::optional<QList<PlanFeature>> f = readFeatures(parsed))
                p.features = *f;
        } else if (content->is_array()) {
            p.features = readFeatures(*content).value_or(QList<PlanFeature>());
        }
    }
    // A "prices" of another type is treated as absent, which leaves the "*_price" keys to supply
    // the values.
    const json *prices = member(object, "prices");
    if (prices && !prices->is_object())
        prices = nullptr;
    for (const PlanPeriod &period : planPeriods()) {
        std::optional<qint64> price;
        if (prices)
            if (const json *v = member(*prices, period.synonym))
                price = parsePlanPrice(*v);
        // Tests for presence, not for zero: a "monthly" of 0 stands, while a null "monthly" with a
        // month_price of 1500 gives 1500.
        if (!price)
            if (const json *v = member(object, period.key))
                price = parsePlanPrice(*v);
        p.*period.price = price;
    }
    // The choice depends on null, not on readability: a non-null reset_price that cannot be parsed
    // gives no price and "reset_traffic" is not consulted.
    if (const json *v = member(object, "reset_price"); v && !v->is_null())
        p.resetPrice = parsePlanPrice(*v);
    else if (const json *r = prices ? member(*prices, "reset_traffic") : nullptr; r && !r->is_null())
        p.resetPrice = parsePlanPrice(*r);
    out.plan = std::move(p);
    return out;
}

QList<PlanInfo> readPlans(const json &list, QStringList *errors) {
    QList<PlanInfo> plans;
    if (!list.is_array())
        return plans;
    int index = 0;
    for (const json &entry : list) {
        // Counted before the object test, so the reported number is the zero-based position in the
        // panel's list, skipped entries included.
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

// The pointer refers into plans and is valid only while that list is alive and unmodified; with
// duplicate ids the first wins.
const PlanInfo *PlanList::plan(qint64 id) const {
    for (const PlanInfo &p : plans)
        if (p.id == id)
            return &p;
    return nullptr;
}

PlanList readPlanList(const json &list) {
    PlanList out;
    out.plans = readPlans(list, &out.unreadable);
    return out;
}

} // namespace kerravo
