/*
 * Watches a QWindow through event filters and turns its raw events into calls on handlers and
 * listeners. WindowEventManager swallows the close event, leaving the decision to a handler, and
 * writes moves and resizes into the stored window settings. QtWindowStateSource lets events pass,
 * finds state changes by comparing the new states with those it remembered, and answers coroutine
 * queries that wait until a window is first attached. Both hold the window through a QPointer,
 * which turns null when the window is destroyed.
 */
#include "platform/window_events.h"

#include "runtime/log.h"

#include <QCoro/QCoroSignal>

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>

namespace kerravo {

WindowEventManager::WindowEventManager(QWindow *window, WindowEventHandlers handlers, QObject *parent)
    : QObject(parent), window_(window), handlers_(std::move(handlers)) {
    if (window_) {
        // Taken from the window as it is now, so that one already minimised is not reported as
        // newly minimised at its next state change.
        minimised_ = window_->windowStates().testFlag(Qt::WindowMinimized);
        window_->installEventFilter(this);
    }
}

WindowEventManager::~WindowEventManager() {
    if (window_)
        window_->removeEventFilter(this);
}

// Reads the settings afresh, changes only the fields of this event and writes the whole back, so a
// move keeps the stored size and a resize the stored position. Does nothing unless both reader and
// writer are set.
void WindowEventManager::store(const std::function<void(WindowProps &)> &change) {
    if (!handlers_.windowProps || !handlers_.storeWindowProps)
        return;
    WindowProps props = handlers_.windowProps();
    change(props);
    handlers_.storeWindowProps(props);
}

bool WindowEventManager::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        event->ignore();
        if (handlers_.closeRequested)
            handlers_.closeRequested();
        // True ends the event here: neither the window nor a filter installed on it earlier sees
        // it, as Qt runs the newest filter first.
        return true;
    case QEvent::FocusIn:
        appLine(QStringLiteral("focus"));
        if (handlers_.focusGained)
            handlers_.focusGained();
        break;
    case QEvent::Move: {
        const QPoint position = static_cast<QMoveEvent *>(event)->pos();
        store([position](WindowProps &p) {
            p.top = position.y();
            p.left = position.x();
        });
        break;
    }
    case QEvent::Resize: {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        store([size](WindowProps &p) {
            p.width = size.width();
            p.height = size.height();
        });
        break;
    }
    case QEvent::WindowStateChange: {
        const bool minimised = window_->windowStates().testFlag(Qt::WindowMinimized);
        // State changes also arrive for maximising and full screen; comparing with the remembered
        // flag reports only a real change to or from minimised.
        if (minimised && !minimised_) {
            appLine(QStringLiteral("minimize"));
            if (handlers_.minimised)
                handlers_.minimised();
        } else if (!minimised && minimised_) {
            appLine(QStringLiteral("restore"));
            if (handlers_.restored)
                handlers_.restored();
        }
        minimised_ = minimised;
        break;
    }
    default:
        break;
    }
    return false;
}

QtWindowStateSource::QtWindowStateSource(QWindow *window, QObject *parent) : QObject(parent) {
    attach(window);
}

QtWindowStateSource::~QtWindowStateSource() {
    if (window_)
        window_->removeEventFilter(this);
    // Another source may have been installed since; only this one's own registration is cleared.
    if (WindowStateSource::instance() == this)
        WindowStateSource::setInstance(nullptr);
}

void QtWindowStateSource::attach(QWindow *window) {
    // One window at a time: a second is ignored while the first lives, but a new one can be
    // attached after the first was destroyed.
    if (!window || window_)
        return;
    window_ = window;
    everAttached_ = true;
    states_ = window_->windowStates();
    window_->installEventFilter(this);
    // Sent last, because waiting queries resume on it and read window_.
    emit attached();
}

QCoro::Task<bool> QtWindowStateSource::waitForWindow() {
    // Waits only if there has never been a window. Once one was attached and destroyed, the answer
    // is false at once instead of a wait that might not end.
    if (!window_ && !everAttached_) {
        QPointer<QtWindowStateSource> self(this);
        co_await qCoro(this, &QtWindowStateSource::attached);
        if (!self)
            co_return false;
    }
    co_return !window_.isNull();
}

QCoro::Task<std::optional<bool>> QtWindowStateSource::isMinimized() {
    QPointer<QtWindowStateSource> self(this);
    const bool ready = co_await waitForWindow();
    // The source may have been destroyed during the wait, so self is tested before any member is
    // read. An empty answer means there is no window to ask.
    if (!self || !ready)
        co_return std::nullopt;
    // A hidden window counts as minimised too.
    co_return window_->windowStates().testFlag(Qt::WindowMinimized) || !window_->isVisible();
}

QCoro::Task<std::optional<bool>> QtWindowStateSource::isFocused() {
    QPointer<QtWindowStateSource> self(this);
    const bool ready = co_await waitForWindow();
    if (!self || !ready)
        co_return std::nullopt;
    co_return window_->isActive();
}

bool QtWindowStateSource::addListener(WindowStateListener *listener) {
    if (!listener || listeners_.contains(listener))
        return false;
    listeners_.append(listener);
    return true;
}

void QtWindowStateSource::removeListener(WindowStateListener *listener) {
    listeners_.removeOne(listener);
}

void QtWindowStateSource::tell(WindowEvent event) {
    // A copy: a listener may remove itself while it is told.
    const auto listeners = listeners_;
    // Walks the copy but checks the live list: if the first listener removes the second, the
    // second is no longer called.
    for (auto *listener : listeners)
        if (listeners_.contains(listener))
            listener->onWindowEvent(event);
}

bool QtWindowStateSource::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        tell(WindowEvent::focus);
        break;
    case QEvent::FocusOut:
        tell(WindowEvent::blur);
        break;
    case QEvent::Close:
        tell(WindowEvent::close);
        break;
    case QEvent::Move:
        tell(WindowEvent::moved);
        break;
    case QEvent::Resize:
        tell(WindowEvent::resized);
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates now = window_->windowStates();
        // Compares one flag at a time: going from maximised to minimised and maximised tells
        // minimize alone.
        const auto changed = [&](Qt::WindowState s) { return now.testFlag(s) != states_.testFlag(s); };
        if (changed(Qt::WindowMinimized))
            tell(now.testFlag(Qt::WindowMinimized) ? WindowEvent::minimize : WindowEvent::restore);
        if (changed(Qt::WindowMaximized))
            tell(now.testFlag(Qt::WindowMaximized) ? WindowEvent::maximize : WindowEvent::unmaximize);
        if (changed(Qt::WindowFullScreen))
            tell(now.testFlag(Qt::WindowFullScreen) ? WindowEvent::enterFullScreen
                                                    : WindowEvent::leaveFullScreen);
        // Updated after all three comparisons, which still need the old states.
        states_ = now;
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace kerravo
