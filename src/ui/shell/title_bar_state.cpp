/*
 * Turns the title bar's actions into calls on a window control and keeps two flags for QML,
 * refreshed from what the control answers after each toggle. Closing takes another path: it goes
 * to a process-wide request object, which runs the installed handler or, with none, quits unless
 * the back guards are blocking.
 */
#include "ui/shell/title_bar_state.h"

#include "ui/widgets/page_scaffold_state.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace kerravo {

CloseRequest *CloseRequest::instance() {
    static CloseRequest *request = [] {
        auto *r = new CloseRequest(nullptr);
        // QML receives this object through create(); C++ ownership keeps an engine from deleting
        // what the static pointer still refers to.
        QQmlEngine::setObjectOwnership(r, QQmlEngine::CppOwnership);
        return r;
    }();
    return request;
}

void CloseRequest::request() {
    // The handler asks the controller, which ignores the request while the
    // page on screen is in search mode.
    if (handler_)
        handler_();
    else if (!BackGuards::instance()->blocking())
        QCoreApplication::quit();
}

TitleBarState::TitleBarState(QObject *parent) : QObject(parent), control_(&ownControl_) {}

TitleBarState::TitleBarState(WindowControl *control, QObject *parent) : QObject(parent), control_(control) {}

void TitleBarState::setWindow(QWindow *window) {
    if (window_ == window)
        return;
    window_ = window;
    // With a control passed to the constructor, control_ points elsewhere and its window is not
    // changed by this.
    ownControl_.setWindow(window);
    emit windowChanged();
}

QString TitleBarState::maximizeIcon() const {
    return isMaximized_ ? QStringLiteral("filter_none") : QStringLiteral("crop_square");
}

void TitleBarState::toggleMaximize() {
    // Without an answer the window is left as it is; only the flag is refreshed.
    if (const std::optional<bool> maximized = control_->isMaximized()) {
        if (*maximized)
            control_->restore();
        else
            control_->maximize();
    }
    // Asks again instead of flipping the old flag; no answer counts as not maximised.
    setMaximized(control_->isMaximized().value_or(false));
}

void TitleBarState::toggleAlwaysOnTop() {
    // An unanswered query counts as not on top, so this asks for true; if the next query is
    // unanswered too, the flag still ends up false.
    control_->setAlwaysOnTop(!control_->isAlwaysOnTop().value_or(false));
    setPinned(control_->isAlwaysOnTop().value_or(false));
}

void TitleBarState::startDrag() {
    if (!control_->isFullScreen())
        control_->startDragging();
}

void TitleBarState::minimize() {
    control_->minimize();
}

void TitleBarState::close() {
    CloseRequest::instance()->request();
}

void TitleBarState::setMaximized(bool value) {
    if (isMaximized_ == value)
        return;
    isMaximized_ = value;
    emit isMaximizedChanged();
}

void TitleBarState::setPinned(bool value) {
    if (isPinned_ == value)
        return;
    isPinned_ = value;
    emit isPinnedChanged();
}

} // namespace kerravo
