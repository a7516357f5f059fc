/*
 * Tells the HTTP layer, for a given address, whether to go through the local proxy port or connect
 * directly, and supplies the product's User-Agent. Both answers come from a fresh AppRunInfo
 * snapshot, so a changed port or a stopped proxy shows at the next call.
 */
#include "services/panel/app_proxy.h"

#include "runtime/log.h"
#include "state/global_state.h"

namespace kerravo {

namespace {

// The setter and the reader share this one function-local object; while it is empty,
// currentAppRunInfo falls back to GlobalState.
std::function<AppRunInfo()> &runInfoSource() {
    static std::function<AppRunInfo()> source;
    return source;
}

AppRunInfo fromGlobalState() {
    AppRunInfo info;
    GlobalState &state = GlobalState::instance();
    // Parts of the state that are not set up yet leave the defaults in place: without an app
    // state, running stays false and connections go direct.
    if (state.hasAppState())
        info.running = state.appState().runTime.has_value();
    if (state.hasConfig()) {
        info.mixedPort = state.config().patchClashConfig.mixedPort;
        info.globalUa = state.config().patchClashConfig.globalUa.value_or(QString());
    }
    info.version = state.packageInfo.version;
    return info;
}

} // namespace

void setAppRunInfoSource(std::function<AppRunInfo()> source) {
    runInfoSource() = std::move(source);
}

AppRunInfo currentAppRunInfo() {
    return runInfoSource() ? runInfoSource()() : fromGlobalState();
}

QString resolveAppProxy(const QUrl &url) {
    if (url.host() == QLatin1String("127.0.0.1"))
        return QStringLiteral("DIRECT");
    const AppRunInfo info = currentAppRunInfo();
    appLine(QStringLiteral("find ") +
            url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                .toString() +
            QStringLiteral(" proxy:") + (info.running ? QStringLiteral("true") : QStringLiteral("false")));
    if (info.running)
        return QStringLiteral("PROXY localhost:") + QString::number(info.mixedPort);
    return QStringLiteral("DIRECT");
}

QString productUserAgent() {
    const AppRunInfo info = currentAppRunInfo();
    if (!info.globalUa.isEmpty())
        return info.globalUa;
    return QStringLiteral("Kerravo/") + info.version + QStringLiteral(" clash-verge Platform/windows");
}

void installAppHttpOverrides() {
    AppHttpOverrides::install(resolveAppProxy);
}

} // namespace kerravo
