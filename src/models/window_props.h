#pragma once

#include "models/settings_json.h"

#include <optional>

namespace kerravo {

// The main window's size and position.
struct WindowProps {
    double width = 512;
    double height = 840;
    std::optional<double> top;
    std::optional<double> left;

    bool operator==(const WindowProps &) const = default;

    static ReadResult<WindowProps> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
