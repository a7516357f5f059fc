#pragma once

// Finds the texts of a window that a reader cannot read whole: cut with an
// ellipsis or by their line limit, wider than their box without wrapping or
// eliding, or running past the window's right edge. The screenshot tests of
// the other languages list them next to their pictures.

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace kerravo::test {

namespace detail {

inline void collectCutTexts(QQuickItem *item, qreal windowWidth, QStringList &out) {
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty()) {
            const bool truncated = item->property("truncated").toBool();
            const bool wraps = item->property("wrapMode").toInt() != 0;
            const bool elides = item->property("elide").toInt() != 0;
            const qreal width = item->width();
            const qreal needed = item->implicitWidth();
            const qreal right = item->mapToScene(QPointF(qMin(width, needed), 0)).x();
            QString why;
            if (truncated)
                why = QStringLiteral("cut");
            else if (!wraps && !elides && width > 0 && needed > width + 1)
                why = QStringLiteral("wider than its box (%1 > %2)").arg(needed).arg(width);
            else if (right > windowWidth + 1)
                why = QStringLiteral("past the window's edge (%1 > %2)").arg(right).arg(windowWidth);
            if (!why.isEmpty())
                out << QStringLiteral("%1: \"%2\"").arg(why, text.left(80));
        }
    }
    for (QQuickItem *child : item->childItems())
        collectCutTexts(child, windowWidth, out);
}

} // namespace detail

inline QStringList cutTexts(QQuickWindow *window) {
    QStringList out;
    if (window)
        detail::collectCutTexts(window->contentItem(), window->width(), out);
    return out;
}

} // namespace kerravo::test
