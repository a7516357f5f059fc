#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <variant>

namespace kerravo::corepeer {

// A YAML document turned into JSON (keys in document order), or the parser's
// error with its line.
struct YamlResult {
    nlohmann::ordered_json value;
    QString error; // empty on success
};

// Reads one YAML document with libyaml's event API. Plain scalars resolve as
// YAML 1.2's core schema does (null, true/false, integers, floats), quoted
// ones stay text; anchors, aliases and "<<" merge keys are followed.
YamlResult yamlToJson(const QByteArray &document);

} // namespace kerravo::corepeer
