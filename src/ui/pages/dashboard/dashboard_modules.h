#pragma once

// The home page's optional modules: the catalogue (order of the Homepage
// Settings page), the stored visibility of each, and which of them the home
// page shows in which order.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kerravo {

struct DashboardModule {
    QString id;
    QString nameKey;
    QString descriptionKey;
    int icon = 0; // Material Icons code point
    bool defaultVisible = true;
    bool operator==(const DashboardModule &) const = default;

    QString localizedName() const;
    QString localizedDescription() const;
};

namespace dashboard_module {
inline const QString subscriptionCard = QStringLiteral("subscription_card");
inline const QString trafficDisplay = QStringLiteral("traffic_display");
inline const QString locationSelector = QStringLiteral("location_selector");
inline const QString modeSelector = QStringLiteral("mode_selector");
inline const QString subscriptionBanner = QStringLiteral("subscription_banner");
inline const QString tunSwitch = QStringLiteral("tun_switch");
} // namespace dashboard_module

// A new list of the six modules, in catalogue order.
QList<DashboardModule> dashboardModuleCatalogue();

// "dashboard_module_" followed by the id: the module's Bool preference.
QString dashboardModuleKey(const QString &id);

// Module id -> shown.
using ModuleVisibility = QMap<QString, bool>;

// The home page's map before its first load ("tun_switch" has no entry).
ModuleVisibility initialModuleVisibility();

// The home page's load: every module's stored value, or when absent true,
// except the banner's, which is false. `read` may throw.
ModuleVisibility readModuleVisibility(const std::function<std::optional<bool>(const QString &key)> &read);

// The modules the home page shows below its fixed sections, in order: the
// shared slot (location selector, else traffic display, else nothing), the
// subscription card, the outbound-mode selector, the TUN switch, the banner.
QStringList visibleDashboardModules(const ModuleVisibility &visibility);

// "subscription_card" -> "modules/SubscriptionCardModule.qml" (relative to
// the dashboard folder).
QString dashboardModuleDocument(const QString &id);

} // namespace kerravo
