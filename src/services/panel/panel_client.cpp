/*
 * Carries calls to the panel over HTTP and hands back either the raw result or parsed JSON. `send`
 * turns a `PanelCall` into a request with its headers and encoded body; interceptors set up by the
 * constructor fill in the base address beforehand and look at errors afterwards. `fetch` builds on
 * `send` and turns success and failure alike into JSON. The options are shared between a client,
 * its interceptors and its running calls, while the network error reporter is one for the whole
 * process.
 */
#include "services/panel/panel_client.h"

#include "core/completion.h"
#include "l10n/message_registry.h"

#include <QUrl>

namespace kerravo {

namespace {
// Built on first use, so a reporter can be set even while other statics are still being
// initialised.
PanelClient::NetworkErrorReporter &networkErrorReporter() {
    static PanelClient::NetworkErrorReporter reporter;
    return reporter;
}
} // namespace

// Takes effect for clients that already exist too, since their interceptor looks the reporter up
// at each error. An empty function turns reporting off.
void PanelClient::setNetworkErrorReporter(NetworkErrorReporter reporter) {
    networkErrorReporter() = std::move(reporter);
}

// Matches on text first, then on kind: an error of kind `unknown` saying "Unexpected EOF" counts
// because its lowered text contains "eof". A receive timeout counts only when its text holds a
// marker.
bool PanelClient::isRecoverableNetworkError(const HttpError &error) {
    QString text = error.message;
    if (error.underlying)
        text += QLatin1Char('\n') + error.underlying->toString();
    text = text.toLower();
    for (const char *marker : {"eof", "socket done", "connection reset", "connection closed", "handshake"})
        if (text.contains(QLatin1String(marker)))
            return true;
    return error.kind == HttpErrorKind::connectionTimeout || error.kind == HttpErrorKind::connectionError;
}

PanelAddressSource PanelAddressSource::fixed(QString url) {
    PanelAddressSource source;
    source.getBaseUrl = [url]() -> QCoro::Task<Answer> {
        // The address is passed as a parameter because a coroutine keeps its parameters in its own
        // frame; a capture would live in the lambda object, which may be gone when the coroutine
        // runs on.
        return [](auto url) -> QCoro::Task<Answer> { co_return Answer{url, QString()}; }(url);
    };
    // A fixed address has nothing to look up again, so it survives connection errors.
    source.clearCurrentBaseUrl = [] {};
    return source;
}

// Falls back to the bare path when there is no getter, no answer within `limit`, or an empty
// address.
QCoro::Task<QString> panelCallAddress(PanelAddressSource source, QString path, Clock *clock,
                                      Clock::Duration limit) {
    if (!source.getBaseUrl)
        co_return path;
    const std::optional<PanelAddressSource::Answer> base =
        co_await withTimeLimit(source.getBaseUrl(), clock ? *clock : Clock::instance(), limit);
    if (!base || base->url.isEmpty())
        co_return path;
    QString address = base->url;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    co_return address + path;
}

// `builder_` and `http_` read `options_` while being initialised, so `options_` has to be declared
// before them in the class.
PanelClient::PanelClient(Options options)
    : options_(std::make_shared<Options>(std::move(options))),
      builder_(std::make_shared<PanelRequestBuilder>(
          options_->panelConfig ? *options_->panelConfig : PanelConfigService::instance(), options_->clock)),
      http_(createPanelHttpClient(options_->limits, options_->clock)) {
    // The interceptor below calls `getBaseUrl` without checking it, so a source must be in place
    // before the first request.
    if (!options_->address.getBaseUrl)
        options_->address = PanelAddressSource::dynamic();
    std::shared_ptr<Options> opts = options_;
    http_.addRequestInterceptor([opts](HttpRequest &request) -> QCoro::Task<std::optional<HttpError>> {
        // `opts` is copied into the coroutine frame, while the request stays a reference so that
        // the base address set here reaches the caller's request.
        return [](auto opts, HttpRequest &request) -> QCoro::Task<std::optional<HttpError>> {
            const bool absolute = request.url.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
            if (!absolute && request.baseUrl.isEmpty()) {
                const PanelAddressSource::Answer answer = co_await opts->address.getBaseUrl();
                if (answer.url.isEmpty()) {
                    HttpError error;
                    error.kind = HttpErrorKind::unknown;
                    error.message = answer.error;
                    error.underlying = UnderlyingError{UnderlyingError::Kind::other,
                                                       QStringLiteral("Exception"), answer.error};
                    co_return error;
                }
                request.baseUrl = answer.url;
            }
            co_return std::nullopt;
        }(opts, request);
    });
    http_.addErrorInterceptor([](HttpError error, HttpRequest request) -> QCoro::Task<ErrorStep> {
        // Cancellation is ruled out by kind because the text match alone could let it through, for
        // instance with "connection closed" in its message.
        if (networkErrorReporter() && error.kind != HttpErrorKind::cancel &&
            isRecoverableNetworkError(error)) {
            // The address alone: paths and queries may carry secrets.
            const QUrl url = request.resolvedUrl();
            const QString context =
                url.scheme() + QStringLiteral("://") + url.host() +
                (url.port() > 0 ? QStringLiteral(":") + QString::number(url.port()) : QString());
            networkErrorReporter()(context, error.toString());
        }
        co_return ErrorStep::pass(std::move(error));
    });
    if (options_->forgetAddressOnConnectionError) {
        http_.addErrorInterceptor([opts](HttpError error, HttpRequest) -> QCoro::Task<ErrorStep> {
            return [](auto opts, HttpError error) -> QCoro::Task<ErrorStep> {
                // Only failures to reach the host or to hear from it in time drop the address;
                // other kinds leave it in place. The error itself passes on unchanged.
                if (error.kind == HttpErrorKind::connectionError ||
                    error.kind == HttpErrorKind::connectionTimeout ||
                    error.kind == HttpErrorKind::receiveTimeout) {
                    if (opts->address.clearCurrentBaseUrl)
                        opts->address.clearCurrentBaseUrl();
                }
                co_return ErrorStep::pass(std::move(error));
            }(opts, std::move(error));
        });
    }
}

// A locale such as "zh_CN" becomes the header form "zh-CN". With no locale the result is empty and
// `send` adds no language header.
QByteArray panelContentLanguage() {
    const std::optional<QString> locale = currentLocaleName();
    if (!locale || locale->isEmpty())
        return {};
    QString tag = *locale;
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    return tag.toLatin1();
}

QCoro::Task<HttpResult> PanelClient::send(PanelCall call) {
    // Everything needed from the client is copied before the first suspension, so a call under way
    // does not touch the client object again.
    std::shared_ptr<Options> opts = options_;
    std::shared_ptr<PanelRequestBuilder> builder = builder_;
    const HttpClient http = http_;

    HttpHeaders extra = call.extraHeaders;
    // The panels answer their messages in the language a request names.
    if (const QByteArray language = panelContentLanguage(); !language.isEmpty())
        extra.append(std::pair<QByteArray, QByteArray>("Content-Language", language));
    if (call.authorized && opts->authorization) {
        // No token means no header at all, whereas an empty token still sends the header with an
        // empty value.
        if (const std::optional<QString> token = opts->authorization()) {
            // An empty value, not a null one, which the network layer drops.
            QByteArray value = token->toUtf8();
            if (value.isNull())
                value = QByteArray("", 0);
            extra.prepend(std::pair<QByteArray, QByteArray>("Authorization", value));
        }
    }
    PanelBody body = builder->encodeBody(call.body);
    // Replaces the builder's encoding with plain JSON, but only when the builder found something
    // to send; a call without a body stays without one.
    if (call.jsonBody && body.kind != PanelBody::Kind::none)
        body = {PanelBody::Kind::json, QByteArray::fromStdString(call.body.dump())};
    HttpRequest request;
    request.method = call.method;
    request.url = call.path;
    request.query = call.query;
    request.cancelToken = call.cancelToken;
    if (call.dialectOptions) {
        const PanelRequestOptions options = builder->buildOptions(body.kind != PanelBody::Kind::none, extra);
        request.headers = options.headers;
        // Must come after the headers are assigned, since that assignment would discard it.
        if (call.jsonBody && body.kind == PanelBody::Kind::json)
            request.setHeader("Content-Type", "application/json");
        request.validateStatus = options.validateStatus;
    } else {
        // Without the dialect options no builder headers are used, so the content type has to be
        // set here for both body kinds.
        request.headers = extra;
        if (body.kind == PanelBody::Kind::json)
            request.setHeader("Content-Type", "application/json");
        else if (body.kind == PanelBody::Kind::form)
            request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    }
    if (body.kind != PanelBody::Kind::none)
        request.body = body.bytes;
    else if (call.method.toUpper() == "POST")
        request.body = QByteArray();
    HttpResult result = co_await http.send(std::move(request));
    // The status check decides whether a refused form arrives as a response or as an error, so
    // both are treated.
    if (result.isOk())
        leadWithFieldError(result.response());
    else if (result.error().response)
        leadWithFieldError(*result.error().response);
    co_return result;
}

// Edits the body in place: "errors": {"email": ["Already taken"]} makes "message" read "Already
// taken". A body that is no object, or has no usable reason, is left as it was.
void leadWithFieldError(HttpResponse &response) {
    // Laravel 8 (V2Board) answers a refused form with the fixed "The given
    // data was invalid." and the reasons under "errors": the first reason is
    // what the user reads.
    json &body = response.data;
    if (!body.is_object())
        return;
    const auto errors = body.find("errors");
    if (errors == body.end() || !errors->is_object())
        return;
    for (const json &field : *errors) {
        // A field may hold a list or a bare text. An empty list stands for itself here, fails the
        // text check and lets the loop go on to the next field.
        const json *first = field.is_array() && !field.empty() ? &field.front() : &field;
        if (first->is_string() && !first->get_ref<const std::string &>().empty()) {
            body["message"] = *first;
            return;
        }
    }
}

// Callers get JSON either way: a failed call goes through `panelFailure`, a successful one through
// `parseApiResponse`. Both see the message already replaced by `send`.
QCoro::Task<json> PanelClient::fetch(PanelCall call) {
    HttpResult result = co_await send(std::move(call));
    if (!result.isOk())
        co_return panelFailure(result.error());
    co_return parseApiResponse(result.response());
}

} // namespace kerravo
