/*
 * Derives the text scale from the user's setting and the platform's factor, and passes the
 * measured view size on to QML and the provider container. The scale is computed on each read, so
 * the setters compare it before and after a change to decide which signals to emit.
 */
#include "ui/shell/app_frame.h"

#include "state/providers/provider_container.h"

#include <algorithm>
#include <cmath>

namespace kerravo {

double effectiveTextScale(const TextScale &setting, double platformFactor) {
    double scale = setting.enable ? setting.scale : std::max(platformFactor, 1.0);
    // A NaN passes through both std::max above and std::clamp below, because its comparisons are
    // false, so it is replaced before clamping.
    if (std::isnan(scale))
        scale = 1.0;
    return std::clamp(scale, 0.8, 1.4);
}

double adjustedTopPadding(double top, double viewHeight) { // Compared in tenths so that exactly 30 % stays.
    return top * 10 > viewHeight * 3 ? 20.0 : top;
}

void AppFrame::setTextScaleEnabled(bool enabled) {
    if (setting_.enable == enabled)
        return;
    const double before = textScale();
    setting_.enable = enabled;
    changed(before);
}

void AppFrame::setUserTextScale(double scale) {
    if (setting_.scale == scale)
        return;
    const double before = textScale();
    setting_.scale = scale;
    changed(before);
}

void AppFrame::setPlatformTextScale(double factor) {
    if (platformFactor_ == factor)
        return;
    const double before = textScale();
    platformFactor_ = factor;
    changed(before);
}

void AppFrame::changed(double before) {
    emit inputsChanged();
    if (textScale() != before)
        emit textScaleChanged();
}

void AppFrame::reportViewSize(double width, double height) {
    const QSizeF size(width, height);
    if (size == viewSize_)
        return;
    viewSize_ = size;
    // The provider is set before the signal, so a slot reading either place finds the new size.
    // Without a container only the property changes.
    if (ProviderContainer *p = providers_ ? providers_ : ProviderContainer::current())
        p->viewSizeProvider().setValue(size);
    emit viewSizeChanged();
}

} // namespace kerravo
