/*
 * Puts a blurred picture of another item on screen. componentComplete, or a later setSource, leads
 * to capture, which grabs the source asynchronously; once the grab is ready, blurredBackdrop
 * shrinks and blurs it, and paint stretches the result back over the source's area. activeLayers
 * and waitingLayers are shared by all instances without a lock, so layers belong on one thread. A
 * layer keeps its count until its destructor, which passes the turn to a waiting one.
 */
#include "ui/widgets/blurred_backdrop.h"

#include "style/elevation_shadow.h"

#include <QPainter>
#include <QQuickItemGrabResult>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kerravo {

namespace {

// Layers blurring now; only the first one takes a picture. The others wait
// and the oldest takes its picture once no layer blurs any more (a dialog
// that opened while the one below it was still closing).
int activeLayers = 0;
QList<QPointer<BlurredBackdrop>> &waitingLayers() {
    static QList<QPointer<BlurredBackdrop>> waiting;
    return waiting;
}

// Reflects an index back into 0..n-1 with the edge pixel repeated: for n = 4, -1 gives 0, -2 gives
// 1 and 4 gives 3. It loops because the padding can be wider than a tiny picture, where one
// reflection still lands outside. n must be at least 1.
int mirror(int i, int n) {
    while (i < 0 || i >= n)
        i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

} // namespace

QImage blurredBackdrop(const QImage &image, qreal sigma) {
    if (image.isNull())
        return {};
    constexpr int factor = 4;
    const QImage small =
        image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
            .scaled(std::max(1, image.width() / factor), std::max(1, image.height() / factor),
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // In pixels of the small picture: sigma 5 becomes 1.25, which makes the padding ceil(3.75) + 1
    // = 5 on each side.
    const double deviation = std::max<qreal>(0.5, sigma / factor);
    // The edges mirror: the picture is padded with its own mirror image,
    // blurred, and cut back.
    const int pad = int(std::ceil(3 * deviation)) + 1;
    const int w = small.width(), h = small.height();
    const int pw = w + 2 * pad, ph = h + 2 * pad;
    // One plane each for alpha, red, green and blue. The colours stay premultiplied, so
    // transparent pixels add no colour to their neighbours.
    std::vector<float> channels[4];
    for (auto &c : channels)
        c.resize(std::size_t(pw) * std::size_t(ph));
    for (int y = 0; y < ph; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(small.constScanLine(mirror(y - pad, h)));
        for (int x = 0; x < pw; ++x) {
            const QRgb p = row[mirror(x - pad, w)];
            const std::size_t at = std::size_t(y) * std::size_t(pw) + std::size_t(x);
            channels[0][at] = float(qAlpha(p));
            channels[1][at] = float(qRed(p));
            channels[2][at] = float(qGreen(p));
            channels[3][at] = float(qBlue(p));
        }
    }
    for (auto &c : channels)
        gaussianBlur(c, pw, ph, deviation);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const auto clamp = [](float v) { return std::clamp(int(v + 0.5f), 0, 255); };
    for (int y = 0; y < h; ++y) {
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(y + pad) * std::size_t(pw) + std::size_t(x + pad);
            const int a = clamp(channels[0][at]);
            // A premultiplied colour may not exceed its alpha. Each channel is blurred and rounded
            // separately, so the limit is applied again here.
            dst[x] = qRgba(std::min(a, clamp(channels[1][at])), std::min(a, clamp(channels[2][at])),
                           std::min(a, clamp(channels[3][at])), a);
        }
    }
    return out;
}

BlurredBackdrop::BlurredBackdrop(QQuickItem *parent) : QQuickPaintedItem(parent) {}

BlurredBackdrop::~BlurredBackdrop() {
    waitingLayers().removeAll(QPointer<BlurredBackdrop>(this));
    // The count drops only for a layer that raised it; one that was still waiting leaves it alone.
    if (!counted_ || --activeLayers > 0)
        return;
    while (!waitingLayers().isEmpty()) {
        const QPointer<BlurredBackdrop> next = waitingLayers().takeFirst();
        if (next) {
            // Queued, so the capture runs after this destructor has returned. The next layer may
            // be gone by then, hence the second check, and capture queues it again if another
            // layer began in the meantime.
            QMetaObject::invokeMethod(
                next.data(),
                [next] {
                    if (next)
                        next->capture();
                },
                Qt::QueuedConnection);
            return;
        }
    }
}

void BlurredBackdrop::setSource(QQuickItem *source) {
    if (source_ == source)
        return;
    source_ = source;
    emit sourceChanged();
    // While QML is still setting properties the source is just stored; componentComplete takes the
    // picture.
    if (completed_)
        capture();
}

void BlurredBackdrop::componentComplete() {
    QQuickPaintedItem::componentComplete();
    completed_ = true;
    capture();
}

void BlurredBackdrop::capture() {
    if (!source_ || counted_)
        return;
    if (activeLayers > 0) {
        // A layer below already blurs the page.
        if (!waitingLayers().contains(QPointer<BlurredBackdrop>(this)))
            waitingLayers().append(this);
        return;
    }
    // Counted before the grab is ready, so a layer that opens meanwhile already waits.
    counted_ = true;
    ++activeLayers;
    // The grab finishes later, and grab_ keeps its result object alive until then.
    grab_ = source_->grabToImage();
    if (!grab_)
        return;
    connect(grab_.data(), &QQuickItemGrabResult::ready, this, [this] {
        picture_ = blurredBackdrop(grab_->image(), sigma);
        grab_.reset(); // the full-size picture goes at once
        emit readyChanged();
        update();
    });
}

void BlurredBackdrop::paint(QPainter *painter) {
    if (picture_.isNull() || !source_)
        return;
    // The picture covers the source; this item may start further down.
    const QRectF target(mapFromItem(source_, QPointF(0, 0)), source_->size());
    // The picture has about a quarter of the source's width and height, so drawing it scales it
    // up.
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture_);
}

} // namespace kerravo
