#pragma once

#include "app/startup.h"

#include <QQmlApplicationEngine>

#include <memory>
#include <optional>

class QQuickWindow;

namespace kerravo {

// The window application as main composes it, once the QApplication exists:
// the platform claim, the services before the interface, the pages'
// services, the interface itself, then the window handed to the services and
// the controller's start-up after the first frame. A test of the composition
// runs this very object in its own process.
class WindowApp {
public:
    WindowApp();
    ~WindowApp();
    WindowApp(const WindowApp &) = delete;
    WindowApp &operator=(const WindowApp &) = delete;

    // Brings everything up to the event loop. An exit code when the start
    // ends here (another instance runs, the interface did not load); nothing
    // when the event loop is to run.
    std::optional<int> start();

    AppStartup &startup() { return startup_; }
    QQmlApplicationEngine &engine() { return *engine_; }
    // The main window once the interface loaded.
    QQuickWindow *window() const { return window_; }

private:
    AppStartup startup_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow *window_ = nullptr;
};

} // namespace kerravo
