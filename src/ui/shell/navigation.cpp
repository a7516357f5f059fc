#include "ui/shell/navigation.h"

#include "l10n/app_messages.h"
#include "models/enums.h"
#include "ui/shell/icons.h"
#include "ui/shell/router.h"

#include <cmath>

namespace kerravo {

namespace {

using M = NavigationItemMode;

NavigationItem item(PageLabel label, const char *icon, const char *document, QList<M> modes,
                    std::optional<QString> description = std::nullopt) {
    NavigationItem i;
    i.icon = QString::fromLatin1(icon);
    i.label = label;
    i.builder = QString::fromLatin1(document);
    i.keep = true;
    i.description = std::move(description);
    i.modes = std::move(modes);
    return i;
}

} // namespace

QList<NavigationItem> AppNavigation::getItems(bool showProxies, bool openLogs) {
    return {
        item(PageLabel::dashboard, "dashboard", "pages/dashboard/DashboardPage.qml", {M::mobile, M::desktop}),
        item(PageLabel::proxies, "hub", "pages/proxies/ProxiesView.qml",
             showProxies ? QList<M>{M::mobile, M::desktop} : QList<M>{}),
        item(PageLabel::website, "storefront", "pages/store/StorePage.qml", {M::mobile, M::desktop}),
        item(PageLabel::mine, "person", "pages/account/MinePage.qml", {M::mobile, M::desktop}),
        item(PageLabel::requests, "receipt_long", "pages/proxies/RequestsView.qml", {M::desktop, M::more},
             QStringLiteral("requestsDesc")),
        item(PageLabel::connections, "swap_horiz", "pages/proxies/ConnectionsView.qml", {M::desktop, M::more},
             QStringLiteral("connectionsDesc")),
        item(PageLabel::resources, "folder", "pages/proxies/ResourcesView.qml", {M::more},
             QStringLiteral("resourcesDesc")),
        item(PageLabel::logs, "article", "pages/proxies/LogsView.qml",
             openLogs ? QList<M>{M::desktop, M::more} : QList<M>{}, QStringLiteral("logsDesc")),
    };
}

ViewMode viewModeForWidth(double width) {
    if (std::isnan(width) || width > 1200)
        return ViewMode::desktop;
    return ViewMode::laptop;
}

NavigationItemMode navigationItemModeForWidth(double width) {
    if (std::isnan(width) || width > 600)
        return NavigationItemMode::desktop;
    return NavigationItemMode::mobile;
}

QList<NavigationItem> currentNavigationItems(const QList<NavigationItem> &items, NavigationItemMode mode) {
    QList<NavigationItem> out;
    for (const NavigationItem &i : items)
        if (i.modes.contains(mode) && i.label != PageLabel::profiles && i.label != PageLabel::config)
            out << i;
    return out;
}

qint64 navigationIndexOf(const QList<NavigationItem> &items, PageLabel label) {
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        if (items[i].label == label)
            return i;
    return 0;
}

QString pageLabelTitle(PageLabel label) {
    const AppMessages &m = appMessages();
    switch (label) {
    case PageLabel::dashboard:
        return m.dashboard();
    case PageLabel::proxies:
        return m.proxies();
    case PageLabel::profiles:
        return m.profiles();
    case PageLabel::config:
        return m.config();
    case PageLabel::website:
        return m.website();
    case PageLabel::mine:
        return m.mine();
    case PageLabel::logs:
        return m.logs();
    case PageLabel::requests:
        return m.requests();
    case PageLabel::resources:
        return m.resources();
    case PageLabel::connections:
        return m.connections();
    }
    return {};
}

bool showProxiesItem(bool initialised, bool hasGroups, bool hasProfiles) {
    return initialised ? hasGroups : hasProfiles;
}

NavigationModel::NavigationModel(QObject *parent) : QObject(parent) {
    recompute();
}

void NavigationModel::setViewWidth(double width) {
    if (viewWidth_ == width)
        return;
    viewWidth_ = width;
    emit inputsChanged();
    recompute();
}

void NavigationModel::setShowProxies(bool show) {
    if (showProxies_ == show)
        return;
    showProxies_ = show;
    emit inputsChanged();
    recompute();
}

void NavigationModel::setOpenLogs(bool open) {
    if (openLogs_ == open)
        return;
    openLogs_ = open;
    emit inputsChanged();
    recompute();
}

QString NavigationModel::pageLabel() const {
    return enumJsonText(pageLabel_);
}

void NavigationModel::setPageLabel(const QString &label) {
    const auto parsed = enumFromJsonText<PageLabel>(label.toStdString());
    if (!parsed || *parsed == pageLabel_)
        return;
    pageLabel_ = *parsed;
    emit inputsChanged();
    recompute();
}

QString NavigationModel::viewMode() const {
    return enumJsonText(state_.viewMode);
}

QVariantList NavigationModel::items() const {
    QVariantList out;
    for (const NavigationItem &i : state_.navigationItems) {
        const QUrl url = Router::documentUrl(i.builder);
        out << QVariantMap{
            {QStringLiteral("label"), enumJsonText(i.label)},
            {QStringLiteral("icon"), iconGlyph(i.icon)},
            {QStringLiteral("title"), pageLabelTitle(i.label)},
            {QStringLiteral("url"), url},
            {QStringLiteral("placeholder"), url.path().endsWith(QLatin1String("PagePlaceholder.qml"))}};
    }
    return out;
}

void NavigationModel::select(int index) {
    if (index < 0 || index >= state_.navigationItems.size())
        return;
    setPageLabel(enumJsonText(state_.navigationItems[index].label));
}

void NavigationModel::recompute() {
    itemMode_ = navigationItemModeForWidth(viewWidth_);
    NavigationState next;
    next.pageLabel = pageLabel_;
    next.navigationItems =
        currentNavigationItems(AppNavigation::getItems(showProxies_, openLogs_), itemMode_);
    next.viewMode = viewModeForWidth(viewWidth_);
    next.currentIndex = navigationIndexOf(next.navigationItems, pageLabel_);
    if (next == state_)
        return;
    state_ = std::move(next);
    emit stateChanged();
}

} // namespace kerravo
