#pragma once

#include "models/settings_enums.h"

#include <QList>

#include <optional>

namespace kerravo {

constexpr quint32 defaultPrimaryColor = 0xFF6366F1;
QList<quint32> defaultPrimaryColors();

// The user's text size: scale applies only when enable is true.
struct TextScale {
    bool enable = false;
    double scale = 1.0;

    bool operator==(const TextScale &o) const {
        return enable == o.enable && (scale == o.scale || (scale != scale && o.scale != o.scale));
    }

    static ReadResult<TextScale> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

// Colours and brightness of the user interface. Colours are 32-bit ARGB.
struct ThemeProps {
    std::optional<quint32> primaryColor = defaultPrimaryColor;
    QList<quint32> primaryColors = defaultPrimaryColors();
    AppThemeMode themeMode = AppThemeMode::light;
    ColorSchemeVariant schemeVariant = ColorSchemeVariant::content;
    bool pureBlack = false;
    TextScale textScale;

    bool operator==(const ThemeProps &) const = default;

    // Reading the object itself: a missing "primaryColor" stays none.
    static ReadResult<ThemeProps> fromJson(const ordered_json &object);
    // The tolerant reader of the stored configuration: absent, or any fault
    // inside the object, gives the default theme.
    static ThemeProps fromJsonOrDefault(const ordered_json *object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
