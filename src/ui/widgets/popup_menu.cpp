/*
 * Places a popup menu and tracks its anchor and open flag. Opening stores the pointer offset,
 * which each later layout adds to the button's new corner.
 */
#include "ui/widgets/popup_menu.h"

#include <algorithm>
#include <cmath>

namespace kerravo {

namespace {
// Clamped to [0, high]; an empty range (content too large) gives 0.
double clampStart(double value, double high) {
    // `std::clamp` needs a low bound that is not above the high one.
    if (high < 0)
        return 0;
    return std::clamp(value, 0.0, high);
}
} // namespace

QPointF popupPosition(QPointF anchor, QSizeF area, QSizeF content) {
    // Anchor (100, 100) with content 120 wide in a roomy area gives the corner (28, 92).
    const QPointF p = anchor + QPointF(48, -8);
    return {clampStart(p.x() - content.width(), area.width() - 16 - content.width()),
            clampStart(p.y(), area.height() - 16 - content.height())};
}

void PopupMenuBoxState::open(QPointF buttonTopLeft, QPointF offset) {
    pointerOffset_ = offset;
    // Done before the flag, so the anchor is up to date when `isOpenChanged` arrives.
    updateAnchor(buttonTopLeft);
    if (!isOpen_) {
        isOpen_ = true;
        emit isOpenChanged();
    }
}

void PopupMenuBoxState::updateAnchor(QPointF buttonTopLeft) {
    if (std::isnan(buttonTopLeft.x()) || std::isnan(buttonTopLeft.y()))
        return;
    const QPointF next = buttonTopLeft + pointerOffset_;
    if (next == anchor_)
        return;
    anchor_ = next;
    emit anchorChanged();
}

void PopupMenuBoxState::closed() {
    if (!isOpen_)
        return;
    isOpen_ = false;
    emit isOpenChanged();
}

} // namespace kerravo
