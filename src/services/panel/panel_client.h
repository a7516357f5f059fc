#pragma once

#include "services/panel/panel_dialect.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kerravo {

// Where a panel client gets its base address from, and whom it tells that the
// address failed on the connection. The application's is DynamicBaseUrlService.
struct PanelAddressSource {
    // The base address, or an error text (nothing could be selected).
    struct Answer {
        QString url;
        QString error;
    };
    std::function<QCoro::Task<Answer>()> getBaseUrl;
    std::function<void()> clearCurrentBaseUrl;

    // The process-wide address service.
    static PanelAddressSource dynamic();
    // A fixed address (tests, one-off calls).
    static PanelAddressSource fixed(QString url);
};

// The address a call of `path` goes to, for a log line: the base address
// (waited for within `limit`) followed by the path; the path alone when no
// base address comes.
QCoro::Task<QString> panelCallAddress(PanelAddressSource source, QString path, Clock *clock,
                                      Clock::Duration limit);

// The UI language as a request's Content-Language ("zh-CN", "en-US"); empty
// before any language was loaded.
QByteArray panelContentLanguage();

// A refused form's answer reads as its first field reason ("errors"), not
// the framework's summary.
void leadWithFieldError(HttpResponse &response);

// One panel call. `path` starts with "/api/v1/...".
struct PanelCall {
    QByteArray method = "GET";
    QString path;
    QList<std::pair<QString, QString>> query;
    // Sent in the dialect's encoding (form text or JSON); an empty map sends no body.
    ordered_json body = ordered_json::object();
    // Added after "Accept" and "Content-Type"; a name already present is replaced.
    HttpHeaders extraHeaders;
    // Send the stored "Authorization" value (PanelClient::Options::authorization).
    // Through AuthService such a call belongs to the session: a sign-out cuts
    // it. Requests any visitor may make set this to false.
    bool authorized = true;
    // With the dialect options every status below 500 is an answer; without
    // them the client's standard check (200 to 299) applies.
    bool dialectOptions = true;
    // The body goes out as JSON whatever the dialect (calls every panel reads so).
    bool jsonBody = false;
    // Ends the request when cancelled (a caller's overall limit).
    std::optional<CancelToken> cancelToken;
};

// The client a panel service sends through: one HTTP client from
// createPanelHttpClient, the dialect's options and bodies, the current base
// address, and "Authorization" when the service has a token. A service is then
// a few lines:
//
//   json result = co_await client.fetch({.path = "/api/v1/user/notice/fetch"});
//
// `fetch` gives the panel result map; `send` the raw answer for services that
// read their own shapes.
class PanelClient {
public:
    struct Options {
        PanelClientLimits limits;
        PanelAddressSource address;
        // The stored token, sent verbatim as "Authorization" (an empty one
        // too); none: no header.
        std::function<std::optional<QString>()> authorization;
        // Connection errors and connect or receive time-outs make the address
        // source forget its current address.
        bool forgetAddressOnConnectionError = true;
        PanelConfigService *panelConfig = nullptr; // nullptr: the process-wide one
        Clock *clock = nullptr;
    };

    explicit PanelClient(Options options);

    HttpClient &http() { return http_; }
    PanelRequestBuilder &builder() { return *builder_; }
    PanelType panelType() { return builder_->getPanelType(); }

    // The answer (any status below 500 with the dialect options) or the error.
    QCoro::Task<HttpResult> send(PanelCall call);
    // parseApiResponse of the answer; panelFailure of an error.
    QCoro::Task<json> fetch(PanelCall call);

    // Where every panel client reports its connection failures (the panel's
    // address as context, the error's text): the application's network
    // recovery. Empty: nobody is told.
    using NetworkErrorReporter = std::function<void(const QString &context, const QString &error)>;
    static void setNetworkErrorReporter(NetworkErrorReporter reporter);
    // Whether an error is one the network recovery answers: an end-of-file
    // style break, a failed hand-shake, or no connection at all.
    static bool isRecoverableNetworkError(const HttpError &error);

private:
    std::shared_ptr<Options> options_;
    std::shared_ptr<PanelRequestBuilder> builder_;
    HttpClient http_;
};

} // namespace kerravo
