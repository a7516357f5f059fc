/*
 * Holds the decisions and texts of the proxies pages as free functions that keep no page state.
 * Node labels come from the server's tags or, without any, from words found in the node's name.
 * Other functions settle which node a card shows as selected, what a tap stores, which tab is open
 * and which address each profile is refreshed from.
 */
#include "proxies_rules.h"

#include "l10n/app_messages.h"

#include <QRegularExpression>

#include <cmath>

namespace kerravo {

namespace {

// Keys are lower case because they are compared with a lowered tag. Table order decides when
// several match: "vip专线" hits "专线" first. A null name keeps the tag's own text.
struct TagKey {
    const char *key;
    const char *emoji;
    QString (AppMessageGetters::*name)() const;
};

// not a catalogue text: words matched in node names
const TagKey tagKeys[] = {
    {"家宽", "🏠", &AppMessageGetters::tagHomeNetwork},
    {"流媒体", "📺", &AppMessageGetters::tagStreaming},
    {"游戏", "🎮", &AppMessageGetters::tagGaming},
    {"专线", "⚡", &AppMessageGetters::tagDedicated},
    {"vip", "⭐", nullptr},
    {"解锁", "🔓", &AppMessageGetters::tagUnlock},
    {"低延迟", "⚡", &AppMessageGetters::tagLowLatency},
    {"高速", "🚀", &AppMessageGetters::tagHighSpeed},
    {"iplc", "⚡", nullptr},
    {"iepl", "⚡", nullptr},
    {"4k", "🎬", nullptr},
    {"netflix", "📺", nullptr},
    {"chatgpt", "🤖", nullptr},
    {"ai", "🤖", nullptr},
    {"bgp", "🌐", nullptr},
    {"cn2", "🌐", nullptr},
    {"gia", "🌐", nullptr},
};

// The first region found in table order wins, so a name listing two regions gets one label.
struct Region {
    const char *key;
    const char *label;
};

// not a catalogue text: region words matched in node names
const Region regions[] = {
    {"香港", "🇭🇰 HK"},   {"台湾", "🇹🇼 TW"},   {"日本", "🇯🇵 JP"}, {"韩国", "🇰🇷 KR"},
    {"新加坡", "🇸🇬 SG"}, {"美国", "🇺🇸 US"},   {"德国", "🇩🇪 DE"}, {"英国", "🇬🇧 UK"},
    {"法国", "🇫🇷 FR"},   {"加拿大", "🇨🇦 CA"}, {"澳洲", "🇦🇺 AU"}, {"印度", "🇮🇳 IN"},
};

} // namespace

// Matches by substring, so a key may sit anywhere in the tag; a tag without a known key gets the
// generic label mark.
QString decorateNodeTag(const QString &tag) {
    const QString lower = tag.toLower();
    for (const TagKey &k : tagKeys) {
        if (!lower.contains(QString::fromUtf8(k.key)))
            continue;
        // Uses the original tag, not the lowered one: "Netflix" becomes "📺 Netflix".
        const QString name = k.name ? (appMessages().*k.name)() : tag;
        return QString::fromUtf8(k.emoji) + QLatin1Char(' ') + name;
    }
    return QStringLiteral("🏷️ ") + tag;
}

// Gives at most one region, then the other marks in fixed order: "香港 VIP 2倍" yields "🇭🇰 HK", "⭐
// VIP" and "×2". A name without known words gives an empty list.
QStringList labelsFromNodeName(const QString &name) {
    const AppMessages &m = appMessages();
    const QString lower = name.toLower();
    QStringList labels;
    for (const Region &r : regions)
        if (lower.contains(QString::fromUtf8(r.key))) {
            labels << QString::fromUtf8(r.label);
            break;
        }
    if (lower.contains(QLatin1String("vip")))
        labels << QStringLiteral("⭐ VIP");
    if (lower.contains(QStringLiteral("家宽")))
        labels << QStringLiteral("🏠 ") + m.tagHomeNetwork();
    if (lower.contains(QStringLiteral("流媒体")))
        labels << QStringLiteral("📺 ") + m.tagStreaming();
    if (lower.contains(QStringLiteral("游戏")))
        labels << QStringLiteral("🎮 ") + m.tagGaming();
    if (lower.contains(QStringLiteral("专线")))
        labels << QStringLiteral("⚡ ") + m.tagDedicated();
    // not a catalogue text: the rate mark matched in node names
    static const QRegularExpression multiplier(QStringLiteral("(\\d+)倍"));
    if (const QRegularExpressionMatch match = multiplier.match(name); match.hasMatch())
        labels << QStringLiteral("×") + match.captured(1);
    return labels;
}

// Tags replace the name's words entirely; the two sources are not mixed.
QStringList nodeLabelsOf(const QStringList &tags, const QString &name) {
    if (tags.isEmpty())
        return labelsFromNodeName(name);
    QStringList labels;
    for (const QString &tag : tags)
        labels << decorateNodeTag(tag);
    return labels;
}

// Infinity and NaN give an empty text.
QString rateText(double rate) {
    if (!std::isfinite(rate))
        return QString();
    // The bound keeps the cast within qint64, where whole numbers are still exact: 2.0 gives "2x".
    if (rate == std::floor(rate) && std::abs(rate) < 1e15)
        return QString::number(qint64(rate)) + QLatin1Char('x');
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives "0.3x", and 1.5 gives "1.5x".
    return QString::number(rate, 'g', 15) + QLatin1Char('x');
}

// For automatic groups only the stored entry counts, even when absent or empty, so the node in use
// is not shown as chosen. Other groups fall back to the node in use when the entry is missing or
// empty.
std::optional<QString> cardSelectedName(GroupType type, const std::optional<QString> &entry,
                                        const std::optional<QString> &now) {
    if (type == GroupType::URLTest || type == GroupType::Fallback)
        return entry;
    const QString e = entry.value_or(QString());
    if (!e.isEmpty())
        return e;
    return now;
}

// No value means the tap changes nothing; an empty string is a real result that clears the stored
// choice.
std::optional<QString> nextProxyOnTap(GroupType type, const std::optional<QString> &current,
                                      const QString &node) {
    switch (type) {
    case GroupType::LoadBalance:
    case GroupType::Relay:
        return std::nullopt;
    case GroupType::URLTest:
    case GroupType::Fallback:
        // Tapping the pinned node again releases it: with "A" stored, a tap on "A" gives an empty
        // string and a tap on "B" gives "B".
        return current && *current == node ? QString() : node;
    case GroupType::Selector:
        return node;
    }
    return std::nullopt;
}

// Profile "p1" and group "HK" give "p1_proxiesTabList_HK", so equal group names in different
// profiles keep separate keys.
QString gridStorageKey(const std::optional<QString> &profileId, const QString &groupName) {
    return profileId.value_or(QStringLiteral("null")) + QStringLiteral("_proxiesTabList_") + groupName;
}

// Returns -1 only for an empty list; a missing or unknown current name falls back to the first
// tab.
int tabIndexOf(const QStringList &names, const std::optional<QString> &current) {
    if (names.isEmpty())
        return -1;
    const int at = current ? int(names.indexOf(*current)) : -1;
    return at < 0 ? 0 : at;
}

// Returns every profile in its original order, as copies, so the caller's list is untouched. The
// predicate may be empty; then only the host comparison decides. Profiles without a host do not
// match by host, even if the subscribe URL has none either.
QList<Profile> profilesToUpdate(const QList<Profile> &profiles, const QString &subscribeUrl,
                                const std::function<bool(const QUrl &)> &isPanelUrl) {
    const QString subscribeHost = QUrl(subscribeUrl).host();
    QList<Profile> out;
    for (Profile copy : profiles) {
        const QUrl url(copy.url);
        // The panel's own subscription: its address is the panel's, or it is
        // served by the host the account's subscribe URL names.
        const bool panelOwn =
            (isPanelUrl && isPanelUrl(url)) ||
            (!url.host().isEmpty() && url.host().compare(subscribeHost, Qt::CaseInsensitive) == 0);
        if (panelOwn)
            copy.url = subscribeUrl;
        // Cleared on the copy, so each refresh starts from a profile not marked as updating.
        copy.isUpdating = false;
        out.append(std::move(copy));
    }
    return out;
}

} // namespace kerravo
