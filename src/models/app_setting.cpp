/*
 * Gives the application settings their default values and ties each settings field to its JSON
 * name. The default module list serves twice: as the initial value of a fresh AppSettingProps and
 * as the fallback when a stored list holds an element that can't be matched. One codec does the
 * reading of that list, both for the whole record and for a caller that has only the array.
 */
#include "models/app_setting.h"

#include "models/record.h"

namespace kerravo {

QList<DashboardWidget> defaultDashboardWidgets() {
    return {DashboardWidget::networkSpeed, DashboardWidget::systemProxyButton, DashboardWidget::tunButton,
            DashboardWidget::outboundMode, DashboardWidget::networkDetection,  DashboardWidget::trafficUsage,
            DashboardWidget::intranetIp};
}

QString defaultTestUrl() {
    return QStringLiteral("https://www.gstatic.com/generate_204");
}

namespace {
// The module list must be an array; an element that names no module makes
// the whole list the default one instead of failing the read.
struct DashboardWidgetsCodec : record::ListCodec<record::Codec<DashboardWidget>> {
    // Collects the known modules in their stored order, duplicates included, while a flag
    // remembers whether any element failed to match. Two known names followed by the number 7
    // therefore give the seven defaults, not the two names.
    template <typename V> static QList<DashboardWidget> read(const V &v, const char *key) {
        if (!v.isArray())
            record::failType(key, "an array", record::kindOf(v));
        QList<DashboardWidget> out;
        bool unknown = false;
        v.forEachElement([&](const auto &e) {
            // The isString test must come first: a number or object yields nullopt here and
            // string() is called on text alone.
            const auto widget = e.isString() ? enumFromName<DashboardWidget>(e.string()) : std::nullopt;
            if (widget)
                out.append(*widget);
            else
                unknown = true;
        });
        // An empty array never sets the flag, so it stays an empty list and does not bring the
        // defaults back.
        return unknown ? defaultDashboardWidgets() : out;
    }
};
} // namespace

// The key passed on is used only to report a value that is not an array.
QList<DashboardWidget> readDashboardWidgets(const ordered_json &array) {
    return DashboardWidgetsCodec::read(record::JsonView<ordered_json>(array), "dashboardWidgets");
}

using record::field;
using P = AppSettingProps;

KERRAVO_RECORD_FIELDS(AppSettingProps, field("locale", &P::locale),
                      field<DashboardWidgetsCodec>("dashboardWidgets", &P::dashboardWidgets),
                      field("onlyStatisticsProxy", &P::onlyStatisticsProxy),
                      field("autoLaunch", &P::autoLaunch), field("silentLaunch", &P::silentLaunch),
                      field("autoRun", &P::autoRun), field("openLogs", &P::openLogs),
                      field("closeConnections", &P::closeConnections), field("testUrl", &P::testUrl),
                      field("isAnimateToPage", &P::isAnimateToPage),
                      field("autoCheckUpdate", &P::autoCheckUpdate), field("showLabel", &P::showLabel),
                      field("showSidebar", &P::showSidebar),
                      field("disclaimerAccepted", &P::disclaimerAccepted),
                      field("minimizeOnExit", &P::minimizeOnExit), field("hidden", &P::hidden),
                      field("developerMode", &P::developerMode),
                      field("recoveryStrategy", &P::recoveryStrategy));
KERRAVO_DEFINE_JSON_RECORD(AppSettingProps)

} // namespace kerravo
