/*
 * Each request opens with a fresh "/ping" exchange in prove(), and only its result, a Proven with
 * the token, nonce and challenge, lets authorizedPost() sign a follow-up. All traffic passes
 * through call(), which turns a time-out, a lost reply or a missing HTTP status into an empty
 * optional, so the public methods can answer with plain true or false. Nothing proven is kept
 * between calls: the token file is read again and a new nonce fetched each time, so a start or
 * stop takes two round trips, each with its own time limit.
 */
#include "core/helper_client.h"

#include "core/completion.h"
#include "core/helper_protocol.h"
#include "models/json.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

namespace kerravo {

namespace {
// `bytes` must be a multiple of 4, because fillRange() counts 32-bit words: 32 bytes are 8 words
// and give 64 hex digits, while the last 2 of 34 bytes would stay uninitialized.
QByteArray randomHex(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), bytes / 4);
    return random.toHex();
}
} // namespace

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
    // The read is capped at 128 characters, twice the 64 hex digits of a 32-byte token, and
    // trimming drops a trailing newline that would otherwise change every keyed hash.
    return file.read(4 * helperprotocol::tokenBytes).trimmed();
}

QByteArray HelperClient::Answer::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QCoro::Task<std::optional<HelperClient::Answer>>
HelperClient::call(QByteArray verb, QString path, QByteArray body,
                   QList<QPair<QByteArray, QByteArray>> headers) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    url.setPath(path);
    QNetworkRequest request(url);
    // A redirect comes back as its own 3xx answer, so the signed headers are not sent on to
    // another address, and callers, which accept only 200, see a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // The reply may be destroyed while the coroutine is suspended, hence the QPointer and the null
    // test after the wait.
    QPointer<QNetworkReply> reply = manager_.sendCustomRequest(request, verb, body);
    const bool finished = co_await waitForSignal(reply.data(), &QNetworkReply::finished, clock(), callLimit);
    if (!reply)
        co_return std::nullopt;
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // aborted or read.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    // No status: the helper was not reached at all.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt;
    co_return Answer{status.toInt(), reply->readAll(), reply->rawHeaderPairs()};
}

QCoro::Task<std::optional<HelperClient::Proven>> HelperClient::prove() {
    const QByteArray token = this->token();
    // Without the token nothing can be proven, and nothing is worth asking.
    if (token.isEmpty())
        co_return std::nullopt;
    const QByteArray challenge = randomHex(helperprotocol::nonceBytes);
    QList<QPair<QByteArray, QByteArray>> headers{{helperprotocol::challengeHeader, challenge}};
    const auto answer = co_await call("GET", QStringLiteral("/ping"), QByteArray(), std::move(headers));
    // An empty reply is no identification, and neither is the right word
    // without the proof.
    if (!answer || answer->status != 200 || answer->body != QByteArray(helperprotocol::identity))
        co_return std::nullopt;
    const QByteArray nonce = answer->header(helperprotocol::nonceHeader);
    // The nonce must be exactly 64 lower-case hex digits before it is hashed. A missing proof
    // header reads as empty, which sameBytes() never accepts.
    if (!helperprotocol::isNonceText(nonce) ||
        !helperprotocol::sameBytes(answer->header(helperprotocol::proofHeader),
                                   helperprotocol::pingProof(token, challenge, nonce)))
        co_return std::nullopt;
    co_return Proven{token, nonce, challenge,
                     answer->header(helperprotocol::rightsHeader) ==
                         QByteArray(helperprotocol::networkRight)};
}

QCoro::Task<std::optional<HelperClient::Answer>> HelperClient::authorizedPost(QString path, QByteArray body,
                                                                              Proven proven) {
    // The MAC covers the same path text that call() sends below, so the two must change together.
    const QByteArray mac = helperprotocol::requestMac(proven.token, "POST", path.toUtf8(), proven.nonce);
    QList<QPair<QByteArray, QByteArray>> headers{
        {helperprotocol::authorizationHeader, QByteArray(helperprotocol::authorizationScheme) + mac},
        {helperprotocol::nonceHeader, proven.nonce},
        {helperprotocol::challengeHeader, proven.challenge}};
    const auto answer = co_await call("POST", path, std::move(body), std::move(headers));
    co_return answer;
}

QCoro::Task<bool> HelperClient::ping() {
    const auto proven = co_await prove();
    co_return proven.has_value();
}

QCoro::Task<bool> HelperClient::passesNetworkRight() {
    const auto proven = co_await prove();
    co_return proven && proven->networkRight;
}

QCoro::Task<bool> HelperClient::quit() {
    const auto proven = co_await prove();
    if (!proven)
        co_return false;
    const auto answer = co_await authorizedPost(QStringLiteral("/quit"), QByteArray(), *proven);
    co_return answer && answer->status == 200;
}

QCoro::Task<bool> HelperClient::startCore(QString path, QString portArg, QString secret) {
    const auto proven = co_await prove();
    if (!proven)
        co_return false;
    const QByteArray sealed = helperprotocol::sealSecret(proven->token, proven->nonce, secret.toUtf8());
    // An empty result has two causes: an empty secret, which is allowed, or one longer than the
    // 32-byte pad. The limit counts UTF-8 bytes, so a secret of 33 bytes ends here instead of
    // starting the core with an empty one.
    if (sealed.isEmpty() && !secret.isEmpty())
        co_return false;
    ordered_json body;
    body["path"] = path;
    body["arg"] = portArg;
    // The XOR can yield any byte value, so the sealed secret is written as hex to fit in JSON
    // text.
    body["sealedSecret"] = QString::fromLatin1(sealed.toHex());
    const auto answer =
        co_await authorizedPost(QStringLiteral("/start"), QByteArray::fromStdString(body.dump()), *proven);
    // A 200 with text in its body counts as failure here and in stopCore(); quit() looks at the
    // status alone.
    co_return answer && answer->status == 200 && answer->body.isEmpty();
}

QCoro::Task<bool> HelperClient::stopCore() {
    const auto proven = co_await prove();
    if (!proven)
        co_return false;
    const auto answer = co_await authorizedPost(QStringLiteral("/stop"), QByteArray(), *proven);
    co_return answer && answer->status == 200 && answer->body.isEmpty();
}

} // namespace kerravo
