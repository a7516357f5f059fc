#pragma once

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

// What the main window tells its listeners.
enum class WindowEvent {
    focus,
    blur,
    minimize,
    restore,
    maximize,
    unmaximize,
    close,
    move,
    moved,
    resize,
    resized,
    enterFullScreen,
    leaveFullScreen,
    docked,
    undocked,
};

class WindowStateListener {
public:
    virtual ~WindowStateListener() = default;
    virtual void onWindowEvent(WindowEvent event) = 0;
};

// The main window's state as the window-management layer of the platform
// reports it. A query answers later; no value means the window did not answer.
class WindowStateSource {
public:
    virtual ~WindowStateSource() = default;

    virtual QCoro::Task<std::optional<bool>> isMinimized() = 0;
    virtual QCoro::Task<std::optional<bool>> isFocused() = 0;
    // Returns whether the listener was added.
    virtual bool addListener(WindowStateListener *listener) = 0;
    virtual void removeListener(WindowStateListener *listener) = 0;

    // The window of this process, installed by the platform layer once the
    // window exists (nullptr until then). The caller keeps ownership.
    static WindowStateSource *instance();
    static void setInstance(WindowStateSource *source);
};

} // namespace kerravo
