#pragma once

// The window's own title bar: maximise or restore, always on top, drag, and
// the close request that the close button and Ctrl+W share. Its two flags
// change only through the bar's own actions.

#include "ui/shell/window_control.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

// The one close request of the window. The application controller installs
// what closing means (it may hide the window instead of quitting); until then
// the application quits.
class CloseRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Not default-constructible, so QML takes the one instance through create().
    explicit CloseRequest(QObject *parent) : QObject(parent) {}
    static CloseRequest *instance();
    static CloseRequest *create(QQmlEngine *, QJSEngine *) { return instance(); }

    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    Q_INVOKABLE void request();

private:
    std::function<void()> handler_;
};

class TitleBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool isMaximized READ isMaximized NOTIFY isMaximizedChanged)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY isPinnedChanged)
    // Glyph name of the button that follows isMaximized. The pin keeps its
    // glyph; the bar draws it upright and full while pinned, tilted and faint
    // otherwise (the icon font has no outlined pin).
    Q_PROPERTY(QString maximizeIcon READ maximizeIcon NOTIFY isMaximizedChanged)

public:
    explicit TitleBarState(QObject *parent = nullptr);
    // Tests drive a fake window; the caller keeps it alive.
    TitleBarState(WindowControl *control, QObject *parent);

    QWindow *window() const { return window_; }
    void setWindow(QWindow *window);
    bool isMaximized() const { return isMaximized_; }
    bool isPinned() const { return isPinned_; }
    QString maximizeIcon() const;

    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void toggleAlwaysOnTop();
    Q_INVOKABLE void startDrag();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void close();

signals:
    void windowChanged();
    void isMaximizedChanged();
    void isPinnedChanged();

private:
    void setMaximized(bool value);
    void setPinned(bool value);

    QPointer<QWindow> window_;
    QWindowControl ownControl_;
    WindowControl *control_;
    bool isMaximized_ = false;
    bool isPinned_ = false;
};

} // namespace kerravo
