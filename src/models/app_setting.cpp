#include "models/app_setting.h"

namespace kerravo {

using namespace settings_json;

QList<DashboardWidget> defaultDashboardWidgets() {
    return {DashboardWidget::networkSpeed, DashboardWidget::systemProxyButton, DashboardWidget::tunButton,
            DashboardWidget::outboundMode, DashboardWidget::networkDetection,  DashboardWidget::trafficUsage,
            DashboardWidget::intranetIp};
}

QString defaultTestUrl() {
    return QStringLiteral("https://www.gstatic.com/generate_204");
}

QList<DashboardWidget> readDashboardWidgets(const ordered_json &array) {
    QList<DashboardWidget> out;
    for (const auto &item : array) {
        const auto widget = item.is_string()
                                ? enumFromName<DashboardWidget>(item.get_ref<const std::string &>())
                                : std::nullopt;
        if (!widget)
            return defaultDashboardWidgets();
        out.append(*widget);
    }
    return out;
}

ReadResult<AppSettingProps> AppSettingProps::fromJson(const ordered_json &o) {
    return guarded<AppSettingProps>([&] {
        AppSettingProps r;
        r.locale = readOptionalText(o, "locale");
        if (const auto *widgets = readOptionalArray(o, "dashboardWidgets"))
            r.dashboardWidgets = readDashboardWidgets(*widgets);
        r.onlyStatisticsProxy = readBool(o, "onlyStatisticsProxy", r.onlyStatisticsProxy);
        r.autoLaunch = readBool(o, "autoLaunch", r.autoLaunch);
        r.silentLaunch = readBool(o, "silentLaunch", r.silentLaunch);
        r.autoRun = readBool(o, "autoRun", r.autoRun);
        r.openLogs = readBool(o, "openLogs", r.openLogs);
        r.closeConnections = readBool(o, "closeConnections", r.closeConnections);
        r.testUrl = readText(o, "testUrl", r.testUrl);
        r.isAnimateToPage = readBool(o, "isAnimateToPage", r.isAnimateToPage);
        r.autoCheckUpdate = readBool(o, "autoCheckUpdate", r.autoCheckUpdate);
        r.showLabel = readBool(o, "showLabel", r.showLabel);
        r.showSidebar = readBool(o, "showSidebar", r.showSidebar);
        r.disclaimerAccepted = readBool(o, "disclaimerAccepted", r.disclaimerAccepted);
        r.minimizeOnExit = readBool(o, "minimizeOnExit", r.minimizeOnExit);
        r.hidden = readBool(o, "hidden", r.hidden);
        r.developerMode = readBool(o, "developerMode", r.developerMode);
        r.recoveryStrategy = readEnum(o, "recoveryStrategy", r.recoveryStrategy);
        return ReadResult<AppSettingProps>(std::move(r));
    });
}

ordered_json AppSettingProps::toJson() const {
    ordered_json widgets = ordered_json::array();
    for (const auto w : dashboardWidgets)
        widgets.push_back(enumName(w));
    return ordered_json{{"locale", optionalJson(locale)},
                        {"dashboardWidgets", std::move(widgets)},
                        {"onlyStatisticsProxy", onlyStatisticsProxy},
                        {"autoLaunch", autoLaunch},
                        {"silentLaunch", silentLaunch},
                        {"autoRun", autoRun},
                        {"openLogs", openLogs},
                        {"closeConnections", closeConnections},
                        {"testUrl", testUrl},
                        {"isAnimateToPage", isAnimateToPage},
                        {"autoCheckUpdate", autoCheckUpdate},
                        {"showLabel", showLabel},
                        {"showSidebar", showSidebar},
                        {"disclaimerAccepted", disclaimerAccepted},
                        {"minimizeOnExit", minimizeOnExit},
                        {"hidden", hidden},
                        {"developerMode", developerMode},
                        {"recoveryStrategy", enumName(recoveryStrategy)}};
}

QString AppSettingProps::toString() const {
    return TextForm("AppSettingProps")
        .field("locale", locale)
        .field("dashboardWidgets", dashboardWidgets)
        .field("onlyStatisticsProxy", onlyStatisticsProxy)
        .field("autoLaunch", autoLaunch)
        .field("silentLaunch", silentLaunch)
        .field("autoRun", autoRun)
        .field("openLogs", openLogs)
        .field("closeConnections", closeConnections)
        .field("testUrl", testUrl)
        .field("isAnimateToPage", isAnimateToPage)
        .field("autoCheckUpdate", autoCheckUpdate)
        .field("showLabel", showLabel)
        .field("showSidebar", showSidebar)
        .field("disclaimerAccepted", disclaimerAccepted)
        .field("minimizeOnExit", minimizeOnExit)
        .field("hidden", hidden)
        .field("developerMode", developerMode)
        .field("recoveryStrategy", recoveryStrategy)
        .done();
}

} // namespace kerravo
