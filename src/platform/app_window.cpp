/*
 * Shows, hides and toggles the main window and works out where it goes at start-up. Hiding
 * remembers a maximised state that the next show uses up, and the two also pause and resume
 * rendering. Placement is plain arithmetic on the stored position and the displays' rectangles.
 */
#include "platform/app_window.h"

#include "platform/render_manager.h"
#include "runtime/log.h"

namespace kerravo {

void toggleWindowVisibility(AppWindow &window) {
    const std::optional<bool> visible = window.isVisible();
    if (!visible || *visible)
        window.hide();
    else
        window.show();
}

bool isPositionOnDisplay(const QRectF &rect, const WindowProps &props) {
    const double left = props.left.value_or(0), top = props.top.value_or(0);
    auto contains = [&rect](double x, double y) {
        return x >= rect.left() && x < rect.left() + rect.width() && y >= rect.top() &&
               y < rect.top() + rect.height();
    };
    return contains(left, top) || contains(left + props.width, top + props.height);
}

WindowPlacement windowPlacement(const WindowProps &props, const QList<QRectF> &displays) {
    const double left = props.left.value_or(0), top = props.top.value_or(0);
    // A missing coordinate counts as 0, so a window that was never placed is centred, just like
    // one stored at 0, 0.
    if (left == 0 && top == 0)
        return {std::nullopt, true};
    // One corner is enough: 512 × 840 stored at -100, 50 has its other corner at 412, 890, which
    // lies on a 1920 × 1080 display at the origin, so the point is kept.
    for (const auto &display : displays)
        if (isPositionOnDisplay(display, props))
            return {QPointF(left, top), false};
    return {};
}

void QtAppWindow::show() {
    if (!window_)
        return;
    RenderManager::resumeCurrentNow();
    // Back as it was left: maximised again when it was, and out of the
    // minimised state a tray click restores it from.
    const bool maximized = hiddenMaximized_ || window_->windowStates().testFlag(Qt::WindowMaximized);
    hiddenMaximized_ = false;
    if (maximized)
        window_->showMaximized();
    else if (window_->windowStates().testFlag(Qt::WindowMinimized))
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->requestActivate();
}

void QtAppWindow::hide() {
    RenderManager::schedulePauseOfCurrent();
    if (!window_)
        return;
    // Hiding a window that is already hidden must not overwrite the remembered state.
    if (window_->isVisible())
        hiddenMaximized_ = window_->windowStates().testFlag(Qt::WindowMaximized);
    window_->hide();
}

std::optional<bool> QtAppWindow::isVisible() const {
    if (!window_)
        return std::nullopt;
    // Qt can report a minimised window as visible; counting it as hidden makes the toggle bring it
    // back.
    const bool visible = window_->isVisible() && window_->visibility() != QWindow::Minimized;
    appLine(QStringLiteral("window visible check: ") +
            (visible ? QStringLiteral("true") : QStringLiteral("false")));
    return visible;
}

} // namespace kerravo
