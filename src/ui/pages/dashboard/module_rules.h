#pragma once

// What the home page's modules show, worked out without a screen: the
// subscription card and its reset offer, the speed texts, the location
// selector's group and node, the subscription banner and the current
// address with its flag.

#include "models/enums.h"
#include "models/group.h"
#include "models/json.h"
#include "models/traffic.h"
#include "models/view_states.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kerravo::dashboard {

using LogLine = std::function<void(const QString &)>;

// ---- Subscription card -----------------------------------------------------

// "plan_id": a number cut to a whole number, a text read as one, else 0.
qint64 readPlanId(const json *value);
// 12.50GB, or 1.25TB from 1024 GB on.
QString formatGbAmount(double gb);
// Cents as yuan with two decimals: 1500 -> 15.00.
QString moneyText(qint64 cents);

struct SubscriptionCard {
    enum class Footer { reset, expired, renew };
    QString planName;
    qint64 planId = 0;
    qint64 resetPrice = 0;
    double usedGb = 0;
    double totalGb = 0;
    double usagePercent = 0;
    QString expiryText;
    bool expired = false;
    bool resetOffer = false;
    Footer footer = Footer::renew;
    QString usedText;
    QString totalText;
    QString footerText;
    bool operator==(const SubscriptionCard &) const = default;
};

// The card of a subscription record at the instant `nowMs`; `log` gets the
// card's three lines.
SubscriptionCard readSubscriptionCard(const json &info, qint64 nowMs, const LogLine &log = {});

// ---- Traffic display -------------------------------------------------------

// 512B/s, 1.5KB/s, 2.40MB/s, 1.00GB/s.
QString formatSpeed(double bytesPerSecond);

// ---- Location selector -----------------------------------------------------

bool isSpecialGroupName(const QString &name);
std::optional<Group> findGroupByName(const QList<Group> &groups, const QString &name);

struct LocationInputs {
    QList<Group> groups;
    QMap<QString, QString> selectedMap;
    Mode mode = Mode::rule;
    std::optional<QString> currentGroupName;
    // The group the configuration's MATCH rule sends to (none: unknown).
    std::optional<QString> ruleTarget;
};

// The group the location selector names: what carries the traffic, the
// group the MATCH rule sends to in rule mode, the group GLOBAL points at in
// global mode; none in direct mode.
std::optional<QString> locationTargetName(const LocationInputs &in);

struct LocationView {
    QString title;
    QString nodeLine;
    QString badge;    // empty: none
    QString nodeName; // empty: no node (no delay is looked up)
    // The group the card opens the node picker on; empty: nothing to open.
    QString openGroupName;
    bool operator==(const LocationView &) const = default;
};

LocationView locationView(const LocationInputs &in);

// ---- Subscription banner ---------------------------------------------------

// Whether the banner shows; `log` gets its lines.
bool showSubscriptionBanner(bool signedIn, SubscriptionStatus status, const json &subscriptionInfo,
                            const LogLine &log = {});

// ---- Current address -------------------------------------------------------

struct AddressView {
    enum class Tone { normal, disconnected, detecting };
    enum class Badge { none, active, notActive };
    enum class Flag { none, icon, image };
    QString text;
    Tone tone = Tone::detecting;
    std::optional<QString> countryCode;
    Badge badge = Badge::none;
    Flag flag = Flag::none;
    QString flagUrl; // set only with Flag::image
    QString flagFallback;
    bool operator==(const AddressView &) const = default;
};

inline constexpr qint64 justSwitchedOnMs = 15'000;

// startTimeMs: when the dashboard switch turned the proxy on.
AddressView addressView(const NetworkDetectionState &detection, bool isRunning,
                        std::optional<qint64> startTimeMs, qint64 nowMs, const QString &flagServiceUrl);

// The flag image of a country: only a code of exactly two letters a-z (in
// either case) goes into the address, so nothing from the IP service can
// change the path or reach another host.
std::optional<QString> flagImageUrl(const QString &flagServiceUrl, const QString &countryCode);

} // namespace kerravo::dashboard
