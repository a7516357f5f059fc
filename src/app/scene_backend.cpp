/*
 * Reads the renderer string from a throwaway OpenGL context and switches Qt Quick to software
 * drawing when that string is missing or names a processor-side rasteriser.
 */
#include "app/scene_backend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace kerravo {

bool isSoftwareRasterizer(const QString &glRenderer) {
    const QString r = glRenderer.toLower();
    // Entries must stay lower case because the text is lowered first: "SwiftShader Device" matches
    // "swiftshader".
    for (const char *name :
         {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
        if (r.contains(QLatin1String(name)))
            return true;
    return false;
}

QString chooseSceneBackend() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return {};
    QString renderer;
    {
        QOpenGLContext context;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (context.create() && surface.isValid() && context.makeCurrent(&surface)) {
            // glGetString can return null, which leaves the string empty; otherwise the text is
            // copied while the context is still current.
            if (const auto *text =
                    reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)))
                renderer = QString::fromLatin1(text);
            context.doneCurrent();
        }
    }
    if (renderer.isEmpty() || isSoftwareRasterizer(renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Empty here means the probe failed and software was chosen, unlike the early empty return,
    // which leaves the user's backend alone.
    return renderer;
}

} // namespace kerravo
