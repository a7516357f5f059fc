#pragma once

// The plan records of the panel's plan list, read from either dialect: the
// prices of each period as whole cents (XBoard's "prices" map first, then the
// "*_price" keys), the traffic reset's price ("reset_price" first, then
// XBoard's "reset_traffic"), the limits, the name and the feature list of
// "content".

#include "models/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kerravo {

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
    std::optional<qint64> resetPrice;
    qint64 transferEnable = 0;
    qint64 speedLimit = 0;
    qint64 deviceLimit = 0;
    bool operator==(const PlanInfo &) const = default;
};

// The plan's priced periods in the order the store offers them: the panel's
// price key ("month_price"), XBoard's name of it ("monthly"), the months it
// buys (0: permanent) and the field it is read into.
struct PlanPeriod {
    const char *key;
    const char *synonym;
    int months;
    std::optional<qint64> PlanInfo::*price;
};
const QList<PlanPeriod> &planPeriods();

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

// The plan list as the plan service answers it: the readable plans, and a
// line for each unreadable one (the store logs them).
struct PlanList {
    QList<PlanInfo> plans;
    QStringList unreadable;
    // The plan with that id, nullptr when the list has none.
    const PlanInfo *plan(qint64 id) const;
};
PlanList readPlanList(const json &list);

} // namespace kerravo
