#pragma once

// Small pieces the controller's routes share: answer bodies and the query
// values the dashboards send.

#include "http_request.h"

#include <QByteArray>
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

} // namespace kerravo::corepeer
