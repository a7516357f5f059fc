/*
 * Works out what the home page's cards display: subscription, traffic speed, location, banner and
 * current address. The functions keep no state; the data, the present time and the log come in as
 * arguments, and the wording comes from appMessages at the time of the call. The location rules
 * work in two steps: locationTargetName picks the group, then locationView follows that group's
 * choice down to a node.
 */
#include "ui/pages/dashboard/module_rules.h"
#include "models/json_values.h"
#include "runtime/log_text.h"

#include "l10n/app_messages.h"
#include "ui/widgets/card_values.h"

#include <QDateTime>
#include <QSet>

#include <cmath>

namespace kerravo::dashboard {

namespace {

// The JSON type's name as the card's log line gives it.
QString typeName(const json *value) {
    // A missing member and a JSON null are reported alike.
    if (!value || value->is_null())
        return QStringLiteral("Null");
    if (value->is_number_integer() || value->is_number_unsigned())
        return QStringLiteral("int");
    if (value->is_number_float())
        return QStringLiteral("double");
    if (value->is_string())
        return QStringLiteral("String");
    if (value->is_boolean())
        return QStringLiteral("bool");
    if (value->is_array())
        return QStringLiteral("List");
    return QStringLiteral("Map");
}

QString rawText(const json *value) {
    if (!value || value->is_null())
        return QStringLiteral("null");
    // A string is returned bare; dump() would put quotes around it.
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

// "expired_at" as whole seconds: an integer, or a text holding one; else 0.
qint64 readExpirySeconds(const json *value) {
    if (!value)
        return 0;
    if (value->is_number_integer() || value->is_number_unsigned()) {
        const double v = value->get<double>();
        // The bound lies just under 2^53, up to which a double holds whole numbers exactly. It
        // also keeps a later conversion to milliseconds in range: 9.0e15 * 1000 is 9.0e18, below
        // the qint64 limit of about 9.22e18.
        return std::fabs(v) > 9.0e15 ? 0 : value->get<qint64>();
    }
    if (value->is_string()) {
        bool ok = false;
        // The whole text must be an integer: " 1234 " reads as 1234, while "12.5" fails and gives
        // 0.
        const qint64 v = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    // A JSON float ends here as well, so 1234.0 counts as 0.
    return 0;
}

} // namespace

// ---- Subscription card -----------------------------------------------------

qint64 readPlanId(const json *value) {
    if (!value || value->is_null())
        return 0;
    if (value->is_number()) {
        const double v = value->get<double>();
        // Checked before the cast below, since converting a double that qint64 cannot hold is
        // undefined.
        if (!std::isfinite(v) || std::fabs(v) > 9.0e15)
            return 0;
        if (value->is_number_integer() || value->is_number_unsigned())
            return value->get<qint64>();
        // Cuts towards zero: 7.9 becomes 7.
        return static_cast<qint64>(std::trunc(v));
    }
    // Other JSON types go through their dump, which fails to parse and yields 0, as "true" does.
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString::fromStdString(value->dump());
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    return ok ? id : 0;
}

QString formatGbAmount(double gb) {
    return resetVolumeText(gb);
}

QString moneyText(qint64 cents) {
    // 1250 gives "12.50" and 5 gives "0.05".
    return QString::number(static_cast<double>(cents) / 100.0, 'f', 2);
}

// Works in a fixed order, as later steps rest on earlier ones: amounts and price first, then the
// plan and expiry, then the reset offer, which needs all of them, and last the footer, which
// follows from the offer and the expiry.
SubscriptionCard readSubscriptionCard(const json &info, qint64 nowMs, const LogLine &log) {
    const AppMessages &m = appMessages();
    SubscriptionCard card;
    const json *plan = member(info, "plan");
    const json *name = plan ? member(*plan, "name") : nullptr;
    card.planName =
        name && name->is_string() ? QString::fromStdString(name->get<std::string>()) : QStringLiteral("VIP");
    card.planId = readPlanId(member(info, "plan_id"));
    const json *rawPrice = plan ? member(*plan, "reset_price") : nullptr;
    card.resetPrice = readResetPrice(rawPrice);

    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    // Upload and download both count as use. With 3 GiB up, 1 GiB down and 8 GiB allowed, usedGb
    // is 4, totalGb is 8 and usagePercent is 50.
    card.usedGb = (panelNumber(member(info, "u")) + panelNumber(member(info, "d"))) / gib;
    card.totalGb = panelNumber(member(info, "transfer_enable")) / gib;
    // An allowance of zero gives 0 percent instead of a division by zero.
    card.usagePercent = card.totalGb > 0 ? card.usedGb / card.totalGb * 100 : 0;

    const json *expiredAt = member(info, "expired_at");
    // Both signs are needed: a plan object that is present still counts as a package even when its
    // id cannot be read.
    if (card.planId <= 0 && (!plan || plan->is_null())) {
        // A user who never bought a plan (a fresh registration: no plan, an
        // expiry of 0) has no package, neither "VIP" nor one expired in 1970.
        card.planName = m.noPackage();
        card.expiryText = QStringLiteral("—");
        card.expired = true;
    } else if (!expiredAt || expiredAt->is_null()) {
        card.expiryText = m.permanent();
    } else {
        const qint64 seconds = readExpirySeconds(expiredAt);
        // The date is in local time, so the same instant can show as different days in different
        // time zones.
        card.expiryText = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd"));
        // Strictly earlier: an expiry of 2 seconds is still valid at nowMs 2000 and expired at
        // 2001.
        card.expired = seconds * 1000 < nowMs;
    }

    // A plan id that is not positive names no plan to reset: never an order
    // for plan 0.
    card.resetOffer = card.usagePercent >= 80 && card.resetPrice > 0 && !card.expired && card.planId > 0;
    card.usedText = formatGbAmount(card.usedGb);
    card.totalText = formatGbAmount(card.totalGb);
    // The offer tests the unrounded usage: 79.6 percent makes no offer though it would round to
    // 80, while 80.4 makes one and the footer says 80. An expired card cannot get here, as the
    // offer excludes it.
    if (card.resetOffer) {
        card.footer = SubscriptionCard::Footer::reset;
        card.footerText =
            m.trafficUsedReset(QString::number(std::lround(card.usagePercent)), moneyText(card.resetPrice));
    } else if (card.expired) {
        card.footer = SubscriptionCard::Footer::expired;
        // Repeats the test for no package made above, because card.expired is set both there and
        // for a plan that has run out.
        card.footerText = card.planId <= 0 && (!plan || plan->is_null()) ? m.selectSuitablePlan()
                                                                         : m.packageExpiredTapToPurchase();
    } else {
        card.footer = SubscriptionCard::Footer::renew;
        card.footerText = m.renewOrUpgrade();
    }

    // An empty log function skips the lines; the card is the same either way.
    if (log) {
        log(QStringLiteral("[DASHBOARD] 套餐信息: ") + rawText(plan));
        log(QStringLiteral("[DASHBOARD] reset_price原始值: ") + rawText(rawPrice) +
            QStringLiteral(", 类型: ") + typeName(rawPrice));
        log(QStringLiteral("[DASHBOARD] resetPrice: %1, hasResetPrice: %2")
                .arg(card.resetPrice)
                .arg(boolText(card.resetPrice > 0)));
    }
    return card;
}

// ---- Traffic display -------------------------------------------------------

QString formatSpeed(double v) {
    // Without this NaN would fail every comparison below and come out as gigabytes.
    if (!std::isfinite(v) || v < 0)
        v = 0;
    // Bytes are cut, not rounded: 1023.9 shows as "1023B/s".
    if (v < 1024)
        return QString::number(static_cast<qint64>(v)) + QStringLiteral("B/s");
    // 1536 gives "1.5KB/s". The unit is chosen before rounding, so 1048575 shows as "1024.0KB/s"
    // and not as megabytes.
    if (v < 1048576)
        return QString::number(v / 1024, 'f', 1) + QStringLiteral("KB/s");
    if (v < 1073741824)
        return QString::number(v / 1048576, 'f', 2) + QStringLiteral("MB/s");
    return QString::number(v / 1073741824, 'f', 2) + QStringLiteral("GB/s");
}

// ---- Location selector -----------------------------------------------------

bool isSpecialGroupName(const QString &name) {
    // Case does not matter: "Direct" is special too.
    const QString upper = name.toUpper();
    return upper == u"GLOBAL" || upper == u"DIRECT" || upper == u"REJECT";
}

std::optional<Group> findGroupByName(const QList<Group> &groups, const QString &name) {
    for (const Group &g : groups)
        if (g.name == name)
            return g;
    return std::nullopt;
}

namespace {

// The pointer leads into the caller's list and holds only while that list is unchanged;
// findGroupByName hands out a copy instead.
const Group *groupNamed(const QList<Group> &groups, const QString &name) {
    for (const Group &g : groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

bool hasMember(const Group &group, const QString &name) {
    for (const Proxy &p : group.all)
        if (p.name == name)
            return true;
    return false;
}

} // namespace

// Picks the group whose choice the card shows. Direct mode has none. Global mode tries what GLOBAL
// points to, then the first ordinary group with members, then GLOBAL itself. Rule mode tries the
// rule target, then the current group, then the first visible ordinary group with members.
std::optional<QString> locationTargetName(const LocationInputs &in) {
    if (in.mode == Mode::direct)
        return std::nullopt;
    if (in.mode == Mode::global) {
        // The stored selection goes before the group's own "now", which only fills in when nothing
        // is stored.
        QString pointed = in.selectedMap.value(QStringLiteral("GLOBAL"));
        if (pointed.isEmpty())
            if (const Group *global = groupNamed(in.groups, QStringLiteral("GLOBAL")))
                pointed = global->now.value_or(QString());
        // Only a group with members will do; when GLOBAL points straight at a node, the search
        // goes on below.
        if (!pointed.isEmpty())
            if (const Group *g = groupNamed(in.groups, pointed); g && !g->all.isEmpty())
                return pointed;
        for (const Group &g : in.groups)
            if (!g.all.isEmpty() && !isSpecialGroupName(g.name))
                return g.name;
        // Returned without checking that such a group exists; locationView handles a name it
        // cannot find.
        return QStringLiteral("GLOBAL");
    }
    // In rule mode, what no other rule takes goes where the MATCH rule
    // sends it: the group that carries the traffic.
    if (in.ruleTarget)
        if (const Group *g = groupNamed(in.groups, *in.ruleTarget); g && !g->all.isEmpty())
            return *in.ruleTarget;
    QList<const Group *> candidates;
    for (const Group &g : in.groups)
        if (!g.all.isEmpty() && !g.hidden.value_or(false) && !isSpecialGroupName(g.name))
            candidates.append(&g);
    const std::optional<QString> &current = in.currentGroupName;
    // With no candidate the current name passes through unchecked, and may be absent.
    if (candidates.isEmpty())
        return current;
    // The current group must itself be a candidate. If it is "Auto" but hidden, and "HK" and "JP"
    // are visible with members, the result is "HK".
    const bool named = current && !isSpecialGroupName(*current) &&
                       std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Group *g) { return g->name == *current; });
    return named ? current : std::optional<QString>(candidates.first()->name);
}

// Settles the group for the picker first, so the early returns below still carry it. They leave
// nodeName unset, and the caller then asks for no delay.
LocationView locationView(const LocationInputs &in) {
    const AppMessages &m = appMessages();
    LocationView view;
    const std::optional<QString> target = locationTargetName(in);

    // The node picker opens on the target, else on a group with members,
    // else on the first group.
    if (target && !target->isEmpty()) {
        view.openGroupName = *target;
    } else if (!in.groups.isEmpty()) {
        view.openGroupName = in.groups.first().name;
        for (const Group &g : in.groups)
            if (!g.all.isEmpty()) {
                view.openGroupName = g.name;
                break;
            }
    }

    if (in.mode == Mode::direct) {
        view.title = m.modeDirect();
        view.nodeLine = m.modeDirect();
        return view;
    }
    const Group *g = target ? groupNamed(in.groups, *target) : nullptr;
    if (in.groups.isEmpty() || !target || target->isEmpty() || !g) {
        view.title = m.autoSelect();
        view.nodeLine = m.noProxy();
        return view;
    }

    if (in.mode == Mode::global) {
        view.title = m.modeGlobal();
    } else {
        // The types that choose a node by themselves share the automatic title and differ by
        // badge; Selector and Relay show the group's own name.
        switch (g->type) {
        case GroupType::Selector:
            view.title = g->name;
            break;
        case GroupType::URLTest:
            view.title = m.autoSelect();
            view.badge = QStringLiteral("URLTest");
            break;
        case GroupType::Fallback:
            view.title = m.autoSelect();
            view.badge = QStringLiteral("Fallback");
            break;
        case GroupType::LoadBalance:
            view.title = m.autoSelect();
            view.badge = QStringLiteral("LoadBalance");
            break;
        case GroupType::Relay:
            view.title = g->name;
            view.badge = QStringLiteral("Relay");
            break;
        }
    }

    QString node = in.selectedMap.value(g->name);
    if (node.isEmpty())
        node = g->now.value_or(QString());
    // A remembered name that is neither a member of the group nor a group, such as a node since
    // removed, gives way to the first member.
    if (!node.isEmpty() && !hasMember(*g, node) && !groupNamed(in.groups, node) && !g->all.isEmpty())
        node = g->all.first().name;
    // A group that names itself would lead nowhere, so its first member is taken.
    if ((node.isEmpty() || node == g->name) && !g->all.isEmpty())
        node = g->all.first().name;
    // A choice that is itself a group: followed to the node that carries
    // the traffic (each group once, so a loop of groups ends).
    QSet<QString> seen{g->name};
    // If "HK" points to the group "Auto", whose choice is "Node 1", node goes from "Auto" to "Node
    // 1" and the loop ends, as no group has that name. If A points to B and B back to A, it stops
    // at A, which is already in seen.
    for (const Group *nested = groupNamed(in.groups, node); nested && !seen.contains(nested->name);
         nested = groupNamed(in.groups, node)) {
        seen.insert(nested->name);
        QString next = in.selectedMap.value(nested->name);
        // A nested group's stored selection counts only while it is a member; otherwise the
        // group's "now" is used.
        if (next.isEmpty() || !hasMember(*nested, next))
            next = nested->now.value_or(QString());
        // With no choice known, the nested group's own name stays as the node.
        if (next.isEmpty())
            break;
        node = next;
    }
    // nodeName keeps the bare name for the delay look-up, while nodeLine may hold a message
    // instead.
    view.nodeName = node;
    view.nodeLine = node.isEmpty() ? m.noProxy() : node;
    return view;
}

// ---- Subscription banner ---------------------------------------------------

bool showSubscriptionBanner(bool signedIn, SubscriptionStatus status, const json &info, const LogLine &log) {
    if (log)
        log(QStringLiteral("[DASHBOARD] 订阅横幅检查 - 登录状态: ") + boolText(signedIn) +
            QStringLiteral(", 订阅状态: SubscriptionStatus.") + enumJsonText(status));
    const json *planId = member(info, "plan_id");
    // Either sign of a subscription is enough, so a plan_id that is not null hides the banner even
    // when the status is not active. Signed-out users see the banner whatever the other values
    // say.
    if (signedIn && (status == SubscriptionStatus::active || (planId && !planId->is_null()))) {
        if (log)
            log(QStringLiteral("[DASHBOARD] 用户已有订阅，隐藏横幅"));
        return false;
    }
    return true;
}

// ---- Current address -------------------------------------------------------

std::optional<QString> flagImageUrl(const QString &flagServiceUrl, const QString &countryCode) {
    if (countryCode.size() != 2)
        return std::nullopt;
    const QString code = countryCode.toLower();
    // Only the letters a to z pass, so "U1" gives no address.
    for (const QChar c : code)
        if (c < u'a' || c > u'z')
            return std::nullopt;
    QString base = flagServiceUrl;
    // Trailing slashes are removed so that exactly one stands before "w40"; "US" then ends in
    // "/w40/us.png".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/w40/") + code + QStringLiteral(".png");
}

AddressView addressView(const NetworkDetectionState &detection, bool isRunning,
                        std::optional<qint64> startTimeMs, qint64 nowMs, const QString &flagServiceUrl) {
    const AppMessages &m = appMessages();
    AddressView view;
    // A known address comes first: it stays on show while another lookup is loading and when the
    // core is not running.
    if (detection.ipInfo && !detection.ipInfo->ip.isEmpty()) {
        view.text = detection.ipInfo->ip;
        view.tone = AddressView::Tone::normal;
        view.countryCode = detection.ipInfo->countryCode;
    } else if (!detection.isLoading && !isRunning) {
        view.text = m.disconnected();
        view.tone = AddressView::Tone::disconnected;
    } else if (!detection.isLoading) {
        // The lookup ended without an address (every service failed or its
        // time limit passed): say so rather than detecting for ever.
        view.text = m.ipNotFound();
        view.tone = AddressView::Tone::disconnected;
    } else {
        view.text = m.detectingIp();
        view.tone = AddressView::Tone::detecting;
    }
    const bool hasCountry = view.countryCode && !view.countryCode->isEmpty();
    // Only the branch with an address sets the country, so the three message states leave here
    // without flag or badge.
    if (!hasCountry)
        return view;

    // A code that is not two plain letters, such as "USA", gets the icon in place of an image.
    if (const auto url = flagImageUrl(flagServiceUrl, *view.countryCode)) {
        view.flag = AddressView::Flag::image;
        view.flagUrl = *url;
        view.flagFallback = view.countryCode->toUpper();
    } else {
        view.flag = AddressView::Flag::icon;
    }

    const bool isCn = view.countryCode->toUpper() == u"CN";
    // Without a start time this is false, so no waiting period applies.
    const bool justSwitchedOn = startTimeMs && nowMs - *startTimeMs < justSwitchedOnMs;
    // While running, a country other than CN counts as active at once. CN shows no badge until
    // justSwitchedOnMs have passed since the start, and notActive from then on.
    if (!isRunning)
        view.badge = AddressView::Badge::none;
    else if (!isCn)
        view.badge = AddressView::Badge::active;
    else if (justSwitchedOn)
        view.badge = AddressView::Badge::none;
    else
        view.badge = AddressView::Badge::notActive;
    return view;
}

} // namespace kerravo::dashboard
