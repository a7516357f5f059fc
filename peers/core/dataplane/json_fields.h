#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "models/json.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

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

// A section of a configuration object that is a mapping: a missing key or a
// value of another kind reads as an empty one, so what reads it further never
// meets a text where it looks for keys.
inline nlohmann::json jsonSection(const nlohmann::json &object, const char *key) {
    if (!object.is_object())
        return nlohmann::json::object();
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : nlohmann::json::object();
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

// A UTC instant as the core's JSON writes times ("2026-01-02T03:04:05.678Z",
// QDateTime's ISODateWithMs) at a tenth of QDateTime's cost: every
// connection's row carries its start.
inline std::string isoUtcMs(qint64 ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds{ms}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    if (!date.ok() || int(date.year()) < 0 || int(date.year()) > 9999)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    const hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()), int(time.subseconds().count()));
    return text;
}

} // namespace kerravo::corepeer
