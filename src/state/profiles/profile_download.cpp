/*
 * Fetches a subscription over HTTP and stores it as the profile's content, retrying and changing
 * hosts on failure. SubscriptionDownloader works in three layers: once makes a single request,
 * withRetries repeats it after brief failures, and download may run a second round after a pause.
 * ProfileUpdater chooses the URL, falls back to the original one and then to the panel's other
 * addresses, reads the name and usage headers and gives the body to the store last. The coroutines
 * take a lifetime token on entry and use it to give up with a ProfileError once their owner is
 * being destroyed.
 */
#include "state/profiles/profile_download.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "runtime/redact.h"
#include "state/profiles/limited_wait.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_store.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>

#include <algorithm>

namespace kerravo {

namespace {

// Called after a wait, since the owner may have been destroyed meanwhile; the throw unwinds the
// coroutine before it goes on using members.
void ensureAlive(const LifetimeToken &alive) {
    if (!alive)
        throw ProfileError(QStringLiteral("the download was cancelled"));
}

bool isWebUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

int effectivePort(const QUrl &url) {
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

// `url` sent to `base`'s scheme, host and port. User information never goes
// to another host.
QUrl onBase(const QUrl &url, const QUrl &base) {
    QUrl out = url;
    if (url.host().compare(base.host(), Qt::CaseInsensitive) != 0)
        out.setUserInfo(QString());
    out.setScheme(base.scheme());
    out.setHost(base.host());
    out.setPort(base.port());
    return out;
}

// Reads one parameter value of a header: a token, or a quoted string with
// backslash escapes. Moves `i` past it.
QString readParameterValue(const QString &text, qsizetype &i) {
    // On return `i` stands on the next ";" or at the end of the text; dispositionFileName counts
    // on this when it steps over the separator.
    QString value;
    if (i < text.size() && text[i] == u'"') {
        ++i;
        while (true) {
            if (i >= text.size())
                throw ProfileError(QStringLiteral("content-disposition: unterminated quoted string"));
            const QChar c = text[i++];
            if (c == u'"')
                break;
            if (c == u'\\') {
                if (i >= text.size())
                    throw ProfileError(QStringLiteral("content-disposition: unterminated quoted string"));
                // The character after a backslash is taken literally, so an escaped quote does not
                // end the value.
                value += text[i++];
            } else {
                value += c;
            }
        }
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        // Anything else here would leave `i` off a separator, and the caller would skip a
        // character of it as if it were the ";".
        if (i < text.size() && text[i] != u';')
            throw ProfileError(QStringLiteral("content-disposition: unexpected text after a quoted value"));
        return value;
    }
    const qsizetype end = text.indexOf(u';', i);
    value = text.mid(i, end < 0 ? -1 : end - i);
    i = end < 0 ? text.size() : end;
    while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
        value.chop(1);
    return value;
}

// Escapes are gathered as bytes and decoded together at the end, because one character may span
// several of them: "%C3%A9" is a single "é".
QString percentDecodeUtf8(const QString &text) {
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes += raw[i];
            continue;
        }
        bool ok = false;
        const int value = i + 2 < raw.size() ? raw.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok)
            throw ProfileError(QStringLiteral("content-disposition: broken percent-escape"));
        bytes += char(value);
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        throw ProfileError(QStringLiteral("content-disposition: the file name is not UTF-8"));
    return decoded;
}

} // namespace

std::optional<QString> singleHeader(const HttpAnswer &answer, const QByteArray &name) {
    std::optional<QString> found;
    for (const auto &[key, value] : answer.headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            throw ProfileError(
                QStringLiteral("the header %1 occurs more than once").arg(QLatin1String(name)));
        found = QString::fromUtf8(value);
    }
    // The HTTP client joins a repeated header into one value with ", ". The
    // figures never hold a comma, and a second disposition starts with its type.
    static const QRegularExpression secondDisposition(
        QStringLiteral(",\\s*(attachment|inline|form-data)\\s*(;|$)"),
        QRegularExpression::CaseInsensitiveOption);
    // "total=1, total=2" is refused as a joined usage header. A file name with a comma, as in
    // "attachment; filename=a, b.yaml", passes, because no disposition type follows the comma.
    const bool joined =
        found &&
        ((name.compare("subscription-userinfo", Qt::CaseInsensitive) == 0 && found->contains(u',')) ||
         (name.compare("content-disposition", Qt::CaseInsensitive) == 0 &&
          found->contains(secondDisposition)));
    if (joined)
        throw ProfileError(QStringLiteral("the header %1 occurs more than once").arg(QLatin1String(name)));
    return found;
}

// Cuts the header into parameters after its first ";" and prefers the encoded filename* over
// filename. Gives nothing when the header is absent or has neither; a malformed quoted value or
// percent-escape throws.
std::optional<QString> dispositionFileName(const std::optional<QString> &value) {
    if (!value)
        return std::nullopt;
    const QString &text = *value;
    QMap<QString, std::optional<QString>> parameters;
    qsizetype i = text.indexOf(u';');
    if (i < 0)
        return std::nullopt;
    // Each round starts with `i` on a ";", so the step over it always moves forward and the loop
    // ends even on empty parameters such as ";;".
    while (i < text.size()) {
        ++i; // the ';'
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        qsizetype nameEnd = i;
        while (nameEnd < text.size() && text[nameEnd] != u'=' && text[nameEnd] != u';')
            ++nameEnd;
        const QString name = text.mid(i, nameEnd - i).trimmed().toLower();
        i = nameEnd;
        if (i < text.size() && text[i] == u'=') {
            ++i;
            while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
                ++i;
            const QString parameter = readParameterValue(text, i);
            // The first of several parameters with the same name wins.
            if (!name.isEmpty() && !parameters.contains(name))
                parameters.insert(name, parameter);
        } else if (!name.isEmpty() && !parameters.contains(name)) {
            parameters.insert(name, std::nullopt);
        }
    }
    // value() gives nothing both for a missing filename* and for one written without "=", so
    // either case goes on to the plain filename.
    if (const auto star = parameters.value(QStringLiteral("filename*")); star) {
        // "UTF-8''a%20b.yaml" splits into the charset and "a%20b.yaml", which decodes to "a
        // b.yaml". Without the two adjacent quotes the plain filename is used.
        const QStringList parts = star->split(QStringLiteral("''"));
        if (parts.size() >= 2)
            return percentDecodeUtf8(parts[1]);
    }
    if (parameters.contains(QStringLiteral("filename")))
        return parameters.value(QStringLiteral("filename"));
    return std::nullopt;
}

// The result of one request: answer is set only on success, otherwise error holds the text to
// report and the flags steer the retry layers.
struct SubscriptionDownloader::Attempt {
    std::optional<HttpAnswer> answer;
    QString error;
    int status = 0;
    // Asks download for a second round of tries; withRetries does not look at it.
    bool retryWhole = false;
    // No answer came (refused, reset, timed out): retried like a busy status.
    bool connectionFailed = false;
    // The panel served no document for this user (see PlanUnavailableError).
    bool unavailable = false;
};

QString SubscriptionDownloader::defaultUserAgent(const QString &version) {
    return QStringLiteral("Kerravo/%1 clash-verge Platform/windows").arg(version);
}

SubscriptionDownloader::SubscriptionDownloader(Options options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
    // Subscriptions are fetched directly, never through a proxy (the proxy
    // may be this application's own core).
    network_->setProxy(QNetworkProxy::NoProxy);
    // The version is read once, here, so the application version has to be set before a downloader
    // is constructed.
    if (options_.userAgent.isEmpty())
        options_.userAgent = defaultUserAgent(QCoreApplication::applicationVersion());
}

SubscriptionDownloader::~SubscriptionDownloader() {
    // The token ends before the replies are aborted, so a coroutine woken by its reply finishing
    // sees the end of its owner and throws instead of retrying.
    lifetime_.end();
    for (QNetworkReply *reply : network_->findChildren<QNetworkReply *>())
        reply->abort();
}

Clock &SubscriptionDownloader::clock() const {
    return options_.clock ? *options_.clock : Clock::instance();
}

// Makes one request and sorts its outcome into an Attempt. Failures of the transfer are returned,
// not thrown; only the end of the downloader throws.
QCoro::Task<SubscriptionDownloader::Attempt> SubscriptionDownloader::once(QUrl url) {
    const LifetimeToken alive = lifetime_.token();
    QNetworkRequest request(url);
    // Qt refuses a redirect from https to http under this policy; the redirected handler below
    // also stops targets that are not web addresses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(options_.maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, options_.userAgent);
    request.setTransferTimeout(0); // the limits below run on the injected clock
    if (!options_.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.addCaCertificates(options_.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    // Shared by the signal handlers, the timer callback and the coroutine, so it lives as long as
    // the last of them.
    struct State {
        QByteArray body;
        bool timedOut = false;
        bool tooLarge = false;
        Clock::TimerId timer = 0;
        Completion<bool> done;
    };
    auto state = std::make_shared<State>();
    Clock &c = clock();
    // The reply is a child of the network manager and can be deleted with it; the QPointer turns
    // null then, which is tested after the wait.
    QPointer<QNetworkReply> reply = network_->get(request);
    ++inFlight_;
    const qint64 maxBytes = options_.maxBytes;
    // Restarts the single timer, so one limit is pending at a time. An expiry is noted before the
    // abort, because the abort itself reports only a cancelled operation.
    auto arm = [state, &c, reply](Clock::Duration limit) {
        if (state->timer)
            c.cancel(state->timer);
        state->timer = c.singleShot(limit, [state, reply] {
            state->timer = 0;
            state->timedOut = true;
            if (reply)
                reply->abort();
        });
    };
    arm(options_.headersLimit);
    const Clock::Duration receiveLimit = options_.receiveLimit;
    // Once headers arrive the receive limit replaces the header limit. Each chunk starts it again,
    // so it bounds the silence between chunks and not the length of the whole download.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [arm, receiveLimit] { arm(receiveLimit); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, arm, receiveLimit, maxBytes] {
        state->body += reply->readAll();
        // A body of exactly maxBytes is accepted; the first byte beyond it stops the transfer.
        if (state->body.size() > maxBytes) {
            state->tooLarge = true;
            reply->abort();
            return;
        }
        arm(receiveLimit);
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (!isWebUrl(target))
            reply->abort();
    });
    // An abort also ends in this signal, so timeouts, oversized bodies and refused redirects all
    // wake the coroutine here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, &c] {
        if (state->timer)
            c.cancel(state->timer);
        state->timer = 0;
        state->done.finish(true);
    });
    co_await state->done.wait(c);
    --inFlight_;
    ensureAlive(alive);

    Attempt attempt;
    const QString where = redactUrl(url.toString());
    if (!reply) {
        attempt.error = where + QStringLiteral(": the request was cancelled");
        co_return attempt;
    }
    reply->deleteLater();
    if (!state->tooLarge)
        state->body += reply->readAll();
    attempt.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply->error();
    // The two own reasons for aborting are tested before the reply's error, which would show them
    // as a plain cancellation.
    if (state->timedOut) {
        // A server that went silent keeps no pooled connection for the next try.
        network_->clearConnectionCache();
        attempt.error = where + QStringLiteral(": the download timed out");
        attempt.retryWhole = true;
        attempt.connectionFailed = true;
    } else if (state->tooLarge) {
        // Neither retry flag is set: the same document would be too large again.
        attempt.error = where + QStringLiteral(": the answer is larger than %1 bytes").arg(maxBytes);
    } else if (attempt.status == 0 && error != QNetworkReply::NoError) {
        QString reason = reply->errorString();
        // Qt's error text can contain the address, plain or encoded, and after a redirect it is
        // another one than was asked for. All of these are replaced by their redacted form before
        // the text is reported.
        for (const QUrl &u : {url, reply->url()}) {
            reason.replace(u.toString(), redactUrl(u.toString()));
            reason.replace(QString::fromUtf8(u.toEncoded()), redactUrl(u.toString()));
        }
        attempt.error = where + QStringLiteral(": ") + redactSecrets(reason);
        // Codes below ContentAccessDenied are connection and proxy errors, worth another try. The
        // named exceptions lie in the same range but would fail the same way again or come from an
        // abort.
        attempt.retryWhole =
            error < QNetworkReply::ContentAccessDenied && error != QNetworkReply::SslHandshakeFailedError &&
            error != QNetworkReply::OperationCanceledError && error != QNetworkReply::TooManyRedirectsError &&
            error != QNetworkReply::InsecureRedirectError;
        attempt.connectionFailed = attempt.retryWhole;
    } else if ((attempt.status == 403 || (attempt.status >= 200 && attempt.status <= 299)) &&
               state->body.trimmed().isEmpty()) {
        // How the panels refuse a user whose plan serves nothing: an empty
        // 403 or an empty 200. An empty document is never a subscription.
        attempt.error = appMessages().planUnavailable();
        // With both retry flags left unset, the refusal passes straight through withRetries and
        // download throws it as PlanUnavailableError.
        attempt.unavailable = true;
    } else if (attempt.status < 200 || attempt.status > 299) {
        attempt.error = where + QStringLiteral(": HTTP %1").arg(attempt.status);
        // This set differs from the list in withRetries. A 503 is in both and gets up to six
        // requests, three in each round; a 501 gets one per round, two in all; a 408 gets three
        // and no second round.
        attempt.retryWhole = attempt.status == 429 || attempt.status >= 500;
    } else {
        HttpAnswer answer;
        answer.status = attempt.status;
        answer.headers = reply->rawHeaderPairs();
        answer.body = std::move(state->body);
        attempt.answer = std::move(answer);
    }
    co_return attempt;
}

// Makes up to three requests, with waits of 500 and then 1000 between them. The last Attempt is
// returned whether it succeeded or not.
QCoro::Task<SubscriptionDownloader::Attempt> SubscriptionDownloader::withRetries(QUrl url) {
    const LifetimeToken alive = lifetime_.token();
    static constexpr int retried[] = {408, 429, 500, 502, 503, 504};
    Clock::Duration wait{500};
    for (int retry = 0;; ++retry) {
        Attempt attempt = co_await once(url);
        const bool again =
            !attempt.answer && retry < 2 &&
            (attempt.connectionFailed || std::ranges::find(retried, attempt.status) != std::end(retried));
        if (!again)
            co_return attempt;
        co_await clock().sleep(wait);
        ensureAlive(alive);
        // Doubles up to a cap of 5000, which two retries do not reach.
        wait = std::min<Clock::Duration>(wait * 2, Clock::Duration{5000});
    }
}

// Turns the final Attempt into an answer or an exception, after a second round of tries when the
// first ended in a failure marked retryWhole.
QCoro::Task<HttpAnswer> SubscriptionDownloader::download(QUrl url) {
    const LifetimeToken alive = lifetime_.token();
    if (!isWebUrl(url))
        throw ProfileError(QStringLiteral("only http and https subscriptions can be downloaded"));
    Attempt attempt = co_await withRetries(url);
    if (!attempt.answer && attempt.retryWhole) {
        // Between 2000 and 2999; the random part keeps clients that failed together from all
        // returning at the same moment.
        const Clock::Duration pause{2000 + QRandomGenerator::global()->bounded(1000)};
        co_await clock().sleep(pause);
        ensureAlive(alive);
        attempt = co_await withRetries(url);
    }
    // Tested before the general case, since a refused plan has no answer either and would lose its
    // own error type.
    if (attempt.unavailable)
        throw PlanUnavailableError(attempt.error);
    if (!attempt.answer)
        throw ProfileError(attempt.error);
    co_return *std::move(attempt.answer);
}

ProfileUpdater::ProfileUpdater(Options options) : options_(std::move(options)) {}
ProfileUpdater::~ProfileUpdater() = default;

void ProfileUpdater::print(const QString &text) const {
    if (options_.console)
        options_.console(text);
    else
        debugLine(text);
}

Clock &ProfileUpdater::clock() const {
    return options_.clock ? *options_.clock : Clock::instance();
}

// Decides whether the panel's addresses may stand in for this URL: its host is a known panel host
// or that of the current base address, compared without regard to case.
bool ProfileUpdater::isPanelUrl(const QUrl &url) const {
    if (url.host().isEmpty())
        return false;
    if (options_.panel.isPanelHost(url.host()))
        return true;
    if (const auto base = options_.panel.current(); base && !base->isEmpty())
        return QUrl(*base).host().compare(url.host(), Qt::CaseInsensitive) == 0;
    return false;
}

// Takes the profile by value and returns it as the store gives it back. Nothing is handed to the
// store until the download and both headers have been accepted, so an earlier failure leaves the
// stored profile as it was.
QCoro::Task<Profile> ProfileUpdater::update(Profile profile) {
    const LifetimeToken alive = lifetime_.token();
    auto check = [&] { ensureAlive(alive); };
    const QString u = profile.url;
    const QUrl subscription(u);
    const bool panelUrl = isPanelUrl(subscription);

    // 1. The panel address, only for the panel's own subscriptions: another
    //    issuer's link (and its token) never goes to the panel's hosts.
    std::optional<QString> base;
    if (panelUrl) {
        base = options_.panel.current();
        // The search for an address runs only when none is current yet and the profile has a URL
        // to move.
        if ((!base || base->isEmpty()) && !u.isEmpty()) {
            base.reset();
            try {
                QCoro::Task<QString> finding = options_.panel.getBaseUrl();
                base = co_await waitAtMost(std::move(finding), clock(), options_.baseUrlLimit);
                // When this throws, the handler below catches it as a ProfileError too; the check
                // repeated there throws again, so a cancelled update does not go on with the
                // original URL.
                check();
                if (!base)
                    print(QStringLiteral("[Profile] ⚠️ 获取可用BaseUrl超时，使用原始URL"));
            } catch (const ProfileError &e) {
                check();
                print(QStringLiteral("[Profile] ⚠️ 获取可用BaseUrl失败: %1").arg(e.message()));
                base.reset();
            }
        }
        if (base && base->isEmpty())
            base.reset();
    }

    // 2. The download URL.
    QUrl target = subscription;
    // Replacing the host is optional: an unusable base or subscription URL is only logged and the
    // original URL is kept.
    if (base && !u.isEmpty()) {
        const QUrl b(*base);
        if (!b.isValid() || b.host().isEmpty() || !subscription.isValid()) {
            print(
                QStringLiteral("[Profile] URL替换失败，使用原始URL: %1").arg(QStringLiteral("invalid URL")));
        } else if (subscription.host().compare(b.host(), Qt::CaseInsensitive) != 0 ||
                   effectivePort(subscription) != effectivePort(b)) {
            target = onBase(subscription, b);
            print(QStringLiteral("[Profile] 🔄 替换订阅下载域名: %1 → %2").arg(subscription.host(), b.host()));
        }
    }

    // 3. The download, with its fall-backs.
    HttpAnswer answer;
    SubscriptionDownloader &downloader = *options_.downloader;
    // The failure is kept and handled after the try block, because co_await is not allowed inside
    // a catch handler.
    std::optional<QString> firstError;
    try {
        answer = co_await downloader.download(target);
    } catch (const PlanUnavailableError &) {
        // The panel answered for this user; the stored profile stays.
        check();
        throw;
    } catch (const ProfileError &e) {
        firstError = e.message();
    }
    // A cancelled download also arrives as a ProfileError; without this check it would be taken
    // for a failed host and start the fall-backs.
    check();
    if (firstError) {
        // No replacement took place, so the original URL is the one that failed. A foreign
        // subscription ends here with that error; the panel's own goes on to the other addresses.
        if (target == subscription) {
            if (!panelUrl)
                throw ProfileError(*firstError);
            print(QStringLiteral("[Profile] ⚠️ 下载失败: %1，尝试其他备用URL...")
                      .arg(*firstError));
            answer = co_await tryAlternativeUrls(profile, target);
            check();
        } else {
            print(QStringLiteral("[Profile] ⚠️ 替换URL下载失败: %1，回退到原始URL...")
                      .arg(*firstError));
            // The replaced host failed, so the original URL gets its turn before the list of
            // alternatives.
            std::optional<QString> secondError;
            try {
                answer = co_await downloader.download(subscription);
            } catch (const PlanUnavailableError &) {
                check();
                throw;
            } catch (const ProfileError &e) {
                secondError = e.message();
            }
            check();
            if (secondError) {
                print(QStringLiteral("[Profile] ⚠️ 原始URL也失败: %1，尝试其他备用URL...")
                          .arg(*secondError));
                answer = co_await tryAlternativeUrls(profile, target);
                check();
            }
        }
    }

    // 4.–6. Headers.
    const std::optional<QString> disposition = singleHeader(answer, "content-disposition");
    const std::optional<QString> userinfo = singleHeader(answer, "subscription-userinfo");
    // A label already present is kept. A new profile takes the file name from the header, or its
    // id when there is none.
    if (!profile.label) {
        const std::optional<QString> fileName = dispositionFileName(disposition);
        profile.label = fileName ? *fileName : profile.id;
    }
    profile.subscriptionInfo = SubscriptionInfo::fromHeader(userinfo);

    // 7. Storage.
    Profile stored = co_await options_.store->saveFile(std::move(profile), std::move(answer.body));
    check();
    co_return stored;
}

// Tries the panel's other addresses in list order, each with download's full retries, and returns
// the first answer. Throws when there is no address to try or when all have failed.
QCoro::Task<HttpAnswer> ProfileUpdater::tryAlternativeUrls(Profile profile, QUrl failed) {
    const LifetimeToken alive = lifetime_.token();
    const QUrl subscription(profile.url);
    QStringList list;
    if (isPanelUrl(subscription)) {
        const std::optional<QString> leftOut = failed.toString();
        list = co_await options_.panel.urlList(leftOut);
        ensureAlive(alive);
    }
    if (list.isEmpty()) {
        print(QStringLiteral("[Profile] ❌ 所有备用URL均失败"));
        throw ProfileError(QStringLiteral("No alternative URLs available"));
    }
    QString lastError;
    const int n = int(list.size());
    for (int i = 0; i < n; ++i) {
        const QString &address = list[i];
        const QUrl a(address);
        const QString host = a.host();
        print(QStringLiteral("[Profile] 🔄 尝试备用URL (%1/%2): %3").arg(i + 1).arg(n).arg(host));
        try {
            // Thrown inside the try so that a bad list entry counts as one failed address and the
            // loop moves on.
            if (!isWebUrl(a))
                throw ProfileError(
                    QStringLiteral("not an http or https address: %1").arg(redactUrl(address)));
            const QUrl candidate = onBase(subscription, a);
            HttpAnswer answer = co_await options_.downloader->download(candidate);
            ensureAlive(alive);
            print(QStringLiteral("[Profile] ✅ 备用URL下载成功: %1").arg(host));
            // Only an address that has just delivered the subscription becomes the panel's choice,
            // and only after the lifetime check above.
            options_.panel.forceSwitch(address);
            co_return answer;
        } catch (const ProfileError &e) {
            // Ends the loop when the updater is gone; otherwise the cancellation would be logged
            // as a failed address and the next one tried.
            ensureAlive(alive);
            lastError = e.message();
            print(QStringLiteral("[Profile] ❌ 备用URL (%1) 失败: %2").arg(i + 1).arg(lastError));
        }
    }
    print(QStringLiteral("[Profile] ❌ 所有备用URL均失败"));
    // The list is not empty here, so at least one round has failed and set the text; the error of
    // the last address is the one reported.
    throw ProfileError(lastError);
}

} // namespace kerravo
