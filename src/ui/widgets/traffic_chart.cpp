/*
 * Maps a series of numbers to points scaled to the item's size and paints them as a translucent
 * area under a two-pixel line. The setters store a changed value, signal it and ask for a repaint;
 * paint() then works the points out again from the stored values and the current size, so a
 * resized item needs no separate update.
 */
#include "ui/widgets/traffic_chart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kerravo {

QList<QPointF> trafficChartPoints(const QList<qreal> &values, qreal w, qreal h) {
    QList<QPointF> points;
    if (values.isEmpty())
        return points;
    const auto [minIt, maxIt] = std::minmax_element(values.begin(), values.end());
    const qreal min = *minIt, max = *maxIt;
    // For h = 100 the values 0, 5 and 10 give y = 90, 50 and 10.
    const qreal range = max - min;
    const qsizetype n = values.size();
    // A single value would divide by zero; with 1 it lands at x = 0.
    const qreal divisor = n > 1 ? qreal(n - 1) : 1.0;
    points.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const qreal x = qreal(i) / divisor * w;
        // A range that is not a positive finite number draws a flat series
        // through the middle.
        const qreal y =
            (range > 0 && std::isfinite(range)) ? h - (values[i] - min) / range * 0.8 * h - 0.1 * h : 0.5 * h;
        points.append({x, y});
    }
    return points;
}

TrafficLineChart::TrafficLineChart(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void TrafficLineChart::setValues(const QList<qreal> &values) {
    if (values_ == values)
        return;
    values_ = values;
    emit valuesChanged();
    update();
}

void TrafficLineChart::setLineColor(const QColor &color) {
    if (lineColor_ == color)
        return;
    lineColor_ = color;
    emit lineColorChanged();
    update();
}

void TrafficLineChart::paint(QPainter *painter) {
    const QList<QPointF> points = trafficChartPoints(values_, width(), height());
    if (points.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    // Starting and ending on the bottom edge makes the closed shape reach down to it.
    area.moveTo(points.first().x(), height());
    for (const QPointF &p : points)
        area.lineTo(p);
    area.lineTo(points.last().x(), height());
    area.closeSubpath();
    QColor fill = lineColor_;
    fill.setAlphaF(lineColor_.alphaF() * 0.2);
    painter->fillPath(area, fill);

    QPainterPath outline;
    outline.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        outline.lineTo(points[i]);
    painter->strokePath(outline, QPen(lineColor_, 2));
}

} // namespace kerravo
