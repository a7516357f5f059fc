#pragma once

#include "models/window_props.h"
#include "runtime/background/window_state_source.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace kerravo {

// What the window's events do (the controller's and the settings' operations).
struct WindowEventHandlers {
    // The close button: the window never closes by itself (prevent-close).
    std::function<void()> closeRequested;
    std::function<void()> focusGained;
    // The stored window settings and their writer (moved: top and left;
    // resized: width and height).
    std::function<WindowProps()> windowProps;
    std::function<void(const WindowProps &)> storeWindowProps;
    std::function<void()> minimised;
    std::function<void()> restored;
};

// Follows the main window's events and hands each to its handler.
class WindowEventManager : public QObject {
    Q_OBJECT
public:
    WindowEventManager(QWindow *window, WindowEventHandlers handlers, QObject *parent = nullptr);
    ~WindowEventManager() override;

signals:
    void attached();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void store(const std::function<void(WindowProps &)> &change);

    QPointer<QWindow> window_;
    WindowEventHandlers handlers_;
    bool minimised_ = false;
};

// The window state that the background managers follow, from a QWindow:
// minimised and focused answer at once; its events reach the listeners.
class QtWindowStateSource : public QObject, public WindowStateSource {
    Q_OBJECT
public:
    // Without a window: the source is installed before the interface loads
    // (its pages ask at once) and the window is attached once it exists; a
    // query asked before then waits for it.
    explicit QtWindowStateSource(QWindow *window, QObject *parent = nullptr);
    ~QtWindowStateSource() override;

    void attach(QWindow *window);

    QCoro::Task<std::optional<bool>> isMinimized() override;
    QCoro::Task<std::optional<bool>> isFocused() override;
    bool addListener(WindowStateListener *listener) override;
    void removeListener(WindowStateListener *listener) override;

signals:
    void attached();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tell(WindowEvent event);
    QCoro::Task<bool> waitForWindow();

    QPointer<QWindow> window_;
    QList<WindowStateListener *> listeners_;
    Qt::WindowStates states_;
    bool everAttached_ = false;
};

} // namespace kerravo
