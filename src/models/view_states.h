#pragma once

// The small records the providers and pages compute from the configuration
// and the application state; value equality tells a recomputed one from the
// previous one. None has a JSON form.

#include "models/callback.h"
#include "models/core_log.h"
#include "models/group.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

namespace kerravo {

// One entry of the navigation.
struct NavigationItem {
    QString icon;
    PageLabel label = PageLabel::dashboard;
    QString builder; // the page that is built for it
    bool keep = true;
    std::optional<QString> path;
    std::optional<QString> description; // message key of the subtitle
    QList<NavigationItemMode> modes;

    KERRAVO_VALUE_RECORD(NavigationItem);
};

struct LogsState {
    QList<Log> logs;
    QStringList keywords;
    QString query;
    bool autoScrollToEnd = false;

    KERRAVO_VALUE_RECORD(LogsState);
};

struct TrackerInfosState {
    QList<TrackerInfo> trackerInfos;
    QStringList keywords;
    QString query;
    bool autoScrollToEnd = false;

    KERRAVO_VALUE_RECORD(TrackerInfosState);
};

struct DelayState {
    qint64 delay = 0;
    bool group = false;

    KERRAVO_VALUE_RECORD(DelayState);
};

struct NetworkDetectionState {
    bool isLoading = false;
    std::optional<IpInfo> ipInfo;

    KERRAVO_VALUE_RECORD(NetworkDetectionState);
};

struct TrayState {
    Mode mode = Mode::rule;
    qint64 port = 0;
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnable = false;
    bool isStart = false;
    std::optional<QString> locale;
    Brightness brightness = Brightness::light;
    QList<Group> groups;
    QMap<QString, QString> selectedMap;

    KERRAVO_VALUE_RECORD(TrayState);
};

struct NavigationState {
    PageLabel pageLabel = PageLabel::dashboard;
    QList<NavigationItem> navigationItems;
    ViewMode viewMode = ViewMode::desktop;
    std::optional<QString> locale;
    qint64 currentIndex = 0;

    KERRAVO_VALUE_RECORD(NavigationState);
};

struct GroupsState {
    QList<Group> value;

    KERRAVO_VALUE_RECORD(GroupsState);
};

struct NavigationItemsState {
    QList<NavigationItem> value;

    KERRAVO_VALUE_RECORD(NavigationItemsState);
};

struct ProxiesListState {
    QList<Group> groups;
    QSet<QString> currentUnfoldSet;
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;

    KERRAVO_VALUE_RECORD(ProxiesListState);
};

struct ProxiesTabState {
    QList<Group> groups;
    std::optional<QString> currentGroupName;
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;

    KERRAVO_VALUE_RECORD(ProxiesTabState);
};

struct MoreToolsSelectorState {
    QList<NavigationItem> navigationItems;

    KERRAVO_VALUE_RECORD(MoreToolsSelectorState);
};

struct ProxiesListHeaderSelectorState {
    double offset = 0.0;
    qint64 currentIndex = 0;

    KERRAVO_VALUE_RECORD(ProxiesListHeaderSelectorState);
};

struct ProxyState {
    bool isStart = false;
    bool systemProxy = false;
    QStringList bassDomain;
    qint64 port = 0;

    KERRAVO_VALUE_RECORD(ProxyState);
};

struct DashboardState {
    QList<DashboardWidget> dashboardWidgets;
    double contentWidth = 0.0;

    KERRAVO_VALUE_RECORD(DashboardState);
};

// The proxy really selected for a group after following nested groups.
struct SelectedProxyState {
    QString proxyName;
    bool group = false;
    std::optional<QString> testUrl;

    KERRAVO_VALUE_RECORD(SelectedProxyState);
};

struct AppBarSearchState {
    Callback<void(const QString &)> onSearch;
    QString query;

    KERRAVO_VALUE_RECORD(AppBarSearchState);
};

struct AppBarState {
    QStringList actions;
    std::optional<AppBarSearchState> searchState;
    std::optional<QString> editState;

    KERRAVO_VALUE_RECORD(AppBarState);
};

// One message of the in-app message overlay.
struct CommonMessage {
    QString id;
    QString text;
    Micros duration = std::chrono::seconds(3);

    KERRAVO_VALUE_RECORD(CommonMessage);
};

// One input field of an entry dialog; the validator gives an error text or nothing.
struct Field {
    QString label;
    QString value;
    Callback<std::optional<QString>(const QString &)> validator;

    KERRAVO_VALUE_RECORD(Field);
};

// One segment of the traffic donut chart; prints as DonutChartData{_value: …}.
struct DonutChartData {
    double value = 0.0;
    quint32 color = 0; // ARGB

    bool operator==(const DonutChartData &) const = default;
    QString toString() const;
    std::size_t hash() const;
};

} // namespace kerravo
