/*
 * Creates this machine's services on first use and hands out references to them. Each function
 * keeps its object in a local static pointer, so construction happens once, in the order of the
 * first calls, and one service can be built on another: systemProxyManager calls systemProxy, and
 * autoLaunchService calls autoLaunch.
 */
#include "platform/platform_services.h"

#include "state/app_path.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/user_helper_service.h"
#include "platform/linux/xcb_hot_keys.h"
#include "platform/linux/xdg_desktop.h"

namespace kerravo::platform {

namespace {
QString home() {
    return AppPath::instance().homeDirPath();
}
// Qt takes this path from the application object, which must exist before the first call that
// needs it.
QString executable() {
    return QCoreApplication::applicationFilePath();
}
} // namespace

// The services live for the process: created once, never destroyed, so
// nothing outlives them at exit.
SystemProxy &systemProxy() {
    static auto *proxy = new LinuxSystemProxy({home()});
    return *proxy;
}

ProtocolRegistrar &protocolRegistrar() {
    static auto *registrar = new XdgProtocolRegistrar(executable());
    return *registrar;
}

AutoLaunch &autoLaunch() {
    static auto *facility = new XdgAutoLaunch(executable());
    return *facility;
}

HelperService &helperService() {
    UserHelperService::Options options;
    options.appDir = AppPath::instance().executableDir();
    options.homeDir = home();
    // Only the first call's options reach the service; later calls fill them in again without
    // effect.
    static auto *service = new UserHelperService(options);
    return *service;
}

HotKeyFacility &hotKeys() {
    static auto *facility = new XcbHotKeys;
    return *facility;
}

SystemProxyManager &systemProxyManager() {
    static auto *manager = new SystemProxyManager(systemProxy());
    return *manager;
}

SingleInstance &singleInstance() {
    static auto *instance = new SingleInstance(QDir(home()).filePath(QStringLiteral("Kerravo.lock")));
    return *instance;
}

AutoLaunchService &autoLaunchService() {
    static auto *service = new AutoLaunchService(autoLaunch());
    return *service;
}

} // namespace kerravo::platform
