#pragma once

// Finds the texts drawn outside the box they belong to: for every visible
// item named `boxName`, each visible text inside it whose rectangle leaves
// the box's (a row's title half under its card, say). The screenshot tests
// fail on them, where looking would be the only other check.

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QStringList>

namespace kerravo::test {

namespace detail {

inline void collectTextsOutside(QQuickItem *item, const QRectF &box, QStringList &out) {
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!box.adjusted(-1, -1, 1, 1).contains(shown))
            out << QStringLiteral("\"%1\" at (%2, %3, %4 × %5) outside its box (%6, %7, %8 × %9)")
                       .arg(item->property("text").toString().left(60))
                       .arg(shown.x())
                       .arg(shown.y())
                       .arg(shown.width())
                       .arg(shown.height())
                       .arg(box.x())
                       .arg(box.y())
                       .arg(box.width())
                       .arg(box.height());
    }
    for (QQuickItem *child : item->childItems())
        collectTextsOutside(child, box, out);
}

inline void collectBoxes(QQuickItem *item, const QString &boxName, int &boxes, QStringList &out) {
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == boxName) {
        ++boxes;
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *child : item->childItems())
            collectTextsOutside(child, box, out);
        return;
    }
    for (QQuickItem *child : item->childItems())
        collectBoxes(child, boxName, boxes, out);
}

} // namespace detail

// The boxes found (so a test can tell that it looked at some) and the texts
// outside them.
struct TextsOutside {
    int boxes = 0;
    QStringList texts;
};

inline TextsOutside textsOutside(QQuickWindow *window, const QString &boxName) {
    TextsOutside found;
    if (window)
        detail::collectBoxes(window->contentItem(), boxName, found.boxes, found.texts);
    return found;
}

} // namespace kerravo::test
