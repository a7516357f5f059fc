// The renderer choice and the raised controls: where OpenGL only rasterises
// on the processor the window draws with Qt Quick's software renderer, and
// there the raised controls (Kerravo.Style) must still draw their surfaces
// and shadows (Material's own draw them through shader effects, which that
// renderer leaves out: a raised button showed its text on nothing).

#include "support/qml_smoke.h"
#include "ui/shell/app_style.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <QTest>

#include <gtest/gtest.h>

// Kerravo.Style's controls take their text colours from the theme.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

TEST(SceneBackend, ProcessorRasterisersDrawWithTheSoftwareRenderer) {
    struct Case {
        const char *renderer;
        SceneBackend backend;
    };
    for (const Case &c :
         {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", SceneBackend::software},
          Case{"softpipe", SceneBackend::software}, Case{"Software Rasterizer", SceneBackend::software},
          Case{"Mesa X11 swrast", SceneBackend::software}, Case{"Google SwiftShader", SceneBackend::software},
          Case{"", SceneBackend::software}, // no OpenGL at all
          Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", SceneBackend::openGl},
          Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", SceneBackend::openGl},
          Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", SceneBackend::openGl}})
        EXPECT_EQ(sceneBackendFor(QString::fromLatin1(c.renderer)), c.backend) << c.renderer;
}

bool hasShaderEffect(QQuickItem *item) {
    if (item->inherits("QQuickShaderEffect"))
        return true;
    for (QQuickItem *child : item->childItems())
        if (hasShaderEffect(child))
            return true;
    return false;
}

// Grey of a pixel (the window is grey, the surfaces blue).
int grey(const QImage &image, int x, int y) {
    return qGray(image.pixel(x, y));
}

TEST(AppStyle, RaisedControlsDrawTheirSurfacesAndShadowsWithTheSoftwareRenderer) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlApplicationEngine engine;
    test::prepareEngine(engine);
    test::QmlProblemWatch watch(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Style
ApplicationWindow {
    width: 900; height: 600; visible: true; color: "#9e9e9e"
    Material.theme: Material.Light
    Button { objectName: "button"; x: 40; y: 40; width: 140; height: 60; Material.background: "#1565c0" }
    Button { objectName: "flat"; x: 40; y: 120; width: 140; height: 60; flat: true; text: "Flat" }
    RoundButton { objectName: "round"; x: 220; y: 40; width: 60; height: 60; Material.background: "#1565c0" }
    Pane { objectName: "pane"; x: 320; y: 40; width: 160; height: 80; Material.elevation: 6; Material.background: "#1565c0" }
    Frame { x: 520; y: 40; width: 100; height: 60; Material.elevation: 2 }
    Switch { objectName: "switch"; x: 660; y: 40; checked: true }
    ComboBox { objectName: "combo"; x: 40; y: 220; width: 160; model: ["One", "Two"] }
    TabBar { x: 240; y: 220; width: 200; Material.elevation: 4; TabButton { text: "Tab" } }
    ToolBar { x: 480; y: 220; width: 200 }
    Popup { objectName: "popup"; x: 40; y: 360; width: 180; height: 120; visible: true; Material.background: "#1565c0" }
    Dialog { x: 260; y: 360; width: 180; height: 120; visible: true; title: "Dialog" }
    Menu { x: 480; y: 360; visible: true; MenuItem { text: "Item" } }
    Drawer { width: 120; height: 600 }
}
)");
    ASSERT_FALSE(engine.rootObjects().isEmpty()) << watch.problems().join('\n').toStdString();
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    auto *combo = test::findItem(window->contentItem(), QStringLiteral("combo"));
    ASSERT_NE(combo, nullptr);
    QMetaObject::invokeMethod(combo->property("popup").value<QObject *>(), "open");
    test::renderFrames(400);
    EXPECT_TRUE(watch.problems().isEmpty()) << watch.problems().join('\n').toStdString();
    // Nothing the software renderer leaves out, popups included.
    EXPECT_FALSE(hasShaderEffect(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                     : window->contentItem()));

    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    const int window_ = grey(image, 880, 580);
    // Surfaces show their colour; raised ones cast a shadow just below them,
    // flat ones none.
    const auto backgroundOf = [&](const char *name) {
        QObject *control = test::findItem(window->contentItem(), QString::fromLatin1(name));
        if (!control)
            control = window->findChild<QObject *>(QString::fromLatin1(name));
        auto *background = control ? control->property("background").value<QQuickItem *>() : nullptr;
        return background
                   ? background->mapRectToScene(QRectF(0, 0, background->width(), background->height()))
                         .toRect()
                   : QRect();
    };
    for (const char *name : {"button", "round", "pane", "popup"}) {
        const QRect surface = backgroundOf(name);
        ASSERT_FALSE(surface.isEmpty()) << name;
        const QColor centre = image.pixelColor(surface.center());
        EXPECT_GT(centre.blue(), 150) << name << " surface " << centre.name().toStdString();
        EXPECT_LT(centre.red(), 60) << name << " surface " << centre.name().toStdString();
        EXPECT_LT(grey(image, surface.center().x(), surface.bottom() + 2), window_ - 6) << name << " shadow";
    }
    const QRect flat = backgroundOf("flat");
    ASSERT_FALSE(flat.isEmpty());
    EXPECT_EQ(grey(image, flat.center().x(), flat.bottom() + 2), window_) << "a flat button casts no shadow";
}

// Under the software renderer Material's ripple is drawn from the window's
// top left and outside every clip: a press left a disc as wide as the
// control over the page and a strip over the title bar. Pressed and hovered
// controls of the style mark themselves in place, and a filled button on a
// light accent (a dark scheme's, a yellow seed's) writes its label dark.
TEST(AppStyle, PressesMarkTheControlInPlaceAndFilledLabelsReadOnTheirFill) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlApplicationEngine engine;
    test::prepareEngine(engine);
    test::QmlProblemWatch watch(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Style
ApplicationWindow {
    width: 900; height: 600; visible: true; color: "#202020"
    Material.theme: Material.Dark
    Material.accent: "#c5c0ff"
    Button { objectName: "filled"; x: 300; y: 300; width: 500; height: 48; highlighted: true; text: "Buy Now" }
    Button { objectName: "dark"; x: 300; y: 380; width: 200; height: 48; highlighted: true; text: "Go"; Material.accent: "#3f3fb0" }
    ToolButton { objectName: "tool"; x: 600; y: 460; text: "T" }
    ItemDelegate { objectName: "row"; x: 300; y: 520; width: 500; text: "Row" }
}
)");
    ASSERT_FALSE(engine.rootObjects().isEmpty()) << watch.problems().join('\n').toStdString();
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    test::renderFrames(200);

    const auto labelGrey = [&](const char *name) {
        QQuickItem *control = test::findItem(window->contentItem(), QString::fromLatin1(name));
        auto *label = control ? control->property("contentItem").value<QQuickItem *>() : nullptr;
        return label ? qGray(label->property("color").value<QColor>().rgb()) : -1;
    };
    EXPECT_LT(labelGrey("filled"), 80) << "dark label on the light accent";
    EXPECT_GT(labelGrey("dark"), 200) << "white label on the dark accent";

    for (const char *name : {"filled", "tool", "row"}) {
        QQuickItem *control = test::findItem(window->contentItem(), QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        const QPoint centre =
            control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint();
        QTest::mouseMove(window, centre);
        QTest::mousePress(window, Qt::LeftButton, {}, centre);
        test::renderFrames(300);
        const QImage image = window->grabWindow();
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(5, 5));
        test::renderFrames(300);
        ASSERT_FALSE(image.isNull()) << name;
        // The corner and the band along the top keep the window's colour.
        for (const QPoint at : {QPoint(4, 4), QPoint(40, 20), QPoint(250, 10), QPoint(150, 150)})
            EXPECT_EQ(image.pixelColor(at).name().toStdString(), "#202020")
                << name << " at " << at.x() << "," << at.y();
    }
    EXPECT_TRUE(watch.problems().isEmpty()) << watch.problems().join('\n').toStdString();
}

} // namespace
