#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <variant>

namespace kerravo::corepeer {

// A YAML document turned into JSON (keys in document order), or the parser's
// error with its line.
struct YamlResult {
    nlohmann::ordered_json value;
    QString error; // empty on success
};

// What one document may hold. Documents come from subscription servers: past
// these limits it is refused with an error, before the memory or the stack is
// spent (aliases count as often as they are expanded).
struct YamlLimits {
    qsizetype documentBytes = 64 * 1024 * 1024;
    int depth = 256;
    std::size_t nodes = 2'000'000;
    std::size_t scalarBytes = 64 * 1024 * 1024;
};

// The items of one list, handed over one at a time as they are read rather
// than kept: the list that is the value of `key` in the document's top
// mapping. The list itself is then left empty. `take` gives an error text to
// refuse the document with, empty to go on.
struct YamlListSink {
    std::string key;
    std::function<QString(nlohmann::ordered_json &&item)> take;
};

// Reads one YAML document with libyaml's event API. Plain scalars resolve as
// YAML 1.2's core schema does (null, true/false, integers, floats), quoted
// ones stay text; anchors, aliases and "<<" merge keys are followed. A mapping
// key must be a scalar.
YamlResult yamlToJson(const QByteArray &document, const YamlLimits &limits = {},
                      const YamlListSink *sink = nullptr);

} // namespace kerravo::corepeer
