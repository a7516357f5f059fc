#include "services/panel/http_client.h"
#include "runtime/log.h"

#include "services/panel/body_decoder.h"
#include "services/panel/bounded_json.h"
#include "services/panel/http_error_map.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <QCoro/QCoroSignal>

namespace kerravo {

namespace {

// Turns the resolver's answer into the proxy of one connection.
class ResolverProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ResolverProxyFactory(ProxyResolver resolver) : resolver_(std::move(resolver)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        const QString answer = resolver_(query.url()).trimmed();
        if (answer.startsWith(QLatin1String("PROXY "), Qt::CaseInsensitive)) {
            const QString hostPort = answer.mid(6).section(QLatin1Char(';'), 0, 0).trimmed();
            const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            const int port = colon > 0 ? hostPort.mid(colon + 1).toInt(&ok) : 0;
            if (ok && port > 0 && port < 65536)
                return {QNetworkProxy(QNetworkProxy::HttpProxy, hostPort.left(colon),
                                      static_cast<quint16>(port))};
        }
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    ProxyResolver resolver_;
};

ProxyResolver &overrideResolver() {
    static ProxyResolver resolver;
    return resolver;
}

QList<QSslCertificate> &extraCaCertificates() {
    static QList<QSslCertificate> certificates;
    return certificates;
}

QSslConfiguration tlsConfiguration() {
    (void)TlsTrust::instance(); // reads KERRAVO_PANEL_CA once
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCaCertificates().isEmpty())
        conf.addCaCertificates(extraCaCertificates());
    return conf;
}

// Tracks the phases of one reply against the client's limits.
// The body of a request that must reach the server at most once (POST,
// PATCH): read once and never rewound, so the network layer cannot send it a
// second time when a connection closes before the answer; the request fails
// instead.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, bytes_.size() - at_);
        std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

struct ReplyWatch {
    explicit ReplyWatch(Clock &clock) : timer(clock) {}
    ClockTimer timer;
    std::optional<HttpErrorKind> expired;
    bool tooLarge = false;
    bool headerReceived = false;
    bool connected = false;
    bool sent = false;
    QList<QSslError> sslErrors;
};

HttpResponse readResponse(QNetworkReply *reply, int status, QByteArray body) {
    HttpResponse response;
    response.status = status;
    response.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = std::move(body);
    if (!response.body.isEmpty()) {
        // As the JSON response type reads it: decoded only when the server says
        // it sends JSON, else the text.
        const QByteArray type = response.header("Content-Type").value_or(QByteArray()).toLower();
        std::optional<json> value;
        if (type.contains("json"))
            value = parseBoundedJson(response.body);
        if (value)
            response.data = std::move(*value);
        else
            response.data = toStd(QString::fromUtf8(response.body));
    }
    return response;
}

// Aborts on the next turn of the event loop: an abort finishes the reply at
// once, and the waiting request must not resume inside a timer's or a
// signal's callback that its end destroys.
void abortLater(const QPointer<QNetworkReply> &reply) {
    if (reply)
        QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

// Scheme, host and port alike (the port as the scheme implies it when absent).
bool sameOrigin(const QUrl &a, const QUrl &b) {
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

QString durationText(Clock::Duration d) {
    return QString::number(d.count()) + QStringLiteral(" ms");
}

} // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    QNetworkAccessManager manager;
    std::vector<RequestInterceptor> requestInterceptors;
    std::vector<ErrorInterceptor> errorInterceptors;
    Clock &clock() const { return options.clock ? *options.clock : Clock::instance(); }
};

namespace {

// How many same-origin redirects a request with a one-shot body follows.
constexpr int maxOneShotRedirects = 10;

// The refusal of an address the client does not send to: one that is not
// http or https, or names no host.
std::optional<HttpError> invalidAddress(const HttpRequest &request, const QUrl &url, const QString &scheme) {
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return std::nullopt;
    HttpError error;
    error.kind = HttpErrorKind::unknown;
    error.message = QStringLiteral("Invalid address: ") + request.logPath();
    error.underlying =
        UnderlyingError{UnderlyingError::Kind::other, QStringLiteral("ArgumentError"), error.message};
    return error;
}

// The network request for `request`: its headers, the client's user agent,
// the encodings the client inflates itself and the TLS set-up.
QNetworkRequest networkRequest(const HttpClient::Impl &d, const HttpRequest &request, const QUrl &url,
                               const QString &scheme) {
    QNetworkRequest qr(url);
    qr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Each redirect is checked before it is followed: the token, the body and
    // every other header go only where the request was addressed.
    qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        qr.setRawHeader(name, value);
    if (!d.options.userAgent.isEmpty() && !request.header("User-Agent"))
        qr.setRawHeader("User-Agent", d.options.userAgent);
    // Named here, the network layer leaves the body as it comes and the
    // client inflates it itself, counting against the cap as it goes.
    if (!request.header("Accept-Encoding"))
        qr.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (scheme == QLatin1String("https"))
        qr.setSslConfiguration(tlsConfiguration());
    return qr;
}

// Sends the request: a HEAD through head() (as a custom verb Qt would wait
// for the body its Content-Length announces, which a HEAD answer never
// carries), a body that cannot be sent twice unbuffered, any other as is.
QNetworkReply *startReply(HttpClient::Impl &d, QNetworkRequest qr, const HttpRequest &request,
                          const QByteArray &method) {
    if (method == "HEAD" && !request.body)
        return d.manager.head(qr);
    if (request.body && !request.isIdempotent()) {
        auto *body = new OneShotBody(*request.body);
        qr.setHeader(QNetworkRequest::ContentLengthHeader, request.body->size());
        qr.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        QNetworkReply *reply = d.manager.sendCustomRequest(qr, method, body);
        body->setParent(reply);
        return reply;
    }
    return request.body ? d.manager.sendCustomRequest(qr, method, *request.body)
                        : d.manager.sendCustomRequest(qr, method);
}

// The error of a request whose phase `kind` outlasted its limit.
HttpError timeoutError(HttpErrorKind kind, Clock::Duration connectLimit, Clock::Duration sendLimit,
                       Clock::Duration receiveLimit) {
    HttpError error;
    error.kind = kind;
    const Clock::Duration limit = kind == HttpErrorKind::connectionTimeout ? connectLimit
                                  : kind == HttpErrorKind::sendTimeout     ? sendLimit
                                                                           : receiveLimit;
    const QString phase = kind == HttpErrorKind::connectionTimeout ? QStringLiteral("connection")
                          : kind == HttpErrorKind::sendTimeout     ? QStringLiteral("send")
                                                                   : QStringLiteral("receive");
    error.message = QStringLiteral("The request's ") + phase + QStringLiteral(" took longer than ") +
                    durationText(limit) + QStringLiteral(" and was aborted");
    return error;
}

// Where a redirect goes: followed to a target of the same origin (with the
// body for 307 and 308), or refused with the answer that asked for it.
struct RedirectJudgement {
    std::optional<QUrl> followTo;
    bool followKeepsBody = false;
    std::optional<HttpResponse> refused;
};

// The network layer does not redirect a body it cannot rewind: its redirect
// answer arrives as it is, and is judged here as any redirect is.
void judgeAnsweredRedirect(QNetworkReply *reply, const QUrl &url, RedirectJudgement &redirect) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 301 || status > 308 || status == 304 || status == 305 || status == 306)
        return;
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty())
        return;
    const QUrl target = url.resolved(QUrl::fromEncoded(location));
    if (sameOrigin(url, target)) {
        redirect.followKeepsBody = status == 307 || status == 308;
        redirect.followTo = target;
        return;
    }
    HttpResponse answer;
    answer.status = status;
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.append(pair);
    redirect.refused = std::move(answer);
}

// The request sent anew to a same-origin redirect's target: 307 and 308
// keep the method and the body; the others turn it into a GET without one,
// as browsers do.
HttpRequest redirectedRequest(HttpRequest request, const RedirectJudgement &redirect) {
    request.url = redirect.followTo->toString();
    request.query.clear();
    if (!redirect.followKeepsBody) {
        request.method = "GET";
        request.body.reset();
    }
    return request;
}

// What a finished reply left besides itself: the watch of its timers and
// size, the body's decoder, whether the decoder refused the body, and a
// redirect to another origin it was stopped at.
struct ReplyEnd {
    const ReplyWatch &watch;
    BodyDecoder *decoder = nullptr;
    bool bodyRefused = false;
    std::optional<HttpResponse> refusedRedirect;
};

// The result of a reply that finished without a timeout, a cancel or a
// redirect to follow: a redirect refused, a body over the cap or refused by
// its decoder, a transport failure as the error it is, else the decoded
// answer if the request accepts its status.
HttpResult answerOf(const HttpClient::Impl &d, const HttpRequest &request, QNetworkReply *reply, ReplyEnd end,
                    const QUrl &url) {
    HttpError error;
    if (end.refusedRedirect) {
        // Kept with the error, so a reachability check still sees the answer.
        error.kind = HttpErrorKind::badResponse;
        error.message = QStringLiteral("The answer redirects to another origin, which is not followed");
        error.response = std::move(end.refusedRedirect);
        return HttpResult::fail(error);
    }
    if (end.watch.tooLarge) {
        error.kind = HttpErrorKind::badResponse;
        error.message = QStringLiteral("The answer is larger than ") +
                        QString::number(d.options.maxBodyBytes) + QStringLiteral(" bytes");
        return HttpResult::fail(error);
    }
    if (end.bodyRefused) {
        error.kind = HttpErrorKind::badResponse;
        error.message = end.decoder->error();
        return HttpResult::fail(error);
    }
    const ReplyWatch &watch = end.watch;
    BodyDecoder &decoder = *end.decoder;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int code = static_cast<int>(reply->error());
    // Qt files an HTTP 400 under its protocol errors; with a status it is an
    // answer like any other (the panels say why in its body).
    const bool answered400 = status == 400 && reply->error() == QNetworkReply::ProtocolInvalidOperationError;
    const bool transportFailure = code != 0 && !answered400 && (code < 200 || (code >= 300 && code < 400));
    if (status <= 0 || transportFailure) {
        ReplyFailure failure;
        failure.code = reply->error();
        failure.qtText = reply->errorString();
        failure.sslErrors = watch.sslErrors;
        failure.headerReceived = watch.headerReceived || status > 0;
        failure.host = url.host();
        return HttpResult::fail(mapReplyFailure(failure));
    }

    if (!decoder.finish()) {
        error.kind = HttpErrorKind::badResponse;
        error.message = decoder.error();
        return HttpResult::fail(error);
    }
    HttpResponse response = readResponse(reply, status, decoder.takeBody());
    const StatusValidator &validate =
        request.validateStatus ? request.validateStatus : d.options.validateStatus;
    if (!validate || validate(status))
        return HttpResult::ok(std::move(response));
    error.kind = HttpErrorKind::badResponse;
    error.message = QStringLiteral("The answer has the status ") + QString::number(status) +
                    QStringLiteral(", which the request does not accept");
    error.response = std::move(response);
    return HttpResult::fail(error);
}

QCoro::Task<HttpResult> sendOnce(std::shared_ptr<HttpClient::Impl> d, HttpRequest request,
                                 int redirectsLeft = maxOneShotRedirects) {
    const QUrl url = request.resolvedUrl();
    const QString scheme = url.scheme().toLower();
    if (std::optional<HttpError> invalid = invalidAddress(request, url, scheme))
        co_return HttpResult::fail(*invalid);

    const QByteArray method = request.method.toUpper();
    const bool oneShot = request.body && !request.isIdempotent() && method != "HEAD";
    QNetworkReply *reply = startReply(*d, networkRequest(*d, request, url, scheme), request, method);

    const Clock::Duration connectLimit = request.connectTimeout.value_or(d->options.connectTimeout);
    const Clock::Duration sendLimit = d->options.sendTimeout;
    const Clock::Duration receiveLimit = request.receiveTimeout.value_or(d->options.receiveTimeout);
    const qint64 maxBody = d->options.maxBodyBytes;
    // The body is taken from the reply as it arrives (takeBody below); the
    // network reads no further ahead than this while the client is busy.
    constexpr qint64 readAhead = 256 * 1024;
    reply->setReadBufferSize(readAhead);

    ReplyWatch watch(d->clock());
    QPointer<QNetworkReply> guard(reply);
    auto arm = [&watch, guard](HttpErrorKind kind, Clock::Duration limit) {
        if (limit.count() <= 0) {
            watch.timer.stop();
            return;
        }
        watch.timer.startSingleShot(limit, [&watch, guard, kind] {
            watch.expired = kind;
            abortLater(guard);
        });
    };
    auto toSending = [&] {
        if (watch.connected)
            return;
        watch.connected = true;
        arm(HttpErrorKind::sendTimeout, sendLimit);
    };
    auto toReceiving = [&] {
        watch.connected = true;
        watch.sent = true;
        arm(HttpErrorKind::receiveTimeout, receiveLimit);
    };
    arm(HttpErrorKind::connectionTimeout, connectLimit);
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [&] { toSending(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64) {
        if (sent > 0 && !watch.sent)
            toSending();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] { toReceiving(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        watch.headerReceived = true;
        toReceiving();
    });
    // The body is taken as it arrives and decoded within the cap.
    std::unique_ptr<BodyDecoder> decoder;
    bool bodyRefused = false;
    auto takeBody = [&, guard] {
        if (!guard || bodyRefused)
            return;
        if (!decoder)
            decoder = std::make_unique<BodyDecoder>(guard->rawHeader("Content-Encoding"), maxBody);
        if (!decoder->feed(guard->readAll())) {
            bodyRefused = true;
            watch.tooLarge = decoder->tooLarge();
            abortLater(guard);
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        toReceiving();
        takeBody();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&, guard](qint64 received, qint64 total) {
                         if (guard && (received > maxBody || total > maxBody)) {
                             watch.tooLarge = true;
                             abortLater(guard);
                         }
                     });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&](const QList<QSslError> &errors) { watch.sslErrors += errors; });
    RedirectJudgement redirect;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&, guard](const QUrl &target) {
        if (!guard)
            return;
        // Against the address asked for: the reply already names the target.
        if (sameOrigin(url, target)) {
            // A one-shot body cannot be rewound by the network layer: the
            // request is sent anew to the target, as the server asked.
            if (oneShot) {
                const int code = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                redirect.followKeepsBody = code == 307 || code == 308;
                redirect.followTo = target;
                abortLater(guard);
                return;
            }
            decoder.reset();
            emit guard->redirectAllowed();
            return;
        }
        HttpResponse answer;
        answer.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        for (const auto &pair : guard->rawHeaderPairs())
            answer.headers.append(pair);
        redirect.refused = std::move(answer);
        abortLater(guard);
    });

    int cancelId = 0;
    bool cancelled = false;
    if (request.cancelToken)
        cancelId = request.cancelToken->onCancel([&cancelled, guard] {
            cancelled = true;
            abortLater(guard);
        });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    takeBody();
    if (request.cancelToken)
        request.cancelToken->removeCallback(cancelId);
    watch.timer.stop();
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();

    HttpError error;
    if (cancelled) {
        error.kind = HttpErrorKind::cancel;
        error.message = QStringLiteral("The request was cancelled");
        co_return HttpResult::fail(error);
    }
    if (watch.expired)
        co_return HttpResult::fail(timeoutError(*watch.expired, connectLimit, sendLimit, receiveLimit));
    if (oneShot && !redirect.followTo && !redirect.refused)
        judgeAnsweredRedirect(reply, url, redirect);
    if (redirect.followTo) {
        if (redirectsLeft <= 0) {
            error.kind = HttpErrorKind::badResponse;
            error.message = QStringLiteral("The answer redirects too many times");
            co_return HttpResult::fail(error);
        }
        HttpResult followed = co_await sendOnce(d, redirectedRequest(request, redirect), redirectsLeft - 1);
        co_return followed;
    }
    co_return answerOf(*d, request, reply, {watch, decoder.get(), bodyRefused, std::move(redirect.refused)},
                       url);
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) : d_(std::make_shared<Impl>()) {
    d_->options = std::move(options);
    ProxyResolver resolver = d_->options.proxyResolver ? d_->options.proxyResolver : overrideResolver();
    if (resolver)
        d_->manager.setProxyFactory(new ResolverProxyFactory(std::move(resolver)));
    // Address look-ups and connections are cached per host; the client never
    // keeps cookies between panel calls.
    d_->manager.setCookieJar(nullptr);
}

const HttpClientOptions &HttpClient::options() const {
    return d_->options;
}
Clock &HttpClient::clock() const {
    return d_->clock();
}
void HttpClient::addRequestInterceptor(RequestInterceptor interceptor) {
    d_->requestInterceptors.push_back(std::move(interceptor));
}
void HttpClient::addErrorInterceptor(ErrorInterceptor interceptor) {
    d_->errorInterceptors.push_back(std::move(interceptor));
}
QNetworkAccessManager *HttpClient::manager() const {
    return &d_->manager;
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request) const {
    std::shared_ptr<Impl> d = d_;
    const std::vector<RequestInterceptor> requestInterceptors = d->requestInterceptors;
    for (const RequestInterceptor &interceptor : requestInterceptors) {
        std::optional<HttpError> stop = co_await interceptor(request);
        if (stop)
            co_return HttpResult::fail(std::move(*stop));
    }
    HttpResult result = co_await sendOnce(d, request);
    if (result.isOk())
        co_return result;
    HttpError error = std::move(result.error());
    const std::vector<ErrorInterceptor> errorInterceptors = d->errorInterceptors;
    for (const ErrorInterceptor &interceptor : errorInterceptors) {
        ErrorStep step = co_await interceptor(error, request);
        if (step.resolved)
            co_return HttpResult::ok(std::move(*step.resolved));
        error = std::move(step.error);
    }
    co_return HttpResult::fail(std::move(error));
}

QCoro::Task<HttpResult> HttpClient::get(QString url, HttpHeaders headers) const {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    HttpResult result = co_await send(std::move(request));
    co_return result;
}

TlsTrust &TlsTrust::instance() {
    static TlsTrust trust;
    return trust;
}

TlsTrust::TlsTrust() {
    const QString file = qEnvironmentVariable("KERRAVO_PANEL_CA");
    if (!file.isEmpty() && !setExtraCaFile(file))
        debugLine(QStringLiteral("[TLS] ⚠️ KERRAVO_PANEL_CA 中没有可用的证书: ") + file,
                  LogLevel::warning);
}

bool TlsTrust::setExtraCaFile(const QString &path) {
    QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        clear();
        return false;
    }
    file_ = path;
    extraCaCertificates() = std::move(certificates);
    return true;
}

QList<QSslCertificate> TlsTrust::certificates() const {
    return extraCaCertificates();
}

void TlsTrust::clear() {
    file_.clear();
    extraCaCertificates().clear();
}

void AppHttpOverrides::install(ProxyResolver resolver) {
    overrideResolver() = std::move(resolver);
}
void AppHttpOverrides::uninstall() {
    overrideResolver() = {};
}
const ProxyResolver &AppHttpOverrides::resolver() {
    return overrideResolver();
}

QString findProxyDirect(const QUrl &) {
    return QStringLiteral("DIRECT");
}

HttpClient createPanelHttpClient(PanelClientLimits limits, Clock *clock) {
    HttpClientOptions options;
    options.connectTimeout = limits.connectTimeout;
    options.sendTimeout = limits.sendTimeout;
    options.receiveTimeout = limits.receiveTimeout;
    options.maxBodyBytes = limits.maxAnswerBytes;
    options.proxyResolver = findProxyDirect;
    options.clock = clock;
    return HttpClient(std::move(options));
}

HttpClient createShortTimeoutHttpClient(Clock::Duration connectTimeout, Clock::Duration receiveTimeout,
                                        Clock *clock) {
    return createPanelHttpClient({connectTimeout, Clock::Duration(5000), receiveTimeout}, clock);
}

} // namespace kerravo
