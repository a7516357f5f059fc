#include "elevation_shadow.h"

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kerravo {

namespace {

// Offset, blur and spread of the umbra, penumbra and ambient shadow of each
// elevation, as Material defines them.
constexpr int shadowTable[25][3][3] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},       {{1, 3, 0}, {1, 1, 0}, {2, 1, -1}},
    {{1, 5, 0}, {2, 2, 0}, {3, 1, -2}},      {{1, 8, 0}, {3, 4, 0}, {3, 3, -2}},
    {{2, 4, -1}, {4, 5, 0}, {1, 10, 0}},     {{3, 5, -1}, {5, 8, 0}, {1, 14, 0}},
    {{3, 5, -1}, {6, 10, 0}, {1, 18, 0}},    {{4, 5, -2}, {7, 10, 1}, {2, 16, 1}},
    {{5, 5, -3}, {8, 10, 1}, {3, 14, 2}},    {{5, 6, -3}, {9, 12, 1}, {3, 16, 2}},
    {{6, 6, -3}, {10, 14, 1}, {4, 18, 3}},   {{6, 7, -4}, {11, 15, 1}, {4, 20, 3}},
    {{7, 8, -4}, {12, 17, 2}, {5, 22, 4}},   {{7, 8, -4}, {13, 19, 2}, {5, 24, 4}},
    {{7, 9, -4}, {14, 21, 2}, {5, 26, 4}},   {{8, 9, -5}, {15, 22, 2}, {6, 28, 5}},
    {{8, 10, -5}, {16, 24, 2}, {6, 30, 5}},  {{8, 11, -5}, {17, 26, 2}, {6, 32, 5}},
    {{9, 11, -5}, {18, 28, 2}, {7, 34, 6}},  {{9, 12, -6}, {19, 29, 2}, {7, 36, 6}},
    {{10, 13, -6}, {20, 31, 3}, {8, 38, 7}}, {{10, 13, -6}, {21, 33, 3}, {8, 40, 7}},
    {{10, 14, -6}, {22, 35, 3}, {8, 42, 7}}, {{11, 14, -7}, {23, 36, 3}, {9, 44, 8}},
    {{11, 15, -7}, {24, 38, 3}, {9, 46, 8}},
};
constexpr double layerAlpha[3] = {0.2, 0.14, 0.12};

// A box shadow's blur is twice the deviation of its Gaussian, which is
// negligible past three deviations.
int blurReach(int blur) {
    return int(std::ceil(1.5 * blur));
}

// The side of the square shape whose middle row and column are out of reach
// of its rounded corners' blur: larger shapes stretch that middle.
int stretchableSide(int elevation, int radius) {
    int reach = 0;
    for (const ShadowLayer &l : shadowsOf(elevation).layers)
        reach = std::max(reach, blurReach(l.blur) + std::max(l.spread, 0));
    return 2 * (radius + reach) + 1;
}

// One box blur of radius `r` along a line of `n` values `stride` apart, the
// values past its ends taken as 0; `line` is scratch of `n` values.
void boxBlurLine(float *values, int n, int stride, int r, std::vector<float> &line) {
    for (int i = 0; i < n; ++i)
        line[std::size_t(i)] = values[std::size_t(i) * std::size_t(stride)];
    const float scale = 1.0f / float(2 * r + 1);
    float sum = 0;
    for (int i = 0; i <= std::min(r, n - 1); ++i)
        sum += line[std::size_t(i)];
    for (int i = 0; i < n; ++i) {
        values[std::size_t(i) * std::size_t(stride)] = sum * scale;
        if (i + r + 1 < n)
            sum += line[std::size_t(i + r + 1)];
        if (i - r >= 0)
            sum -= line[std::size_t(i - r)];
    }
}

struct ImageKey {
    int elevation, radius, width, height;
    bool operator==(const ImageKey &) const = default;
};
size_t qHash(const ImageKey &k, size_t seed = 0) {
    return qHashMulti(seed, k.elevation, k.radius, k.width, k.height);
}

// Pictures made so far, up to 16 MB of them.
QImage cachedShadowImage(int elevation, int radius, QSize shape) {
    static QMutex mutex;
    static QCache<ImageKey, QImage> cache(16 * 1024);
    const ImageKey key{elevation, radius, shape.width(), shape.height()};
    QMutexLocker lock(&mutex);
    if (const QImage *image = cache.object(key))
        return *image;
    auto *image = new QImage(shadowImage(elevation, radius, shape));
    const QImage copy = *image;
    cache.insert(key, image, std::max<qsizetype>(1, image->sizeInBytes() / 1024));
    return copy;
}

// The cuts of one direction of a nine-part drawing: the picture's length
// `source` onto `target`, the middle pixel stretched (kept as it is where
// the lengths are equal).
struct Cuts {
    int source[4];
    int target[4];
};
Cuts cutsOf(int source, int target) {
    if (source == target || source < 3)
        return {{0, source, source, source}, {0, target, target, target}};
    const int side = source / 2;
    return {{0, side, side + 1, source}, {0, side, target - (source - side - 1), target}};
}

} // namespace

void gaussianBlur(std::vector<float> &alpha, int width, int height, double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int lowerCount =
        int(std::lround((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4)));
    std::vector<float> line(std::size_t(std::max(width, height)));
    for (int pass = 0; pass < 3; ++pass) {
        const int r = ((pass < lowerCount ? lower : lower + 2) - 1) / 2;
        if (r <= 0)
            continue;
        for (int y = 0; y < height; ++y)
            boxBlurLine(alpha.data() + std::size_t(y) * std::size_t(width), width, 1, r, line);
        for (int x = 0; x < width; ++x)
            boxBlurLine(alpha.data() + x, height, width, r, line);
    }
}

ElevationShadows shadowsOf(int elevation) {
    const int e = std::clamp(elevation, 0, 24);
    ElevationShadows s;
    for (int i = 0; i < 3; ++i)
        s.layers[i] = {shadowTable[e][i][0], shadowTable[e][i][1], shadowTable[e][i][2], layerAlpha[i]};
    return s;
}

int shadowReach(int elevation) {
    if (elevation <= 0)
        return 0;
    int reach = 0;
    for (const ShadowLayer &l : shadowsOf(elevation).layers)
        reach = std::max(reach, blurReach(l.blur) + std::max(l.spread, 0) + std::abs(l.offset));
    return reach + 1;
}

QImage shadowImage(int elevation, int radius, QSize shape) {
    const int reach = shadowReach(elevation);
    const int width = shape.width() + 2 * reach;
    const int height = shape.height() + 2 * reach;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (reach == 0 || shape.isEmpty())
        return image;
    std::vector<float> total(std::size_t(width) * std::size_t(height), 0.0f);
    QImage mask(width, height, QImage::Format_ARGB32_Premultiplied);
    for (const ShadowLayer &l : shadowsOf(elevation).layers) {
        const QRectF rect(reach - l.spread, reach - l.spread + l.offset, shape.width() + 2 * l.spread,
                          shape.height() + 2 * l.spread);
        if (rect.width() <= 0 || rect.height() <= 0)
            continue;
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            const qreal r =
                std::clamp<qreal>(radius + l.spread, 0, std::min(rect.width(), rect.height()) / 2);
            p.drawRoundedRect(rect, r, r);
        }
        std::vector<float> alpha(total.size());
        for (int y = 0; y < height; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
            for (int x = 0; x < width; ++x)
                alpha[std::size_t(y * width + x)] = qAlpha(line[x]) / 255.0f;
        }
        if (l.blur > 0)
            gaussianBlur(alpha, width, height, l.blur / 2.0);
        for (std::size_t i = 0; i < total.size(); ++i)
            total[i] += float(l.alpha) * alpha[i] * (1 - total[i]);
    }
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] =
                qRgba(0, 0, 0, std::clamp(int(std::lround(total[std::size_t(y * width + x)] * 255)), 0, 255));
    }
    return image;
}

ElevationShadow::ElevationShadow(QQuickItem *parent) : QQuickPaintedItem(parent) {
    followReach();
}

// A painted item holds a picture as large as itself: a surface that casts
// no shadow (elevation 0: most panes and cards) has none at all.
void ElevationShadow::followReach() {
    setFlag(QQuickItem::ItemHasContents, shadowReach(elevation_) > 0);
}

void ElevationShadow::setElevation(int elevation) {
    if (elevation == elevation_)
        return;
    elevation_ = elevation;
    followReach();
    emit elevationChanged();
    update();
}

void ElevationShadow::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_))
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void ElevationShadow::setFullWidth(bool full) {
    if (full == fullWidth_)
        return;
    fullWidth_ = full;
    emit fullWidthChanged();
    update();
}

void ElevationShadow::setFullHeight(bool full) {
    if (full == fullHeight_)
        return;
    fullHeight_ = full;
    emit fullHeightChanged();
    update();
}

void ElevationShadow::paint(QPainter *painter) {
    const int reach = shadowReach(elevation_);
    if (reach == 0)
        return;
    // The surface's shape inside this item; a full-width (full-height) one
    // goes on past the item's sides, so that its corners are out of sight.
    const int radius = std::max(0, int(std::lround(radius_)));
    const int side = stretchableSide(elevation_, radius);
    const int outX = fullWidth_ ? reach + side : 0;
    const int outY = fullHeight_ ? reach + side : 0;
    const int shapeWidth = int(std::lround(width())) - 2 * reach + 2 * outX;
    const int shapeHeight = int(std::lround(height())) - 2 * reach + 2 * outY;
    if (shapeWidth <= 0 || shapeHeight <= 0)
        return;
    const int r = std::min({radius, shapeWidth / 2, shapeHeight / 2});
    const QImage image =
        cachedShadowImage(elevation_, r, QSize(std::min(shapeWidth, side), std::min(shapeHeight, side)));
    const Cuts xs = cutsOf(image.width(), shapeWidth + 2 * reach);
    const Cuts ys = cutsOf(image.height(), shapeHeight + 2 * reach);
    // A full-width (full-height) surface casts no shadow past its sides (its
    // top and bottom): the window's edges are there.
    if (fullWidth_ || fullHeight_)
        painter->setClipRect(
            QRect(fullWidth_ ? reach : 0, fullHeight_ ? reach : 0,
                  fullWidth_ ? int(std::lround(width())) - 2 * reach : int(std::lround(width())),
                  fullHeight_ ? int(std::lround(height())) - 2 * reach : int(std::lround(height()))));
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const QRect source(xs.source[i], ys.source[j], xs.source[i + 1] - xs.source[i],
                               ys.source[j + 1] - ys.source[j]);
            const QRect target(xs.target[i] - outX, ys.target[j] - outY, xs.target[i + 1] - xs.target[i],
                               ys.target[j + 1] - ys.target[j]);
            if (!source.isEmpty() && !target.isEmpty())
                painter->drawImage(target, image, source);
        }
}

} // namespace kerravo
