#pragma once

// Sizes that follow the user's text scale by half, and the light colour of
// secondary texts.

#include <QColor>
#include <QMarginsF>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

struct TrafficShow;

inline double scaleByTextScale(double value, double textScale) {
    return value * ((textScale - 1) * 0.5 + 1);
}
inline QMarginsF standardInsets(double textScale) {
    const double s = scaleByTextScale(16, textScale);
    return {s, s, s, s};
}
// The same colour with its alpha set (not multiplied) to 204.
inline QColor lightColor(QColor color) {
    color.setAlpha(204);
    return color;
}
QString trafficShowText(const TrafficShow &show);

class ScaledSizes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The text scale of the current build of the application frame.
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    Q_PROPERTY(double standardInset READ standardInset NOTIFY textScaleChanged)

public:
    using QObject::QObject;
    double textScale() const { return textScale_; }
    void setTextScale(double scale);
    double standardInset() const { return scaleByTextScale(16, textScale_); }
    Q_INVOKABLE double scale(double value) const { return scaleByTextScale(value, textScale_); }
    Q_INVOKABLE static QColor light(const QColor &color) { return lightColor(color); }

signals:
    void textScaleChanged();

private:
    double textScale_ = 1.0;
};

} // namespace kerravo
