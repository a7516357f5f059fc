#pragma once

// The shadow under a raised surface (buttons, popups, panes, bars, the
// switch's handle), drawn as a picture: it needs no shader, so Qt Quick's
// software renderer draws it as well as OpenGL does. A surface's shadow is
// the three blurred copies of its shape that make a Material elevation
// (umbra, penumbra and ambient light); the picture of a shape is made once
// and kept, and a larger surface of the same corner radius stretches the
// straight middle of it.

#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kerravo {

// One of the blurred copies: moved down by `offset`, grown by `spread` on
// every side, blurred by `blur` (as a box shadow is), at `alpha` opacity.
struct ShadowLayer {
    int offset = 0;
    int blur = 0;
    int spread = 0;
    double alpha = 0;
};

struct ElevationShadows {
    ShadowLayer layers[3];
};

// Blurs `values` (width × height, one channel) in place with a Gaussian of
// deviation `sigma`, as three box blurs in each direction (within a few
// percent of it, at a cost that does not grow with the blur); values past the
// edges count as 0.
void gaussianBlur(std::vector<float> &values, int width, int height, double sigma);

// The shadows of elevation 0..24 (clamped).
ElevationShadows shadowsOf(int elevation);

// How far the shadows of an elevation reach past the shape's edges.
int shadowReach(int elevation);

// The picture of the shadows of a `shape`-sized shape with corner `radius`,
// with `shadowReach(elevation)` pixels around it on every side.
QImage shadowImage(int elevation, int radius, QSize shape);

// Below its parent surface (z -1, filling it with the reach as negative
// margins: `anchors.margins: -reach`): the shadow of that surface.
class ElevationShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int elevation READ elevation WRITE setElevation NOTIFY elevationChanged)
    // The corner radius of the surface.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // A surface as wide (high) as the window: its side (top and bottom)
    // edges cast no shadow into view, nor round its corners.
    Q_PROPERTY(bool fullWidth READ fullWidth WRITE setFullWidth NOTIFY fullWidthChanged)
    Q_PROPERTY(bool fullHeight READ fullHeight WRITE setFullHeight NOTIFY fullHeightChanged)
    Q_PROPERTY(int reach READ reach NOTIFY elevationChanged)

public:
    explicit ElevationShadow(QQuickItem *parent = nullptr);
    int elevation() const { return elevation_; }
    void setElevation(int elevation);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool fullWidth() const { return fullWidth_; }
    void setFullWidth(bool full);
    bool fullHeight() const { return fullHeight_; }
    void setFullHeight(bool full);
    int reach() const { return shadowReach(elevation_); }
    void paint(QPainter *painter) override;

signals:
    void elevationChanged();
    void radiusChanged();
    void fullWidthChanged();
    void fullHeightChanged();

private:
    void followReach();
    int elevation_ = 0;
    qreal radius_ = 0;
    bool fullWidth_ = false;
    bool fullHeight_ = false;
};

} // namespace kerravo
