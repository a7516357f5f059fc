#pragma once

// The JSON the controller's routes answer with and the settings changes they
// take, shaped as the family's dashboards read and send them.

#include "dataplane/log_level.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace kerravo::corepeer {

class DataPlane;
class ProxyRegistry;
struct Rule;

// The basic settings of GET /configs.
nlohmann::json configsAnswer(const nlohmann::json &config, const DataPlane &plane);

// The fields of a settings change (PATCH /configs), checked against the
// running configuration; an error text for the first value that cannot be taken.
QString patchFields(const nlohmann::json &body, const nlohmann::json &config, nlohmann::json &fields);

// GET /rules: each rule with its "size" (a rule provider's count of rules, -1
// for the other kinds).
nlohmann::json rulesAnswer(const std::vector<Rule> &rules, const DataPlane &plane);

// A proxy provider, its proxies as /proxies shows them.
nlohmann::json providerAnswer(const nlohmann::json &report, const nlohmann::json &proxies,
                              const ProxyRegistry &registry);

// A rule provider, with the definition of the running configuration.
nlohmann::json ruleProviderAnswer(const nlohmann::json &report, const nlohmann::json &definition);

// One line of the /logs stream: the plain form, or the structured one with
// the time of day ("15:04:05") and an empty field list.
nlohmann::json logAnswer(LogLevel level, const QString &text, bool structured, const QString &timeOfDay);

} // namespace kerravo::corepeer
