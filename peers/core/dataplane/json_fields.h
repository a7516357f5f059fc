#pragma once

#include <QString>
#include <QStringList>

#include "models/json.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::corepeer {

// The data of most core-link actions: a JSON text holding an object; nothing
// when it is not one.
inline std::optional<nlohmann::json> objectIn(const nlohmann::json &data) {
    if (!data.is_string())
        return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(data.get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Reading fields of configuration objects that may hold anything: a missing key
// or a value of another kind reads as empty. Numbers read as their decimal text,
// because documents write ports either way.
inline QString jsonText(const nlohmann::json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    return {};
}

inline QStringList jsonTexts(const nlohmann::json &object, const char *key) {
    QStringList out;
    if (!object.is_object())
        return out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto &item : *it)
        if (item.is_string())
            out << QString::fromStdString(item.get<std::string>());
    return out;
}

inline bool jsonBool(const nlohmann::json &object, const char *key, bool fallback = false) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace kerravo::corepeer
