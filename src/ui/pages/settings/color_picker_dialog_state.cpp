/*
 * Keeps a colour as three channels and derives the packed value, the hex text and the preset marks
 * from them on demand. Each accepted change ends in publish, which refreshes the preset rows
 * before the signal goes out, so that the marks already follow the new colour when a handler runs.
 */
#include "ui/pages/settings/color_picker_dialog_state.h"

#include "ui/pages/settings/settings_rules.h"

#include <algorithm>

namespace kerravo {

void ColorPickerDialogState::setInitial(const QColor &color) {
    initial_ = color;
    const auto [r, g, b] = settings::channelsOf(color.rgba());
    red_ = r;
    green_ = g;
    blue_ = b;
    publish();
}

void ColorPickerDialogState::publish() {
    presetsModel_.refresh();
    emit changed();
}

quint32 ColorPickerDialogState::argb() const {
    return settings::opaqueColor(red_, green_, blue_);
}

QColor ColorPickerDialogState::color() const {
    return QColor::fromRgba(argb());
}

QString ColorPickerDialogState::hex() const {
    return settings::hexText(argb());
}

QVariantList ColorPickerDialogState::presets() const {
    QVariantList list;
    for (quint32 preset : settings::presetColors())
        list << QVariantMap{{QStringLiteral("color"), QColor::fromRgba(preset)},
                            {QStringLiteral("marked"), preset == argb()}};
    return list;
}

// A value of 300 is stored as 255 and -5 as 0; a second 300 then equals the stored value and sends
// no signal. Channel 3 or -1 has no target and is ignored.
void ColorPickerDialogState::setChannel(int channel, double value) {
    value = std::clamp(value, 0.0, 255.0);
    double *target = channel == 0 ? &red_ : channel == 1 ? &green_ : channel == 2 ? &blue_ : nullptr;
    if (!target || *target == value)
        return;
    *target = value;
    publish();
}

void ColorPickerDialogState::pickPreset(int index) {
    if (index < 0 || index >= int(settings::presetColors().size()))
        return;
    const auto [r, g, b] = settings::channelsOf(settings::presetColors()[std::size_t(index)]);
    red_ = r;
    green_ = g;
    blue_ = b;
    publish();
}

} // namespace kerravo
