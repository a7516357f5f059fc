/*
 * Keeps the display style of the proxies page for its settings sheets and matches group names to
 * icons. ProxiesStyleModel mirrors the style provider in style_ through one subscription. Its
 * setters copy the provider's current style, change one field and hand the copy to
 * storeProxiesStyle; the changed style then comes back through the subscription, which raises
 * styleChanged. GroupIconMatcher stands apart from this: it compiles the icon map once and is
 * asked per group name.
 */
#include "proxies_style_model.h"

#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"

namespace kerravo {

void GroupIconMatcher::setMap(const OrderedMap<QString> &iconMap) {
    // Each map entry gives exactly one compiled entry, so equal sizes show that the list was built
    // for this map.
    if (iconMap == map_ && compiled_.size() == map_.size())
        return;
    map_ = iconMap;
    compiled_.clear();
    for (const auto &[pattern, icon] : iconMap) {
        // An invalid or over-long pattern stays in the list but never matches.
        std::optional<QRegularExpression> re;
        // The length is checked before the expression is constructed, so an over-long pattern is
        // never compiled: 256 characters pass, 257 leave the entry without an expression.
        if (pattern.size() <= maxPatternLength) {
            QRegularExpression candidate(pattern);
            if (candidate.isValid()) {
                candidate.optimize();
                re = std::move(candidate);
            }
        }
        compiled_.append({std::move(re), icon});
    }
}

std::optional<QString> GroupIconMatcher::iconFor(const QString &groupName) const {
    for (const auto &[re, icon] : compiled_)
        if (re && re->match(groupName).hasMatch())
            return icon;
    return std::nullopt;
}

namespace {

// The position in the names table is cast to the enum, so the table must list the names in the
// order of the values, starting at 0. The comparison is exact and case-sensitive.
template <typename E> std::optional<E> enumNamed(const QString &name) {
    const auto &names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

template <typename E> QString nameOf(E value) {
    return QString::fromLatin1(EnumNames<E>::names[std::size_t(value)]);
}

} // namespace

void storeProxiesStyle(const ProxiesStyle &style) {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    // Whether the provider accepted the style can only be seen by reading its state back; when it
    // differs, the fallback below writes a changed copy of the configuration.
    p->proxiesStyleSettingProvider().setValue(style);
    if (p->proxiesStyleSettingProvider().state() == style)
        return;
    // The provider did not take it: write the configuration directly.
    GlobalState &gs = p->globalState();
    Config config = gs.config();
    config.proxiesStyle = style;
    gs.setConfig(std::move(config));
}

ProxiesStyleModel::ProxiesStyleModel(QObject *parent) : PageState(parent) {}

ProxiesStyleModel::~ProxiesStyleModel() {
    dispose();
    // The callback captures this, so the subscription has to go before the members it writes to
    // are destroyed.
    subscriptions_.clear();
}

void ProxiesStyleModel::onSetUp() {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    subscriptions_.push_back(p->proxiesStyleSettingProvider().listen(
        [this](const auto &, const ProxiesStyle &style) {
            if (style == style_)
                return;
            style_ = style;
            emit styleChanged();
        },
        true));
}

void ProxiesStyleModel::onDispose() {
    subscriptions_.clear();
}

QString ProxiesStyleModel::type() const {
    return nameOf(style_.type);
}
QString ProxiesStyleModel::sortType() const {
    return nameOf(style_.sortType);
}
QString ProxiesStyleModel::layout() const {
    return nameOf(style_.layout);
}
QString ProxiesStyleModel::iconStyle() const {
    return nameOf(style_.iconStyle);
}
QString ProxiesStyleModel::cardType() const {
    return nameOf(style_.cardType);
}

QVariantList ProxiesStyleModel::iconEntries() const {
    QVariantList out;
    for (const auto &[key, value] : style_.iconMap)
        out << QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
    return out;
}

void ProxiesStyleModel::setField(const QString &field, const QString &value) {
    ProviderContainer *p = proxiesProviders();
    // Starts from the provider's state rather than from style_, so a change to another field that
    // was stored meanwhile is not overwritten.
    ProxiesStyle next = p ? p->proxiesStyleSettingProvider().state() : style_;
    bool known = false;
    // E is deduced from the field passed in, so the value is looked up only among that field's own
    // names. An unknown value leaves the field untouched and known false, just as an unknown field
    // name does, and nothing is stored.
    auto set = [&]<typename E>(E &slot) {
        if (const auto v = enumNamed<E>(value)) {
            slot = *v;
            known = true;
        }
    };
    if (field == QLatin1String("type"))
        set(next.type);
    else if (field == QLatin1String("sortType"))
        set(next.sortType);
    else if (field == QLatin1String("layout"))
        set(next.layout);
    else if (field == QLatin1String("iconStyle"))
        set(next.iconStyle);
    else if (field == QLatin1String("cardType"))
        set(next.cardType);
    if (!known)
        return;
    storeProxiesStyle(next);
    // Without providers no subscription reports the change back, so the model updates itself and
    // signals here.
    if (!p && next != style_) {
        style_ = next;
        emit styleChanged();
    }
}

void ProxiesStyleModel::setIconEntries(const QVariantList &entries) {
    ProviderContainer *p = proxiesProviders();
    ProxiesStyle next = p ? p->proxiesStyleSettingProvider().state() : style_;
    OrderedMap<QString> map;
    for (const QVariant &v : entries) {
        // An entry that is not a map reads as an empty one, so its key and value both become empty
        // strings.
        const QVariantMap m = v.toMap();
        map.insert(m.value(QStringLiteral("key")).toString(), m.value(QStringLiteral("value")).toString());
    }
    next.iconMap = std::move(map);
    storeProxiesStyle(next);
}

} // namespace kerravo
