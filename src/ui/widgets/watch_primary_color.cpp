#include "ui/widgets/watch_primary_color.h"

namespace kerravo {

QColor watchPrimaryColor(const std::function<std::optional<qint64>()> &readPrimaryColor) {
    std::optional<qint64> value;
    try {
        if (readPrimaryColor)
            value = readPrimaryColor();
    } catch (...) {
        value.reset();
    }
    // Alpha in bits 24..31, then red, green and blue.
    return QColor::fromRgba(QRgb(quint32(value.value_or(defaultPrimaryColor))));
}

} // namespace kerravo
