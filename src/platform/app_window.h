#pragma once

#include "models/window_props.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWindow>

#include <optional>

namespace kerravo {

// The main window as the platform services see it.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    // Shown, raised and focused.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Nothing when the window manager cannot tell.
    virtual std::optional<bool> isVisible() const = 0;
};

// Hides a visible window (or one whose state is unknown), shows a hidden one.
void toggleWindowVisibility(AppWindow &window);

// Whether the stored window's top-left or bottom-right corner lies on the
// display `rect` (left and top edges inside, right and bottom edges outside).
bool isPositionOnDisplay(const QRectF &rect, const WindowProps &props);

// Where the window goes at start-up: nothing to centre it (left and top both
// 0), the stored point when one corner lies on a display, else nothing and
// `centre` false: the window manager places it.
struct WindowPlacement {
    std::optional<QPointF> position;
    bool centre = false;
    bool operator==(const WindowPlacement &) const = default;
};
WindowPlacement windowPlacement(const WindowProps &props, const QList<QRectF> &displays);

// The backend over a QWindow.
class QtAppWindow : public AppWindow {
public:
    explicit QtAppWindow(QWindow *window) : window_(window) {}
    void show() override;
    void hide() override;
    std::optional<bool> isVisible() const override;

private:
    QPointer<QWindow> window_;
    // Maximised when it was hidden (the window manager forgets it while the
    // window is away, and the title bar would show "restore" on a normal one).
    bool hiddenMaximized_ = false;
};

} // namespace kerravo
