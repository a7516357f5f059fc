/*
 * Works out which pages the navigation offers and which one is current, from four inputs: the
 * window width, the proxies condition, the openLogs setting and the page label. With a provider
 * container, follow subscribes to these inputs; otherwise the setters supply them. Both ways lead
 * to take, which stores a real change and has recompute derive the state, publish it and emit the
 * signals. Two lists come out of it: the items offered now, and the steadier pageItems_ behind
 * them, with pageIndex translating between the two.
 */
#include "ui/shell/navigation.h"

#include "l10n/app_messages.h"
#include "models/enums.h"
#include "state/providers/provider_container.h"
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

// An entry whose condition fails stays in the catalogue with an empty mode list, so no mode
// matches it and currentNavigationItems drops it. The resources entry carries only the more mode,
// so it is in neither the desktop nor the mobile set.
QList<NavigationItem> AppNavigation::getItems(bool showProxies, bool openLogs) {
    return {
        item(PageLabel::dashboard, "dashboard", "pages/dashboard/DashboardPage.qml", {M::mobile, M::desktop}),
        item(PageLabel::proxies, "hub", "pages/proxies/ProxiesView.qml",
             showProxies ? QList<M>{M::mobile, M::desktop} : QList<M>{}),
        item(PageLabel::website, "storefront", "pages/store/StorePage.qml", {M::mobile, M::desktop}),
        item(PageLabel::mine, "person", "pages/account/MinePage.qml", {M::mobile, M::desktop}),
        item(PageLabel::requests, "receipt_long", "pages/traffic/RequestsView.qml", {M::desktop, M::more},
             QStringLiteral("requestsDesc")),
        item(PageLabel::connections, "swap_horiz", "pages/traffic/ConnectionsView.qml", {M::desktop, M::more},
             QStringLiteral("connectionsDesc")),
        item(PageLabel::resources, "folder", "pages/traffic/ResourcesView.qml", {M::more},
             QStringLiteral("resourcesDesc")),
        item(PageLabel::logs, "article", "pages/traffic/LogsView.qml",
             openLogs ? QList<M>{M::desktop, M::more} : QList<M>{}, QStringLiteral("logsDesc")),
    };
}

ViewMode viewModeForWidth(double width) {
    // A comparison with NaN is false, so it needs its own test to count as desktop. The bound is
    // exclusive: exactly 1200 is still laptop.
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

// Since 0 also stands for "not found", a caller cannot tell a missing label from the first item,
// and on an empty list the answer is no valid index. pageIndex checks the range for that reason.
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

// The inputs are read from the container before recompute runs, so the first state is already
// built from the real values rather than the field defaults.
NavigationModel::NavigationModel(QObject *parent, ProviderContainer *providers) : QObject(parent) {
    providers_ = providers ? providers : ProviderContainer::current();
    if (providers_)
        follow(*providers_);
    recompute();
}

// Fills the four inputs directly instead of through take, so no signal is emitted and the
// constructor's recompute does the work once. The callbacks hold a reference to the container,
// which must stay alive as long as they can run.
void NavigationModel::follow(ProviderContainer &p) {
    auto showProxies = [&p] {
        return showProxiesItem(p.initProvider().state(),
                               !p.currentGroupsStateProvider().state().value.isEmpty(),
                               !p.profilesProvider().state().isEmpty());
    };
    // Reads all the inputs afresh whichever provider changed, so one callback serves every
    // subscription and take sorts out whether anything differs.
    auto refresh = [this, &p, showProxies] {
        take(p.viewWidthProvider().state(), showProxies(), p.appSettingProvider().state().openLogs,
             p.currentPageLabelProvider().state());
    };
    viewWidth_ = p.viewWidthProvider().state();
    showProxies_ = showProxies();
    openLogs_ = p.appSettingProvider().state().openLogs;
    pageLabel_ = p.currentPageLabelProvider().state();
    auto any = [refresh](const auto &, const auto &) { refresh(); };
    subscriptions_.push_back(p.viewWidthProvider().listen(any));
    subscriptions_.push_back(p.initProvider().listen(any));
    subscriptions_.push_back(p.currentGroupsStateProvider().listen(any));
    subscriptions_.push_back(p.profilesProvider().listen(any));
    subscriptions_.push_back(p.currentPageLabelProvider().listen(any));
    subscriptions_.push_back(
        p.appSettingProvider().select([](const AppSettingProps &s) { return s.openLogs; },
                                      std::function<void(const std::optional<bool> &, const bool &)>(any)));
}

void NavigationModel::take(double width, bool showProxies, bool openLogs, PageLabel label) {
    // NaN is unequal to itself, so without the extra test a repeated NaN width would pass as a
    // change each time.
    const bool same = (viewWidth_ == width || (std::isnan(viewWidth_) && std::isnan(width))) &&
                      showProxies_ == showProxies && openLogs_ == openLogs && pageLabel_ == label;
    if (same)
        return;
    viewWidth_ = width;
    showProxies_ = showProxies;
    openLogs_ = openLogs;
    pageLabel_ = label;
    // Handlers of this signal see the new inputs but still the old state_, which recompute
    // replaces afterwards.
    emit inputsChanged();
    recompute();
}

void NavigationModel::setViewWidth(double width) {
    if (!providers_)
        take(width, showProxies_, openLogs_, pageLabel_);
}

void NavigationModel::setShowProxies(bool show) {
    if (!providers_)
        take(viewWidth_, show, openLogs_, pageLabel_);
}

void NavigationModel::setOpenLogs(bool open) {
    if (!providers_)
        take(viewWidth_, showProxies_, open, pageLabel_);
}

QString NavigationModel::pageLabel() const {
    return enumJsonText(pageLabel_);
}

// Text that names no label is ignored. With a container the field is not written here: the new
// label comes back through the subscription made in follow, which calls take.
void NavigationModel::setPageLabel(const QString &label) {
    const auto parsed = enumFromJsonText<PageLabel>(label.toStdString());
    if (!parsed)
        return;
    // Every page change goes through the one label the whole system reads.
    if (providers_)
        providers_->currentPageLabelProvider().setValue(*parsed);
    else
        take(viewWidth_, showProxies_, openLogs_, *parsed);
}

QString NavigationModel::viewMode() const {
    return enumJsonText(state_.viewMode);
}

namespace {

QVariantList itemMaps(const QList<NavigationItem> &items) {
    QVariantList out;
    for (const NavigationItem &i : items) {
        // documentUrl answers with the generic placeholder when the document is not in the build;
        // the placeholder entry below is read off that result.
        const QUrl url = Router::documentUrl(i.builder);
        out << QVariantMap{
            {QStringLiteral("label"), enumJsonText(i.label)},
            {QStringLiteral("icon"), iconGlyph(i.icon)},
            {QStringLiteral("iconName"), i.icon},
            {QStringLiteral("title"), pageLabelTitle(i.label)},
            // The catalogue names each page's title after its label; the rail
            // looks the key up itself, so its titles follow a language change.
            {QStringLiteral("titleKey"), enumJsonText(i.label)},
            {QStringLiteral("url"), url},
            {QStringLiteral("placeholder"), url.path().endsWith(QLatin1String("PagePlaceholder.qml"))}};
    }
    return out;
}

} // namespace

QVariantList NavigationModel::items() const {
    return itemMaps(state_.navigationItems);
}

QVariantList NavigationModel::pageItems() const {
    return itemMaps(pageItems_);
}

// Translates the current index from the offered items to pageItems_. On desktop without the
// proxies entry, website is item 1 but page 2, because pageItems_ keeps proxies at 1.
int NavigationModel::pageIndex() const {
    const qint64 at = state_.currentIndex;
    if (at < 0 || at >= state_.navigationItems.size())
        return -1;
    // The label is taken from the item, not from pageLabel_: when the current label is not
    // offered, the index falls back to 0 and the page shown agrees with the first item.
    const PageLabel label = state_.navigationItems[at].label;
    for (qsizetype i = 0; i < pageItems_.size(); ++i)
        if (pageItems_[i].label == label)
            return int(i);
    return -1;
}

// The index counts in the offered items, not in pageItems; one out of range does nothing.
void NavigationModel::select(int index) {
    if (index < 0 || index >= state_.navigationItems.size())
        return;
    setPageLabel(enumJsonText(state_.navigationItems[index].label));
}

// Builds the next state completely before comparing it with state_, so signals go out only for
// what really changed.
void NavigationModel::recompute() {
    NavigationState next;
    next.viewMode = viewModeForWidth(viewWidth_);
    itemMode_ = navigationItemModeForWidth(viewWidth_);
    next.pageLabel = pageLabel_;
    next.navigationItems =
        currentNavigationItems(AppNavigation::getItems(showProxies_, openLogs_), itemMode_);
    next.currentIndex = navigationIndexOf(next.navigationItems, pageLabel_);
    if (providers_) {
        // The whole catalogue is published here, not filtered by mode, so it includes entries with
        // an empty mode list.
        providers_->navigationItemsStateProvider().setValue(
            NavigationItemsState{AppNavigation::getItems(showProxies_, openLogs_)});
        providers_->viewModeProvider().setValue(next.viewMode);
    }
    // Every page that may be offered, in the desktop item set (a window
    // narrowed past 600 offers fewer in its rail, and rebuilds none), the
    // proxies and logs pages whatever their conditions: their entries coming
    // and going (the first groups of a sign-in) then change `items` only, so
    // no page is built anew (the dashboard keeps its set-up and its pending
    // node choice).
    QList<NavigationItem> pages =
        currentNavigationItems(AppNavigation::getItems(true, true), NavigationItemMode::desktop);
    // The list above depends on no input of the model, so it differs only on the first run, while
    // pageItems_ is still empty.
    const bool pagesDiffer = pages != pageItems_;
    if (pagesDiffer)
        pageItems_ = std::move(pages);
    // itemMode_ is not compared, yet a switch of it cannot be missed: the desktop set has requests
    // and connections, which the mobile set lacks, so the items differ too.
    if (next == state_) {
        if (pagesDiffer)
            emit pageItemsChanged();
        return;
    }
    // Has to be worked out before the move below overwrites the old items.
    const bool itemsDiffer = next.navigationItems != state_.navigationItems;
    state_ = std::move(next);
    // Emitted after state_ is replaced, so a handler that reads pageIndex gets a value that fits
    // both new lists.
    if (pagesDiffer)
        emit pageItemsChanged();
    emit stateChanged();
    // A page change alone leaves the items (and the pages built for them) be.
    if (itemsDiffer)
        emit itemsChanged();
}

} // namespace kerravo
