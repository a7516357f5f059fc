#pragma once

// Small pieces the controller's routes share: answer bodies and the query
// values the dashboards send.

#include "dataplane/json_fields.h"
#include "http_request.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace kerravo::corepeer {

inline QByteArray jsonBytes(const nlohmann::json &value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The text dashboards look for in a 404.
inline const QByteArray resourceNotFound = R"({"message":"Resource not found"})";

// "timeout" of the query: positive milliseconds, at most a minute.
inline std::optional<int> timeoutOf(const HttpRequest &request) {
    bool ok = false;
    const int timeout = request.queryValue(QStringLiteral("timeout")).value_or(QString()).toInt(&ok);
    if (!ok || timeout <= 0)
        return std::nullopt;
    return std::min(timeout, 60000);
}

// "url" of the query when it is an http or https address; empty otherwise.
inline QString testUrlOf(const HttpRequest &request) {
    const QString url = request.queryValue(QStringLiteral("url")).value_or(QString());
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://")) ? url
                                                                                                 : QString();
}

// Query types by the names dashboards send ("A", "aaaa") or by number.
inline std::optional<quint16> queryTypeOf(const QString &text) {
    static const QHash<QString, quint16> names{{"A", 1},     {"NS", 2},     {"CNAME", 5}, {"SOA", 6},
                                               {"PTR", 12},  {"MX", 15},    {"TXT", 16},  {"AAAA", 28},
                                               {"SRV", 33},  {"NAPTR", 35}, {"DS", 43},   {"DNSKEY", 48},
                                               {"SVCB", 64}, {"HTTPS", 65}, {"CAA", 257}, {"ANY", 255}};
    const QString upper = text.trimmed().toUpper();
    if (upper.isEmpty())
        return quint16(1);
    if (const auto it = names.constFind(upper); it != names.constEnd())
        return *it;
    bool ok = false;
    const uint number = (upper.startsWith(QLatin1String("TYPE")) ? upper.mid(4) : upper).toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return std::nullopt;
    return quint16(number);
}

} // namespace kerravo::corepeer
