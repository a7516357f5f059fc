#pragma once

#include "models/record_base.h"

#include <QList>

#include <optional>

namespace kerravo {

constexpr quint32 defaultPrimaryColor = 0xFF6366F1;
QList<quint32> defaultPrimaryColors();

// The user's text size: scale applies only when enable is true.
struct TextScale {
    bool enable = false;
    double scale = 1.0;

    KERRAVO_JSON_RECORD(TextScale);
};

// Colours and brightness of the user interface. Colours are 32-bit ARGB,
// written as unsigned decimal integers.
struct ThemeProps {
    std::optional<quint32> primaryColor = defaultPrimaryColor;
    QList<quint32> primaryColors = defaultPrimaryColors();
    AppThemeMode themeMode = AppThemeMode::light;
    ColorSchemeVariant schemeVariant = ColorSchemeVariant::content;
    bool pureBlack = false;
    TextScale textScale;

    // fromJson reads the object itself: a missing "primaryColor" stays none.
    KERRAVO_JSON_RECORD(ThemeProps);

    // The tolerant reader of the stored configuration: absent, or any fault
    // inside the object, gives the default theme.
    static ThemeProps fromJsonOrDefault(const ordered_json *object);
};

} // namespace kerravo
