#include "core/helper_client.h"

#include "core/completion.h"
#include "core/helper_protocol.h"
#include "models/json.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

namespace kerravo {

HelperClient::HelperClient(quint16 port, Clock *clock, QString tokenFile)
    : port_(port), clock_(clock),
      tokenFile_(tokenFile.isEmpty() ? helperprotocol::defaultTokenFile() : std::move(tokenFile)) {
    // The helper is on loopback: never through a configured proxy.
    manager_.setProxy(QNetworkProxy::NoProxy);
}

QByteArray HelperClient::token() const {
    QFile file(tokenFile_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4 * helperprotocol::tokenBytes).trimmed();
}

QCoro::Task<std::optional<HelperClient::Answer>> HelperClient::call(QByteArray verb, QString path,
                                                                    QByteArray body, bool withToken) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    url.setPath(path);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken)
        request.setRawHeader(helperprotocol::tokenHeader, "Bearer " + token());
    QPointer<QNetworkReply> reply = manager_.sendCustomRequest(request, verb, body);
    const bool finished = co_await waitForSignal(reply.data(), &QNetworkReply::finished, clock(), callLimit);
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    // No status: the helper was not reached at all.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt;
    co_return Answer{status.toInt(), reply->readAll()};
}

QCoro::Task<bool> HelperClient::ping() {
    const auto answer = co_await call("GET", QStringLiteral("/ping"), QByteArray(), false);
    // An empty reply is no identification.
    co_return answer && answer->status == 200 && answer->body == QByteArray(helperprotocol::identity);
}

QCoro::Task<bool> HelperClient::startCore(QString path, QString portArg, QString secret) {
    ordered_json body;
    body["path"] = path;
    body["arg"] = portArg;
    body["secret"] = secret;
    const auto answer =
        co_await call("POST", QStringLiteral("/start"), QByteArray::fromStdString(body.dump()));
    co_return answer && answer->status == 200 && answer->body.isEmpty();
}

QCoro::Task<bool> HelperClient::stopCore() {
    const auto answer = co_await call("POST", QStringLiteral("/stop"), QByteArray());
    co_return answer && answer->status == 200 && answer->body.isEmpty();
}

} // namespace kerravo
