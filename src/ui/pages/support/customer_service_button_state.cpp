/*
 * Reads the button's stored position at set-up and corrects it when the area changes size; the
 * correction is held in this object and not written back here.
 */
#include "ui/pages/support/customer_service_button_state.h"

#include "ui/pages/support/support_rules.h"

namespace kerravo {

CustomerServiceButtonState::CustomerServiceButtonState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

double CustomerServiceButtonState::size() {
    return support::serviceButtonSize;
}

void CustomerServiceButtonState::onSetUp() {
    position_ = services_.serviceButtonPosition();
    publishChanges();
}

void CustomerServiceButtonState::areaResized(double width, double height) {
    if (closed() || width <= 0 || height <= 0)
        return;
    // An empty answer leaves the position alone and publishes nothing.
    if (const auto kept = support::keepServiceButtonInside(position_, QSizeF(width, height))) {
        position_ = *kept;
        publishChanges();
    }
}

} // namespace kerravo
