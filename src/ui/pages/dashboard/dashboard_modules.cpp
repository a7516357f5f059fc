/*
 * Defines the optional modules and the rules that turn stored flags into an ordered list. A
 * preference key is built from each catalogue id, readModuleVisibility() fills a map from those
 * keys, and visibleDashboardModules() applies the display order, which differs from the
 * catalogue's. The functions keep no state between calls. A new module needs an entry in the
 * catalogue, a place in the display order and branches for its texts.
 */
#include "dashboard_modules.h"

#include "l10n/app_messages.h"

namespace kerravo {

namespace {

// Missing is read as the module's default only by the settings page; the home
// page reads a missing entry as shown (banner: hidden).
bool shownUnlessFalse(const ModuleVisibility &v, const QString &id) {
    return v.value(id, true);
}

bool shownOnlyIfTrue(const ModuleVisibility &v, const QString &id) {
    return v.value(id, false);
}

} // namespace

QList<DashboardModule> dashboardModuleCatalogue() {
    namespace id = dashboard_module;
    return {
        {id::subscriptionCard, QStringLiteral("subscriptionCard"), QStringLiteral("subscriptionCardDesc"),
         0xE13F, true},
        {id::trafficDisplay, QStringLiteral("trafficStatistics"), QStringLiteral("trafficStatisticsDesc"),
         0xE5E0, true},
        {id::locationSelector, QStringLiteral("locationSelector"), QStringLiteral("locationSelectorDesc"),
         0xE3AB, true},
        {id::modeSelector, QStringLiteral("proxyModeSelector"), QStringLiteral("proxyModeSelectorDesc"),
         0xE542, true},
        {id::subscriptionBanner, QStringLiteral("subscriptionBanner"),
         QStringLiteral("subscriptionBannerDesc"), 0xE138, false},
        {id::tunSwitch, QStringLiteral("tunSwitch"), QStringLiteral("tunSwitchDesc"), 0xE6C8, true},
    };
}

QString DashboardModule::localizedName() const {
    const AppMessages &m = appMessages();
    if (nameKey == u"subscriptionCard")
        return m.subscriptionCard();
    if (nameKey == u"trafficStatistics")
        return m.trafficStatistics();
    if (nameKey == u"locationSelector")
        return m.locationSelector();
    if (nameKey == u"proxyModeSelector")
        return m.proxyModeSelector();
    if (nameKey == u"subscriptionBanner")
        return m.subscriptionBanner();
    if (nameKey == u"tunSwitch")
        return m.tunSwitch();
    // A key without a branch above comes back as it is, so a forgotten text shows up as its raw
    // key.
    return nameKey;
}

QString DashboardModule::localizedDescription() const {
    const AppMessages &m = appMessages();
    if (descriptionKey == u"subscriptionCardDesc")
        return m.subscriptionCardDesc();
    if (descriptionKey == u"trafficStatisticsDesc")
        return m.trafficStatisticsDesc();
    if (descriptionKey == u"locationSelectorDesc")
        return m.locationSelectorDesc();
    if (descriptionKey == u"proxyModeSelectorDesc")
        return m.proxyModeSelectorDesc();
    if (descriptionKey == u"subscriptionBannerDesc")
        return m.subscriptionBannerDesc();
    if (descriptionKey == u"tunSwitchDesc")
        return m.tunSwitchDesc();
    return descriptionKey;
}

QString dashboardModuleKey(const QString &id) {
    // Stored settings are found by this exact text, for example "dashboard_module_tun_switch"; a
    // changed prefix or id would leave earlier values unread.
    return QStringLiteral("dashboard_module_") + id;
}

ModuleVisibility initialModuleVisibility() {
    namespace id = dashboard_module;
    // The TUN switch is still shown with this map, since visibleDashboardModules() reads its
    // missing entry as true.
    return {{id::subscriptionCard, true},
            {id::trafficDisplay, true},
            {id::locationSelector, true},
            {id::modeSelector, true},
            {id::subscriptionBanner, false}};
}

ModuleVisibility readModuleVisibility(const std::function<std::optional<bool>(const QString &key)> &read) {
    ModuleVisibility map;
    for (const DashboardModule &module : dashboardModuleCatalogue()) {
        // An empty `read` counts as nothing stored, so every module gets its default.
        const std::optional<bool> stored = read ? read(dashboardModuleKey(module.id)) : std::nullopt;
        // The default comes from the id, not from the catalogue's defaultVisible; a change to one
        // has to be made in the other to keep them equal.
        map.insert(module.id, stored.value_or(module.id != dashboard_module::subscriptionBanner));
    }
    return map;
}

QStringList visibleDashboardModules(const ModuleVisibility &v) {
    namespace id = dashboard_module;
    QStringList shown;
    // One slot for two modules: with both true only the location selector appears, and traffic
    // display gets its turn when the selector is false.
    if (shownUnlessFalse(v, id::locationSelector))
        shown << id::locationSelector;
    else if (shownUnlessFalse(v, id::trafficDisplay))
        shown << id::trafficDisplay;
    // The card needs an entry that is true. Maps from the two functions above hold one for it, but
    // an empty map hides the card.
    if (shownOnlyIfTrue(v, id::subscriptionCard))
        shown << id::subscriptionCard;
    if (shownUnlessFalse(v, id::modeSelector))
        shown << id::modeSelector;
    if (shownUnlessFalse(v, id::tunSwitch))
        shown << id::tunSwitch;
    if (shownOnlyIfTrue(v, id::subscriptionBanner))
        shown << id::subscriptionBanner;
    return shown;
}

QString dashboardModuleDocument(const QString &id) {
    QString name;
    // Starts true so the first letter is raised as well. "tun_switch" gives "Tun", drops the
    // underscore, raises the "s" and ends as "modules/TunSwitchModule.qml".
    bool upper = true;
    for (const QChar c : id) {
        if (c == u'_') {
            upper = true;
            continue;
        }
        name += upper ? c.toUpper() : c;
        upper = false;
    }
    return QStringLiteral("modules/") + name + QStringLiteral("Module.qml");
}

} // namespace kerravo
