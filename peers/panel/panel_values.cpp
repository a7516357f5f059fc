/*
 * Reads single values out of JSON objects whose types can't be relied on, and supplies the clock
 * and the JSON text output. text() and integer() do the conversions; filled() and num() build on
 * them, adding a check for blank text and a fallback. A missing key or unusable type gives an
 * empty result, false or the fallback instead of an exception, so callers can pass request
 * parameters straight in.
 */
#include "panel_values.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <cmath>

namespace kerravo::panel {

int64_t now() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray dump(const Json &j) {
    // The replace handler matters because dump() throws on invalid UTF-8 by default.
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::string> text(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end() || it->is_null() || it->is_object() || it->is_array())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_boolean())
        return std::string(it->get<bool>() ? "1" : "0");
    // What is left are numbers, written as JSON writes them: 12 gives "12".
    return it->dump();
}

std::optional<std::string> filled(const Json &p, const char *key) {
    auto t = text(p, key);
    if (!t)
        return std::nullopt;
    // Text of spaces alone counts as missing, and callers get the trimmed text.
    const QString trimmed = QString::fromStdString(*t).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

std::optional<int64_t> integer(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // 3.0 gives 3 and 3.5 gives nothing. The bound stays just below 2^53, up to which a double
        // holds each whole number exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (it->is_string()) {
        bool ok = false;
        // " 12 " gives 12; "12.0" and "12a" give nothing.
        const qlonglong v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

bool truthy(const Json &p, const char *key) {
    auto it = p.find(key);
    if (it == p.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // Exact and case-sensitive: "TRUE" is false.
        return s == "1" || s == "true" || s == "on" || s == "yes";
    }
    return false;
}

int64_t num(const Json &obj, const char *key, int64_t fallback) {
    auto v = integer(obj, key);
    // The fallback also stands in for a value of the wrong type, such as null.
    return v ? *v : fallback;
}

bool validEmail(const std::string &email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$"));
    return email.size() <= 254 && re.match(QString::fromStdString(email)).hasMatch();
}

Json without(const Json &obj, std::initializer_list<const char *> keys) {
    Json out = obj;
    for (const char *k : keys)
        out.erase(k);
    return out;
}

} // namespace kerravo::panel
