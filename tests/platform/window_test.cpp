#include "platform/app_window.h"

#include <QCoreApplication>
#include <QWindow>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

WindowProps props(double left, double top, double width = 800, double height = 600) {
    WindowProps p;
    p.left = left;
    p.top = top;
    p.width = width;
    p.height = height;
    return p;
}

TEST(WindowPlacement, StoredPositionIsUsedOnlyWhenACornerLiesOnADisplay) {
    const QList<QRectF> displays{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    struct Case {
        WindowProps props;
        WindowPlacement expected;
    };
    const Case cases[] = {
        // Both 0: centred, even when larger than the screen.
        {props(0, 0, 5000, 5000), {std::nullopt, true}},
        {props(100, 50), {QPointF(100, 50), false}},
        // Top-left off-screen, bottom-right on a display.
        {props(-300, -200), {QPointF(-300, -200), false}},
        {props(2000, 100), {QPointF(2000, 100), false}},
        // Nowhere near a display: the window manager decides.
        {props(9000, 9000), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windowPlacement(c.props, displays), c.expected) << qPrintable(c.props.toString());
    // Right and bottom edges lie outside the display, left and top inside.
    EXPECT_FALSE(isPositionOnDisplay(QRectF(0, 0, 1920, 1080), props(1920, 10, 0, 0)));
    EXPECT_TRUE(isPositionOnDisplay(QRectF(0, 0, 1920, 1080), props(0, 0, 0, 0)));
}

class FakeWindow : public AppWindow {
public:
    void show() override { visible = true; }
    void hide() override { visible = false; }
    std::optional<bool> isVisible() const override { return visible; }
    std::optional<bool> visible;
};

TEST(WindowPlacement, ToggleHidesAWindowOfUnknownState) {
    FakeWindow window;
    toggleWindowVisibility(window);
    EXPECT_EQ(window.visible, false);
    toggleWindowVisibility(window);
    EXPECT_EQ(window.visible, true);
    toggleWindowVisibility(window);
    EXPECT_EQ(window.visible, false);
}

} // namespace

// Hidden to the tray while maximised, the window comes back maximised (the
// window manager forgets the state of a window that is away); minimised, a
// restore shows it as it was.
TEST(WindowPlacement, AWindowHiddenMaximisedComesBackMaximised) {
    QWindow window;
    window.resize(512, 800);
    window.showMaximized();
    QCoreApplication::processEvents();
    QtAppWindow app(&window);
    app.hide();
    // What a window manager does to a window it unmaps.
    window.setWindowStates(Qt::WindowNoState);
    app.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.windowStates().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(window.isVisible());

    QWindow normal;
    normal.resize(512, 800);
    normal.show();
    QtAppWindow plain(&normal);
    plain.hide();
    plain.show();
    EXPECT_FALSE(normal.windowStates().testFlag(Qt::WindowMaximized));
    normal.showMinimized();
    plain.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(normal.windowStates().testFlag(Qt::WindowMinimized));
    EXPECT_FALSE(normal.windowStates().testFlag(Qt::WindowMaximized));
}
