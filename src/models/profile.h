#pragma once

// One subscription profile, its rule override and its traffic figures.

#include "models/clash_config.h"

namespace kerravo {

// The four traffic figures of a subscription, as the source gives them (0
// where it gives none).
struct SubscriptionInfo {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;

    KERRAVO_JSON_RECORD(SubscriptionInfo);

    // The core's form: "Upload", "Download", "Total", "Expire". An absent
    // object gives no record; a read failure is reported like any other.
    static std::optional<ReadResult<SubscriptionInfo>> fromCoreJson(const json *object);
    static std::optional<ReadResult<SubscriptionInfo>> fromCoreJson(const ordered_json *object);
    ordered_json toCoreJson() const;
    // The "subscription-userinfo" header: upload=N; download=N; total=N; expire=N.
    // Always a record; what cannot be read counts as 0.
    static SubscriptionInfo fromHeader(const std::optional<QString> &value);
};

struct OverrideRule {
    OverrideRuleType type = OverrideRuleType::added;
    QList<Rule> overrideRules;
    QList<Rule> addedRules;

    KERRAVO_JSON_RECORD(OverrideRule);
    // The list of the override's type.
    const QList<Rule> &currentRules() const {
        return type == OverrideRuleType::override ? overrideRules : addedRules;
    }
};

struct OverrideData {
    bool enable = false;
    OverrideRule rule;

    KERRAVO_JSON_RECORD(OverrideData);
    // The rule lines the override contributes: none when it is off.
    QStringList ruleTexts() const;
};

struct Profile {
    QString id;
    std::optional<QString> label;
    std::optional<QString> currentGroupName;
    QString url;
    std::optional<DateTime> lastUpdateDate; // local
    Micros autoUpdateDuration = std::chrono::hours(24);
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    QMap<QString, QString> selectedMap; // group name -> proxy name
    QSet<QString> unfoldSet;
    OverrideData overrideData;
    bool isUpdating = false; // run-time only, never stored

    KERRAVO_JSON_RECORD(Profile);

    // A new profile for a subscription URL, its id the creation time in ms.
    static Profile normal(const QString &url = QString());
    // The file name of the profile's document.
    QString fileName() const { return id + QStringLiteral(".yaml"); }
};

} // namespace kerravo
