#include "models/settings_json.h"

#include <cmath>

namespace kerravo {

namespace settings_json {

namespace {
const char *jsonKind(const ordered_json &v) {
    switch (v.type()) {
    case ordered_json::value_t::string:
        return "a text";
    case ordered_json::value_t::boolean:
        return "a boolean";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        return "a number";
    case ordered_json::value_t::array:
        return "an array";
    case ordered_json::value_t::object:
        return "an object";
    default:
        return "null";
    }
}
} // namespace

const ordered_json *find(const ordered_json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void typeError(const char *key, const char *expected, const ordered_json &found) {
    throw ReadError(QStringLiteral("\"%1\" must be %2, found %3")
                        .arg(QString::fromLatin1(key), QString::fromLatin1(expected),
                             QString::fromLatin1(jsonKind(found))));
}

bool readBool(const ordered_json &object, const char *key, bool fallback) {
    const auto *v = find(object, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        typeError(key, "a boolean", *v);
    return v->get<bool>();
}

std::optional<QString> readOptionalText(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        typeError(key, "a text", *v);
    return v->get<QString>();
}

QString readText(const ordered_json &object, const char *key, const QString &fallback) {
    return readOptionalText(object, key).value_or(fallback);
}

QString requireText(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (!v)
        throw ReadError(QStringLiteral("\"%1\" is required").arg(QString::fromLatin1(key)));
    if (!v->is_string())
        typeError(key, "a text", *v);
    return v->get<QString>();
}

std::optional<double> readOptionalReal(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        typeError(key, "a number", *v);
    return v->get<double>();
}

qint64 intFromJson(const ordered_json &v, const char *key) {
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned())
        return static_cast<qint64>(v.get<quint64>());
    if (!v.is_number_float())
        typeError(key, "a number", v);
    return static_cast<qint64>(std::trunc(v.get<double>()));
}

std::optional<qint64> readOptionalInt(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (!v)
        return std::nullopt;
    return intFromJson(*v, key);
}

std::optional<QStringList> readOptionalTextList(const ordered_json &object, const char *key) {
    const auto *v = readOptionalArray(object, key);
    if (!v)
        return std::nullopt;
    QStringList out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const auto &item : *v) {
        if (!item.is_string())
            typeError(key, "an array of texts", item);
        out.append(item.get<QString>());
    }
    return out;
}

std::optional<QList<std::pair<QString, QString>>> readOptionalTextMap(const ordered_json &object,
                                                                      const char *key) {
    const auto *v = readOptionalObject(object, key);
    if (!v)
        return std::nullopt;
    QList<std::pair<QString, QString>> out;
    for (const auto &item : v->items()) {
        if (!item.value().is_string())
            typeError(key, "an object of texts", item.value());
        out.append({fromStd(item.key()), item.value().get<QString>()});
    }
    return out;
}

const ordered_json *readOptionalObject(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (v && !v->is_object())
        typeError(key, "an object", *v);
    return v;
}

const ordered_json *readOptionalArray(const ordered_json &object, const char *key) {
    const auto *v = find(object, key);
    if (v && !v->is_array())
        typeError(key, "an array", *v);
    return v;
}

} // namespace settings_json

QString TextForm::valueText(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return QString::number(v, 'f', 1);
    return QString::number(v, 'g', 17);
}

} // namespace kerravo
