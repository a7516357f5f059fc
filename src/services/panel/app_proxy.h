#pragma once

#include "services/panel/http_client.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace kerravo {

// What the proxy resolution and the product's User-Agent read of the
// application's state.
struct AppRunInfo {
    bool running = false; // the proxy runs (AppState.runTime is set)
    qint64 mixedPort = 7890;
    QString globalUa; // the patch core configuration's global-ua
    QString version;  // the application version, without the build number
};

// The source of AppRunInfo: GlobalState unless a test sets another.
void setAppRunInfoSource(std::function<AppRunInfo()> source);
AppRunInfo currentAppRunInfo();

// "DIRECT" for the literal host 127.0.0.1 and while the proxy is stopped;
// "PROXY localhost:<mixed port>" while it runs (read anew for each connection).
QString resolveAppProxy(const QUrl &url);

// The global-ua when set, else "Kerravo/<version> clash-verge Platform/windows".
QString productUserAgent();

// Installs resolveAppProxy as the application-wide resolver (once, at start-up).
void installAppHttpOverrides();

} // namespace kerravo
