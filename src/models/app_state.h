#pragma once

// The running application's state. Nothing persists it; every change is a
// copy with changed fields.

#include "models/bounded_list.h"
#include "models/core_log.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

#include <QSizeF>

namespace kerravo {

// Delay tests by test address, then proxy name.
using DelayMap = QMap<QString, QMap<QString, DelayEntry>>;

struct AppState {
    static constexpr qsizetype logsCapacity = 1000;
    static constexpr qsizetype requestsCapacity = 1000;
    static constexpr qsizetype trafficsCapacity = 30;

    bool isInit = false;
    bool backBlock = false;
    PageLabel pageLabel = PageLabel::dashboard;
    qint64 sortNum = 0;
    QSizeF viewSize{0, 0};
    double sideWidth = 0.0;
    DelayMap delayMap;
    QList<Group> groups;
    qint64 checkIpNum = 0;
    Brightness brightness = Brightness::light;
    std::optional<qint64> runTime; // ms since the proxy started; nothing while stopped
    QList<ExternalProvider> providers;
    std::optional<QString> localIp;
    BoundedList<TrackerInfo> requests{requestsCapacity};
    qint64 version = 10; // the Windows major version read at start-up
    BoundedList<Log> logs{logsCapacity};
    BoundedList<Traffic> traffics{trafficsCapacity};
    Traffic totalTraffic;
    bool realTunEnable = false;
    bool loading = false;
    QMap<QueryTag, QString> queryMap;

    KERRAVO_VALUE_RECORD(AppState);
};

} // namespace kerravo
