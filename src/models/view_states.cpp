/*
 * Supplies the field lists of the value records used by pages and providers, and writes the text
 * and hash of DonutChartData by hand. Each list names all members of its struct in declaration
 * order and stands before the macro that defines the record, so a new member needs an entry here
 * as well as in the struct. Records held by others, such as NavigationItem and AppBarSearchState,
 * are listed ahead of their holders.
 */
#include "models/view_states.h"

#include "models/record.h"

namespace kerravo {

using record::field;

// The quoted names are not JSON keys, as they are in the Traffic and ThemeProps lists, since these
// records have no JSON form; changing one leaves stored data untouched.
KERRAVO_RECORD_FIELDS(NavigationItem, field("icon", &NavigationItem::icon),
                      field("label", &NavigationItem::label), field("builder", &NavigationItem::builder),
                      field("keep", &NavigationItem::keep), field("path", &NavigationItem::path),
                      field("description", &NavigationItem::description),
                      field("modes", &NavigationItem::modes));
KERRAVO_DEFINE_VALUE_RECORD(NavigationItem)

KERRAVO_RECORD_FIELDS(LogsState, field("logs", &LogsState::logs), field("keywords", &LogsState::keywords),
                      field("query", &LogsState::query),
                      field("autoScrollToEnd", &LogsState::autoScrollToEnd));
KERRAVO_DEFINE_VALUE_RECORD(LogsState)

KERRAVO_RECORD_FIELDS(TrackerInfosState, field("trackerInfos", &TrackerInfosState::trackerInfos),
                      field("keywords", &TrackerInfosState::keywords),
                      field("query", &TrackerInfosState::query),
                      field("autoScrollToEnd", &TrackerInfosState::autoScrollToEnd));
// The field list of TrackerInfo is visible in tracker_info.cpp alone, so the elements of
// trackerInfos can be handled here only through what the TrackerInfo struct declares.
KERRAVO_DEFINE_VALUE_RECORD(TrackerInfosState)

KERRAVO_RECORD_FIELDS(DelayState, field("delay", &DelayState::delay), field("group", &DelayState::group));
KERRAVO_DEFINE_VALUE_RECORD(DelayState)

KERRAVO_RECORD_FIELDS(NetworkDetectionState, field("isLoading", &NetworkDetectionState::isLoading),
                      field("ipInfo", &NetworkDetectionState::ipInfo));
// An ipInfo of none is a different state from an IpInfo with empty texts.
KERRAVO_DEFINE_VALUE_RECORD(NetworkDetectionState)

KERRAVO_RECORD_FIELDS(TrayState, field("mode", &TrayState::mode), field("port", &TrayState::port),
                      field("autoLaunch", &TrayState::autoLaunch),
                      field("systemProxy", &TrayState::systemProxy),
                      field("tunEnable", &TrayState::tunEnable), field("isStart", &TrayState::isStart),
                      field("locale", &TrayState::locale), field("brightness", &TrayState::brightness),
                      field("groups", &TrayState::groups), field("selectedMap", &TrayState::selectedMap));
// groups keeps its order, so the same groups in another order make a different list; selectedMap
// is sorted by key, so the order of insertion leaves no trace.
KERRAVO_DEFINE_VALUE_RECORD(TrayState)

KERRAVO_RECORD_FIELDS(NavigationState, field("pageLabel", &NavigationState::pageLabel),
                      field("navigationItems", &NavigationState::navigationItems),
                      field("viewMode", &NavigationState::viewMode),
                      field("locale", &NavigationState::locale),
                      field("currentIndex", &NavigationState::currentIndex));
KERRAVO_DEFINE_VALUE_RECORD(NavigationState)

KERRAVO_RECORD_FIELDS(GroupsState, field("value", &GroupsState::value));
KERRAVO_DEFINE_VALUE_RECORD(GroupsState)

KERRAVO_RECORD_FIELDS(NavigationItemsState, field("value", &NavigationItemsState::value));
KERRAVO_DEFINE_VALUE_RECORD(NavigationItemsState)

KERRAVO_RECORD_FIELDS(ProxiesListState, field("groups", &ProxiesListState::groups),
                      field("currentUnfoldSet", &ProxiesListState::currentUnfoldSet),
                      field("proxyCardType", &ProxiesListState::proxyCardType),
                      field("columns", &ProxiesListState::columns));
// currentUnfoldSet is a QSet, whose iteration order is unspecified; two sets with the same names
// are equal whatever the order of insertion.
KERRAVO_DEFINE_VALUE_RECORD(ProxiesListState)

KERRAVO_RECORD_FIELDS(ProxiesTabState, field("groups", &ProxiesTabState::groups),
                      field("currentGroupName", &ProxiesTabState::currentGroupName),
                      field("proxyCardType", &ProxiesTabState::proxyCardType),
                      field("columns", &ProxiesTabState::columns));
KERRAVO_DEFINE_VALUE_RECORD(ProxiesTabState)

KERRAVO_RECORD_FIELDS(MoreToolsSelectorState,
                      field("navigationItems", &MoreToolsSelectorState::navigationItems));
KERRAVO_DEFINE_VALUE_RECORD(MoreToolsSelectorState)

KERRAVO_RECORD_FIELDS(ProxiesListHeaderSelectorState,
                      field("offset", &ProxiesListHeaderSelectorState::offset),
                      field("currentIndex", &ProxiesListHeaderSelectorState::currentIndex));
KERRAVO_DEFINE_VALUE_RECORD(ProxiesListHeaderSelectorState)

KERRAVO_RECORD_FIELDS(ProxyState, field("isStart", &ProxyState::isStart),
                      field("systemProxy", &ProxyState::systemProxy),
                      field("bassDomain", &ProxyState::bassDomain), field("port", &ProxyState::port));
KERRAVO_DEFINE_VALUE_RECORD(ProxyState)

KERRAVO_RECORD_FIELDS(DashboardState, field("dashboardWidgets", &DashboardState::dashboardWidgets),
                      field("contentWidth", &DashboardState::contentWidth));
// The order of dashboardWidgets counts: {tunButton, vpnButton} and {vpnButton, tunButton} are
// unequal lists.
KERRAVO_DEFINE_VALUE_RECORD(DashboardState)

KERRAVO_RECORD_FIELDS(SelectedProxyState, field("proxyName", &SelectedProxyState::proxyName),
                      field("group", &SelectedProxyState::group),
                      field("testUrl", &SelectedProxyState::testUrl));
KERRAVO_DEFINE_VALUE_RECORD(SelectedProxyState)

KERRAVO_RECORD_FIELDS(AppBarSearchState, field("onSearch", &AppBarSearchState::onSearch),
                      field("query", &AppBarSearchState::query));
KERRAVO_DEFINE_VALUE_RECORD(AppBarSearchState)

KERRAVO_RECORD_FIELDS(AppBarState, field("actions", &AppBarState::actions),
                      field("searchState", &AppBarState::searchState),
                      field("editState", &AppBarState::editState));
// A searchState with an empty query is still present, and so unequal to none.
KERRAVO_DEFINE_VALUE_RECORD(AppBarState)

KERRAVO_RECORD_FIELDS(CommonMessage, field("id", &CommonMessage::id), field("text", &CommonMessage::text),
                      field("duration", &CommonMessage::duration));
KERRAVO_DEFINE_VALUE_RECORD(CommonMessage)

KERRAVO_RECORD_FIELDS(Field, field("label", &Field::label), field("value", &Field::value),
                      field("validator", &Field::validator));
// Field is the dialog record, while field in lower case is the helper brought in from record.
KERRAVO_DEFINE_VALUE_RECORD(Field)

QString DonutChartData::toString() const {
    // Only value is printed, under the literal label _value, so two segments that differ just in
    // color have the same text but compare unequal.
    return QStringLiteral("DonutChartData{_value: ") + record::realText(value) + QLatin1Char('}');
}

std::size_t DonutChartData::hash() const {
    // Uses the same two members that == compares; mixing in anything that == does not compare
    // would give equal segments different hashes.
    return record::combine(record::Codec<double>::hash(value), color);
}

} // namespace kerravo
