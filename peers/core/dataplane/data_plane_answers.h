#pragma once

#include "core/core_link_enums.h"

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::corepeer {

class DataPlane;

// The answer "data" of the data plane's actions of the core link (listener,
// traffic, connections, logs, providers, geo data); nothing for other methods.
QCoro::Task<std::optional<nlohmann::json>> answerDataPlaneAction(DataPlane &plane, ActionMethod method,
                                                                 nlohmann::json data);

} // namespace kerravo::corepeer
