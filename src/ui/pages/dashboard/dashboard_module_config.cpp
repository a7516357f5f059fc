/*
 * Turns stored preferences into the list of modules the view loads. load() reads a complete
 * visibility map first and then swaps it in through the lifecycle's guarded redraw, after which
 * modules() pairs each visible id with its document's URL.
 */
#include "dashboard_module_config.h"

#include "runtime/log_text.h"
#include "ui/pages/dashboard/dashboard_lifecycle.h"

#include <QFile>
#include <QVariantMap>

#include <exception>

namespace kerravo {

DashboardModuleConfig::DashboardModuleConfig(DashboardLifecycle &lifecycle, ReadBool readBool)
    : lifecycle_(lifecycle), readBool_(std::move(readBool)) {}

QString DashboardModuleConfig::moduleUrl(const QString &id) {
    const QString document = QStringLiteral("pages/dashboard/") + dashboardModuleDocument(id);
    // QFile looks the resource up under ":/", while the URL returned for the view needs the
    // "qrc:/" form of the same path.
    if (!QFile::exists(QStringLiteral(":/Kerravo/Ui/") + document))
        return {};
    return QStringLiteral("qrc:/Kerravo/Ui/") + document;
}

QVariantList DashboardModuleConfig::modules() const {
    QVariantList list;
    // An id without a document stays in the list with an empty url, so users of the list must
    // expect one.
    for (const QString &id : visibleModules())
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("url"), moduleUrl(id)}});
    return list;
}

QCoro::Task<> DashboardModuleConfig::load(bool evenInBackground) {
    if (!lifecycle_.mounted() || (lifecycle_.isInBackground() && !evenInBackground))
        co_return;
    try {
        // A throw here leaves visibility_ untouched, because the new map is assigned only after
        // the whole read has succeeded.
        const ModuleVisibility map = readModuleVisibility(readBool_);
        lifecycle_.log(QStringLiteral("[DASHBOARD] 加载模块配置:"));
        namespace id = dashboard_module;
        // not a catalogue text: the names it logs
        for (const auto &[module, label] :
             {std::pair{id::subscriptionCard, "套餐卡片"}, std::pair{id::trafficDisplay, "流量显示"},
              std::pair{id::locationSelector, "位置选择"}, std::pair{id::modeSelector, "代理模式"},
              std::pair{id::subscriptionBanner, "订阅横幅"}, std::pair{id::tunSwitch, "TUN开关"}})
            lifecycle_.log(QStringLiteral("[DASHBOARD] - ") + QString::fromUtf8(label) +
                           QStringLiteral(": ") + boolText(map.value(module)));
        if (lifecycle_.mounted())
            lifecycle_.safeSetState([this, map] { visibility_ = map; });
    } catch (const std::exception &e) {
        lifecycle_.log(QStringLiteral("[DASHBOARD] 加载模块配置失败: ") + errorText(e));
    }
}

} // namespace kerravo
