#pragma once

// What a test reads of a panel call's answer (runTask's): the value, or
// nothing for a refusal (or a call that did not finish).

#include "services/panel/panel_result.h"

#include <optional>

namespace kerravo::test {

template <typename T> std::optional<T> valueOf(const std::optional<PanelResult<T>> &answer) {
    if (!answer || !*answer)
        return std::nullopt;
    return answer->value();
}

} // namespace kerravo::test
