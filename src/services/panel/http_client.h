#pragma once

#include "services/panel/http_types.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace kerravo {

// Answers, for an address, "DIRECT" or "PROXY host:port" (the resolver syntax
// of the platform client).
using ProxyResolver = std::function<QString(const QUrl &url)>;

// A request interceptor may change the request, or stop it with an error.
using RequestInterceptor = std::function<QCoro::Task<std::optional<HttpError>>(HttpRequest &request)>;

// What an error interceptor decides: pass an error on (possibly another one),
// or resolve the request with an answer.
struct ErrorStep {
    std::optional<HttpResponse> resolved;
    HttpError error;
    static ErrorStep pass(HttpError e) { return {std::nullopt, std::move(e)}; }
    static ErrorStep resolve(HttpResponse r) { return {std::move(r), HttpError{}}; }
};
using ErrorInterceptor = std::function<QCoro::Task<ErrorStep>(HttpError error, HttpRequest request)>;

// How a client checks server certificates. Verification is always on; the
// only choice is an extra CA trusted beside the system's.
struct HttpClientOptions {
    // Zero: no limit.
    Clock::Duration connectTimeout{0};
    Clock::Duration sendTimeout{0};
    Clock::Duration receiveTimeout{0};
    // Empty: the application-wide resolver when one is installed (see
    // AppHttpOverrides), else the platform's own proxy settings.
    ProxyResolver proxyResolver;
    // Set as the header "User-Agent" unless a request names its own.
    QByteArray userAgent;
    StatusValidator validateStatus = acceptSuccessStatus;
    // Bodies that decode to more than this are refused (a bad answer) as soon
    // as they pass it, so a hostile server cannot fill memory, compressed or not.
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    // nullptr: the process-wide clock.
    Clock *clock = nullptr;
};

// An HTTP client on QNetworkAccessManager: time limits on the runtime clock,
// a per-request proxy resolver, request and error interceptors and a status
// validator. Copies share one client; a request in flight keeps it alive.
// A client belongs to the thread that made it.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    const HttpClientOptions &options() const;
    Clock &clock() const;
    void addRequestInterceptor(RequestInterceptor interceptor);
    void addErrorInterceptor(ErrorInterceptor interceptor);

    // Runs the request interceptors, sends, and on an error runs the error
    // interceptors in order. Never throws.
    QCoro::Task<HttpResult> send(HttpRequest request) const;

    QCoro::Task<HttpResult> get(QString url, HttpHeaders headers = {}) const;

    QNetworkAccessManager *manager() const;

    struct Impl;

private:
    friend class RetryInterceptor;
    explicit HttpClient(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}
    std::shared_ptr<Impl> d_;
};

// The CA certificates the process trusts beside the system's: only those of
// the file named explicitly (the environment variable KERRAVO_PANEL_CA, or a
// caller such as a command-line option). Nothing else relaxes TLS.
class TlsTrust {
public:
    static TlsTrust &instance();
    // Loads the certificates of a PEM file; false (and nothing trusted) when it
    // holds none.
    bool setExtraCaFile(const QString &path);
    void clear();
    const QString &extraCaFile() const { return file_; }
    // Those certificates, for clients of other layers (the subscription download).
    QList<QSslCertificate> certificates() const;

private:
    TlsTrust();
    QString file_;
};

// The application-wide HTTP override: once installed, every client created
// afterwards without a resolver of its own resolves through it.
class AppHttpOverrides {
public:
    static void install(ProxyResolver resolver);
    static void uninstall(); // tests only
    static const ProxyResolver &resolver();
};

// The resolver that answers "DIRECT" for every address.
QString findProxyDirect(const QUrl &url);

// The panel client factory: limits (15 s each by default), a direct
// connection, nothing else preset.
struct PanelClientLimits {
    Clock::Duration connectTimeout{15000};
    Clock::Duration sendTimeout{15000};
    Clock::Duration receiveTimeout{15000};
    // A panel's JSON answers: a page of a list is far below this.
    qint64 maxAnswerBytes = 2 * 1024 * 1024;
};
HttpClient createPanelHttpClient(PanelClientLimits limits = {}, Clock *clock = nullptr);
// 5 s connect and receive by default; the send limit is always 5 s.
HttpClient createShortTimeoutHttpClient(Clock::Duration connectTimeout = Clock::Duration(5000),
                                        Clock::Duration receiveTimeout = Clock::Duration(5000),
                                        Clock *clock = nullptr);

} // namespace kerravo
