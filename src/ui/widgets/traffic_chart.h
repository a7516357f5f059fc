#pragma once

// The daily traffic chart: a filled area under a polyline, scaled to the item.

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The points of `values` in a w x h box: evenly spread from left to right, the
// largest value 10 % below the top, the smallest 10 % above the bottom, a flat
// series (a series of zeros too) through the middle.
QList<QPointF> trafficChartPoints(const QList<qreal> &values, qreal w, qreal h);

class TrafficLineChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QList<qreal> values READ values WRITE setValues NOTIFY valuesChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lineColorChanged)

public:
    explicit TrafficLineChart(QQuickItem *parent = nullptr);

    QList<qreal> values() const { return values_; }
    void setValues(const QList<qreal> &values);
    QColor lineColor() const { return lineColor_; }
    void setLineColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void valuesChanged();
    void lineColorChanged();

private:
    QList<qreal> values_;
    QColor lineColor_{0x63, 0x66, 0xF1};
};

} // namespace kerravo
