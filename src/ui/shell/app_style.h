#pragma once

// How the window's controls look and how Qt Quick draws them, set before the
// first window exists (the client, its tests and its benchmarks alike).

#include <QString>

namespace kerravo {

enum class SceneBackend { openGl, software };

// The renderer for an OpenGL renderer string: where OpenGL is only a
// rasteriser on the processor (llvmpipe, softpipe, swrast and the like: no
// GPU, a virtual display) or none could be made (""), every OpenGL frame
// repaints the whole window, while Qt Quick's software renderer repaints
// only what changed, which keeps a slowly animated page nearly idle.
SceneBackend sceneBackendFor(const QString &glRenderer);

// Probes OpenGL and chooses the renderer by sceneBackendFor; a backend the
// user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
void chooseSceneBackend();

// The style (Material; documents import Kerravo.Style after QtQuick.Controls
// for the raised controls that draw without shader effects) and the
// renderer, once, before the first window.
void useAppStyle();

} // namespace kerravo
