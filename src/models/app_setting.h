#pragma once

#include "models/record_base.h"

#include <QList>
#include <QString>

#include <optional>

namespace kerravo {

QList<DashboardWidget> defaultDashboardWidgets();
// The delay-test address used when a group names none of its own.
QString defaultTestUrl();

// A JSON array of module names; any unknown element gives the default list.
QList<DashboardWidget> readDashboardWidgets(const ordered_json &array);

// The application's behaviour switches, language, delay-test address and
// dashboard modules.
struct AppSettingProps {
    std::optional<QString> locale;
    QList<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
    bool onlyStatisticsProxy = false;
    bool autoLaunch = false;
    bool silentLaunch = false;
    bool autoRun = false;
    bool openLogs = false;
    bool closeConnections = true;
    QString testUrl = defaultTestUrl();
    bool isAnimateToPage = true;
    bool autoCheckUpdate = true;
    bool showLabel = true;
    bool showSidebar = false;
    bool disclaimerAccepted = true;
    bool minimizeOnExit = true;
    bool hidden = false;
    bool developerMode = false;
    RecoveryStrategy recoveryStrategy = RecoveryStrategy::compatible;

    KERRAVO_JSON_RECORD(AppSettingProps);
};

} // namespace kerravo
