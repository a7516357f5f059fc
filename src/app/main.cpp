#include "app/headless.h"
#include "app/platform_startup.h"
#include "app/window_app.h"
#include "platform/web_view_env.h"
#include "ui/shell/page_memory.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasHeadlessFlag(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    return false;
}

int runWindow(int argc, char **argv) {
    const bool displayGiven = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                              !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                              !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!displayGiven) {
        std::fprintf(stderr, "Kerravo needs a display to open its window, and none was found "
                             "(DISPLAY and WAYLAND_DISPLAY are unset). Run it inside a desktop "
                             "session, under xvfb-run, or with --headless.\n");
        return 2;
    }
    // The web engine is not linked: a page that shows web content imports it
    // from QML, and its library is loaded only then. It needs contexts that
    // share their resources, which must be asked for before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    kerravo::WebViewEnv::prepareProcess();
    // Last of all, once the window and the web engine are gone: none of the
    // engine's helper processes outlives the client.
    std::atexit([] { kerravo::WebViewEnv::endHelperProcesses(); });
    // What the window draws and drops goes back to the system when dropped.
    kerravo::PageMemory::returnLargeBlocksWhenFreed();
    // Widgets for the tray icon (QSystemTrayIcon).
    QApplication app(argc, argv);
    kerravo::holdTerminationSignals();
    kerravo::WindowApp window;
    if (const std::optional<int> end = window.start())
        return *end;
    kerravo::enterEventLoop();
    return app.exec();
}

} // namespace

int main(int argc, char **argv) {
    if (hasHeadlessFlag(argc, argv))
        return kerravo::runHeadless(argc, argv);
    return runWindow(argc, argv);
}
