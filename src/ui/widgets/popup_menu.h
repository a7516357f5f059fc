#pragma once

// Where a popup menu opened from a button appears, and the button's side of
// it: the anchor (the button's top-left corner in window coordinates plus the
// offset given on opening) and whether the popup is open.

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The popup's top-left corner inside an area of `area` for content of
// `content`: its right edge 48 right of the anchor and its top 8 above it,
// kept 16 from the right and bottom edges and never beyond the left and top
// ones (content too large for the area starts at 0).
QPointF popupPosition(QPointF anchor, QSizeF area, QSizeF content);

class PopupMenuBoxState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(QPointF anchor READ anchor NOTIFY anchorChanged)

public:
    using QObject::QObject;

    bool isOpen() const { return isOpen_; }
    QPointF anchor() const { return anchor_; }

    // The button asks to open: offset is relative to its top-left corner,
    // buttonTopLeft is that corner in window coordinates (invalid when the
    // button is not laid out: the anchor keeps its last value).
    Q_INVOKABLE void open(QPointF buttonTopLeft, QPointF offset = {});
    // After a layout while open, so the popup follows the button.
    Q_INVOKABLE void updateAnchor(QPointF buttonTopLeft);
    // The popup went away, by an entry or any other close.
    Q_INVOKABLE void closed();

    Q_INVOKABLE static QPointF position(QPointF anchor, double areaWidth, double areaHeight, double width,
                                        double height) {
        return popupPosition(anchor, {areaWidth, areaHeight}, {width, height});
    }

signals:
    void isOpenChanged();
    void anchorChanged();

private:
    bool isOpen_ = false;
    QPointF pointerOffset_;
    QPointF anchor_;
};

} // namespace kerravo
