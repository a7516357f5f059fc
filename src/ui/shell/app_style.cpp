/*
 * Sets the Qt Quick Controls style and picks the scene graph backend once per process. useAppStyle
 * drives it: a throwaway OpenGL context yields a renderer name, the name is classified, and Qt
 * Quick is switched to software drawing where the name calls for it.
 */
#include "app_style.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace kerravo {

namespace {

// An empty string stands for every failure here (no context, no valid surface, no name), and
// sceneBackendFor maps it to software.
QString probeGlRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    QString renderer;
    if (surface.isValid() && context.makeCurrent(&surface)) {
        // The text belongs to the driver, so it is copied while the context is still current.
        if (const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)))
            renderer = QString::fromLatin1(text);
        context.doneCurrent();
    }
    return renderer;
}

} // namespace

SceneBackend sceneBackendFor(const QString &glRenderer) {
    const QString r = glRenderer.trimmed().toLower();
    if (r.isEmpty())
        return SceneBackend::software;
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (r.contains(QLatin1String(name)))
            return SceneBackend::software;
    return SceneBackend::openGl;
}

void chooseSceneBackend() {
    // One non-empty variable is enough to skip the probe altogether.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    if (sceneBackendFor(probeGlRenderer()) == SceneBackend::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void useAppStyle() {
    // The static initializer makes repeated calls free of effect. The style and the graphics API
    // have to be set before Qt Quick creates controls or a window.
    static const bool done = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        chooseSceneBackend();
        return true;
    }();
    (void)done;
}

} // namespace kerravo
