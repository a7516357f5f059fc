#pragma once

#include "models/record_base.h"

#include <optional>

namespace kerravo {

// The main window's size and position.
struct WindowProps {
    double width = 512;
    double height = 840;
    std::optional<double> top;
    std::optional<double> left;

    KERRAVO_JSON_RECORD(WindowProps);
};

} // namespace kerravo
