#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace kerravo::corepeer {

// Checks a configuration document the way the core needs it to run: proxies
// with a name, type, server and port, unique names, groups whose members
// exist, rules TYPE,PAYLOAD,TARGET whose targets exist. Gives the first
// problem found, or the empty text.
QString checkConfig(const nlohmann::ordered_json &config);

// The names every configuration may refer to without defining them.
bool isBuiltinTarget(const QString &name);

} // namespace kerravo::corepeer
