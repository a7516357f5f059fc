/*
 * Implements the values a request passes through: an HttpRequest builds its address and headers,
 * an HttpResponse is searched for headers, and an HttpResult carries either the answer or the
 * error. Header lists keep their order, and names are compared without letter case. Copies of a
 * CancelToken share one state, so cancelling through one copy runs the callbacks registered
 * through the others. That state has no lock, so a token must stay on one thread.
 */
#include "services/panel/http_types.h"

#include "runtime/redact.h"

#include <QUrlQuery>

namespace kerravo {

bool isTransientTransportFailure(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::connectionError:
        return true;
    // A kind added to the enum is not transient until it is listed above.
    default:
        return false;
    }
}

QString httpErrorKindText(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout:
        return QStringLiteral("HttpErrorKind.connectionTimeout");
    case HttpErrorKind::sendTimeout:
        return QStringLiteral("HttpErrorKind.sendTimeout");
    case HttpErrorKind::receiveTimeout:
        return QStringLiteral("HttpErrorKind.receiveTimeout");
    case HttpErrorKind::badCertificate:
        return QStringLiteral("HttpErrorKind.badCertificate");
    case HttpErrorKind::badResponse:
        return QStringLiteral("HttpErrorKind.badResponse");
    case HttpErrorKind::cancel:
        return QStringLiteral("HttpErrorKind.cancel");
    case HttpErrorKind::connectionError:
        return QStringLiteral("HttpErrorKind.connectionError");
    case HttpErrorKind::unknown:
        break;
    }
    return QStringLiteral("HttpErrorKind.unknown");
}

QString UnderlyingError::toString() const {
    // Without a type name the text stands alone, with no leading ": ".
    return typeName.isEmpty() ? text : typeName + QStringLiteral(": ") + text;
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    // The first match wins; for a header that may repeat, such as Set-Cookie, use headerMap().
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QMap<QString, QStringList> HttpResponse::headerMap() const {
    QMap<QString, QStringList> map;
    // Spellings of one name are merged in order of arrival: "Set-Cookie: a" and "set-cookie: b"
    // give "set-cookie" with the values a and b.
    for (const auto &[key, value] : headers)
        map[QString::fromLatin1(key).toLower()].append(QString::fromUtf8(value));
    return map;
}

QString HttpError::toString() const {
    QString text = QStringLiteral("HttpError [") + httpErrorKindText(kind) + QStringLiteral("]");
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    if (underlying)
        text += QStringLiteral("\nError: ") + underlying->toString();
    if (response)
        text += QStringLiteral("\nStatus: ") + QString::number(response->status);
    return text;
}

bool acceptSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}
bool acceptAnswerBelow500(int status) {
    // Zero is the default of HttpResponse::status and means no status, so it is rejected; 499
    // passes and 500 does not.
    return status > 0 && status < 500;
}
bool acceptAnyStatus(int status) {
    return status > 0;
}

QUrl HttpRequest::resolvedUrl() const {
    QString full = url;
    const bool absolute = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                          url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // The two parts are joined as they are, so exactly one of them must supply the slash between
    // them. An absolute url ignores baseUrl.
    if (!absolute)
        full = baseUrl + url;
    // Strict mode makes a malformed address an invalid QUrl instead of repairing it.
    QUrl result(full, QUrl::StrictMode);
    if (!query.isEmpty()) {
        // Starting from the address's own query keeps the items already in url. Keys and values
        // are encoded first because QUrlQuery leaves a plus sign alone and reads a percent sign as
        // an escape: "a+b" must go in as "a%2Bb".
        QUrlQuery q(result);
        for (const auto &[key, value] : query)
            q.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)),
                           QString::fromUtf8(QUrl::toPercentEncoding(value)));
        result.setQuery(q);
    }
    return result;
}

QString HttpRequest::logPath() const {
    // This test is wider than the one in resolvedUrl(): a relative url that merely begins with
    // "http" is redacted too.
    const bool absolute = url.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
    if (!absolute)
        return url.section(QLatin1Char('?'), 0, 0);
    // An absolute address may be a subscription address, whose path is a secret.
    return redactUrl(url);
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    // Replaces the first match in place, keeping its position and spelling. header() also takes
    // the first match, so it then returns the new value.
    for (auto &[key, v] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    }
    headers.append(std::pair<QByteArray, QByteArray>(name, value));
}

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

bool HttpRequest::isIdempotent() const {
    // The method may be in any letter case; one not listed here counts as not repeatable.
    const QByteArray m = method.toUpper();
    return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "PUT" || m == "DELETE";
}

// Ids start at 1, which leaves 0 for a callback that onCancel() ran at once. The map is ordered by
// id, so callbacks run in the order they were registered.
struct CancelToken::State {
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
    if (state_->cancelled)
        return;
    // The flag is set and the callbacks are moved out before the first one runs. A callback may
    // therefore call onCancel(), which runs the new one at once, or removeCallback(), which
    // touches the emptied map and not the one being walked. Removing an id at that point no longer
    // stops its callback.
    state_->cancelled = true;
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const {
    return state_->cancelled;
}

int CancelToken::onCancel(std::function<void()> callback) {
    if (state_->cancelled) {
        callback();
        return 0;
    }
    const int id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(int id) {
    // Erasing an unknown id does nothing, so 0 or an id already used up may be passed.
    state_->callbacks.erase(id);
}

// ok() and fail() each fill one of the two optionals. The accessors do not check, so isOk() must
// be asked first.
HttpResult HttpResult::ok(HttpResponse response) {
    HttpResult r;
    r.response_ = std::move(response);
    return r;
}

HttpResult HttpResult::fail(HttpError error) {
    HttpResult r;
    r.error_ = std::move(error);
    return r;
}

} // namespace kerravo
