#pragma once

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::corepeer {

class DataPlane;

// Answers the actions that belong to the data plane (listener, traffic,
// connections, logs, providers, geo data). Gives nothing for any other method.
// `plane` is null when the core was built without a data plane.
QCoro::Task<std::optional<nlohmann::json>> handleDataPlaneAction(DataPlane *plane, QString method,
                                                                 nlohmann::json data);

} // namespace kerravo::corepeer
