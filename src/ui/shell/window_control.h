#pragma once

// The window operations the title bar drives. The implementation over a
// QWindow is the one used on this machine; tests use a fake.

#include <optional>

class QWindow;

namespace kerravo {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Nothing when the window cannot be asked (not created yet).
    virtual std::optional<bool> isMaximized() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual void minimize() = 0;
    virtual std::optional<bool> isAlwaysOnTop() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual bool isFullScreen() = 0;
    // Hands the pointer to the window manager to move the window.
    virtual void startDragging() = 0;
};

class QWindowControl final : public WindowControl {
public:
    explicit QWindowControl(QWindow *window = nullptr) : window_(window) {}
    void setWindow(QWindow *window) { window_ = window; }

    std::optional<bool> isMaximized() override;
    void maximize() override;
    void restore() override;
    void minimize() override;
    std::optional<bool> isAlwaysOnTop() override;
    void setAlwaysOnTop(bool onTop) override;
    bool isFullScreen() override;
    void startDragging() override;

private:
    QWindow *window_;
};

} // namespace kerravo
