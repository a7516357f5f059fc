#pragma once

// Reading the loosely typed values of requests and of the state file the way
// the panels' validation reads them, and the server's clock.

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace kerravo::panel {

using Json = nlohmann::ordered_json;

constexpr int64_t bytesPerGb = 1073741824;

// Unix seconds now.
int64_t now();
// Compact JSON text; invalid UTF-8 is replaced, never thrown on.
QByteArray dump(const Json &j);

// A scalar as text (booleans as "1"/"0"); none for null, objects and arrays.
std::optional<std::string> text(const Json &p, const char *key);
// A non-empty text, as Laravel's "required" wants it.
std::optional<std::string> filled(const Json &p, const char *key);
// A whole number, or a text holding one.
std::optional<int64_t> integer(const Json &p, const char *key);
bool truthy(const Json &p, const char *key);
int64_t num(const Json &obj, const char *key, int64_t fallback = 0);
bool validEmail(const std::string &email);
Json without(const Json &obj, std::initializer_list<const char *> keys);

} // namespace kerravo::panel
