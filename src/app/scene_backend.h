#pragma once

#include <QString>

namespace kerravo {

// True when an OpenGL renderer string names a rasteriser that runs on the
// processor (llvmpipe, softpipe, swrast and the like) rather than a GPU.
bool isSoftwareRasterizer(const QString &glRenderer);

// Chooses how Qt Quick draws before the first window exists. Where OpenGL is
// only a processor-side rasteriser (no GPU, a virtual display), every frame
// would repaint the whole window; Qt Quick's own software renderer repaints
// only what changed, which keeps a slowly animated page nearly idle. A
// backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
// Returns the renderer string probed ("" when none could be made).
QString chooseSceneBackend();

} // namespace kerravo
