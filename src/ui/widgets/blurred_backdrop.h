#pragma once

// The blurred page behind a modal dialog or sheet: when it is shown it takes
// a picture of `source` (the window's content, without the popups' layer),
// blurs it (a Gaussian of sigma 5 pixels, edges mirrored) and draws it under
// the dimming, placed where `source` lies. Only the lowest of several modal
// layers blurs: the picture would hide the sheets and dialogs between them.

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSharedPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItemGrabResult;

namespace kerravo {

// `image` blurred with a Gaussian of `sigma` pixels, worked at a quarter of
// the size (what the blur keeps of the picture needs no more); edges mirror.
QImage blurredBackdrop(const QImage &image, qreal sigma);

class BlurredBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    // Whether a picture is drawn (false while it is taken, and for a layer
    // above another blurred one).
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    static constexpr qreal sigma = 5;

    explicit BlurredBackdrop(QQuickItem *parent = nullptr);
    ~BlurredBackdrop() override;

    QQuickItem *source() const { return source_; }
    void setSource(QQuickItem *source);
    bool ready() const { return !picture_.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void readyChanged();

protected:
    void componentComplete() override;

private:
    void capture();

    QPointer<QQuickItem> source_;
    QSharedPointer<QQuickItemGrabResult> grab_;
    QImage picture_;
    bool counted_ = false;
    bool completed_ = false;
};

} // namespace kerravo
