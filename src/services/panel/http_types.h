#pragma once

#include "models/json.h"
#include "runtime/clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kerravo {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// What kind of failure an HTTP request ended in.
enum class HttpErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};
// "HttpErrorKind." followed by the value's name.
QString httpErrorKindText(HttpErrorKind kind);
// A time-out or a failed connection: the failures both retry policies try again.
bool isTransientTransportFailure(HttpErrorKind kind);

// The failure beneath an HTTP client error, as far as the classifiers need it.
struct UnderlyingError {
    enum class Kind { socket, tls, httpProtocol, other };
    Kind kind = Kind::other;
    QString typeName; // "SocketException", "HandshakeException", "HttpException", ...
    QString text;     // the canonical text (see http_error_map.cpp)
    bool operator==(const UnderlyingError &) const = default;
    // typeName + ": " + text
    QString toString() const;
};

// One answer of the server.
struct HttpResponse {
    int status = 0;
    QString statusText;
    HttpHeaders headers;
    QByteArray body;
    // The body as the JSON response type decodes it: a JSON value when the
    // answer's content type names JSON and the body parses (within the nesting
    // limit), else the body's text; null when there is no body.
    json data;

    bool hasBody() const { return !body.isEmpty(); }
    // The first value of a header (names compared without letter case).
    std::optional<QByteArray> header(QByteArrayView name) const;
    // Every header as name (lower case) to its values.
    QMap<QString, QStringList> headerMap() const;
};

// A failed request.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::unknown;
    QString message;
    std::optional<UnderlyingError> underlying;
    std::optional<HttpResponse> response;

    // Never holds the answer's body: bodies stay out of logs.
    QString toString() const;
};

// Accepts a status as an answer (true) or makes it an error (false).
using StatusValidator = std::function<bool(int status)>;
bool acceptSuccessStatus(int status);  // 200 to 299: the client's standard check
bool acceptAnswerBelow500(int status); // any status below 500
bool acceptAnyStatus(int status);      // every answer that has a status

// Cancels the requests that carry it. Shared by copies.
class CancelToken {
public:
    CancelToken();
    void cancel();
    bool isCancelled() const;
    // Runs `callback` on cancel (at once when already cancelled); the id removes it.
    int onCancel(std::function<void()> callback);
    void removeCallback(int id);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One request. `url` is absolute, or a path that is appended to `baseUrl`
// (set by the caller or a request interceptor).
struct HttpRequest {
    QByteArray method = "GET";
    QString baseUrl;
    QString url;
    QList<std::pair<QString, QString>> query;
    HttpHeaders headers;
    std::optional<QByteArray> body;
    // Empty: the client's validator.
    StatusValidator validateStatus;
    // Per-request limits that replace the client's.
    std::optional<Clock::Duration> connectTimeout;
    std::optional<Clock::Duration> receiveTimeout;
    std::optional<CancelToken> cancelToken;
    // Free per-request data that travels with re-sends ("retryCount").
    QVariantMap extra;

    QUrl resolvedUrl() const;
    // For logs: the path of the request without its query; an absolute address
    // with its path hidden.
    QString logPath() const;
    void setHeader(const QByteArray &name, const QByteArray &value);
    std::optional<QByteArray> header(QByteArrayView name) const;
    // GET, HEAD, OPTIONS, PUT and DELETE may be sent again; POST and PATCH may not.
    bool isIdempotent() const;
};

// The outcome of a request: an answer or an error.
class HttpResult {
public:
    static HttpResult ok(HttpResponse response);
    static HttpResult fail(HttpError error);

    bool isOk() const { return response_.has_value(); }
    const HttpResponse &response() const { return *response_; }
    const HttpError &error() const { return *error_; }
    HttpResponse &response() { return *response_; }
    HttpError &error() { return *error_; }

private:
    std::optional<HttpResponse> response_;
    std::optional<HttpError> error_;
};

} // namespace kerravo
