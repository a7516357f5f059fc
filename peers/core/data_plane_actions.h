#pragma once

#include "core/core_link_enums.h"

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::corepeer {

class DataPlane;

// Answers the actions that belong to the data plane (listener, traffic,
// connections, logs, providers, geo data). Gives nothing for any other method.
// Without a plane (none made yet) they get the empty answers.
QCoro::Task<std::optional<nlohmann::json>> handleDataPlaneAction(DataPlane *plane, ActionMethod method,
                                                                 nlohmann::json data);

} // namespace kerravo::corepeer
