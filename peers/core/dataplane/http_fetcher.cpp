#include "http_fetcher.h"

#include "core/completion.h"
#include "runtime/clock.h"
#include "socket_io.h"
#include "thread_handoff.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <mutex>

#include <deque>
#include <memory>

namespace kerravo::corepeer {

namespace {
std::mutex agentMutex;
QByteArray &agentText() {
    static QByteArray agent = QByteArrayLiteral("KerravoCore");
    return agent;
}

// Wakes a waiter on the next turn of the event loop, never inside the caller.
void wakeLater(std::shared_ptr<Completion<bool>> waiter, bool value) {
    QObject *loop = QAbstractEventDispatcher::instance();
    if (!loop)
        loop = QCoreApplication::instance();
    runOnThreadOf(
        loop, [waiter, value] { waiter->finish(value); }, Qt::QueuedConnection);
}
} // namespace

// The downloads running and those waiting for a turn. Shared with the
// downloads themselves, which may end after the fetcher went.
struct HttpFetcher::Turns {
    int running = 0;
    std::deque<std::shared_ptr<Completion<bool>>> waiting;

    // A download's turn ends: the next waiting one takes it over.
    void release() {
        if (waiting.empty()) {
            --running;
            return;
        }
        std::shared_ptr<Completion<bool>> next = std::move(waiting.front());
        waiting.pop_front();
        wakeLater(std::move(next), true);
    }
};

void HttpFetcher::setUserAgent(const QString &agent) {
    // A header holds one line: a text with a line break in it is no agent.
    const QString trimmed = agent.trimmed();
    const bool usable =
        !trimmed.isEmpty() && !trimmed.contains(QLatin1Char('\r')) && !trimmed.contains(QLatin1Char('\n'));
    const std::lock_guard lock(agentMutex);
    agentText() = usable ? trimmed.toUtf8() : QByteArrayLiteral("KerravoCore");
}

QByteArray HttpFetcher::userAgent() {
    const std::lock_guard lock(agentMutex);
    return agentText();
}

HttpFetcher::HttpFetcher() : turns_(std::make_shared<Turns>()) {}

HttpFetcher::~HttpFetcher() {
    // Downloads still waiting for a turn end as cancelled, as running ones do
    // when the manager takes their replies along.
    for (std::shared_ptr<Completion<bool>> &waiter : turns_->waiting)
        wakeLater(std::move(waiter), false);
    turns_->waiting.clear();
}

QCoro::Task<FetchResult> HttpFetcher::fetch(QUrl url, int timeoutMs, qint64 maxBytes) {
    FetchResult result;
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        result.error = QStringLiteral("not an http(s) address");
        co_return result;
    }
    Clock &clock = Clock::instance();
    const std::shared_ptr<Turns> turns = turns_;
    if (turns->running >= maxAtOnce) {
        auto waiter = std::make_shared<Completion<bool>>();
        turns->waiting.push_back(waiter);
        // Woken with the turn handed over, or with false when the fetcher went
        // (`this` is gone then).
        if (!(co_await waiter->wait(clock)).value_or(false)) {
            result.error = QStringLiteral("download cancelled");
            co_return result;
        }
    } else {
        ++turns->running;
    }
    const std::shared_ptr<void> turn(nullptr, [turns](void *) { turns->release(); });

    QPointer<QNetworkAccessManager> manager(new QNetworkAccessManager(&owner_));
    manager->setProxy(QNetworkProxy::NoProxy);
    // Goes on the next turn of the loop, after the reply (or at once with the
    // fetcher, which may be what ends this download).
    const auto dropManager = qScopeGuard([manager] {
        if (manager)
            manager->deleteLater();
    });
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    // The network thread reads no further ahead than this while the body
    // waits here, and the body is counted as it comes: past the limit the
    // download ends, before any more of it is held.
    reply->setReadBufferSize(readAhead);
    QPointer<QNetworkReply> guard(reply.get());
    bool tooLarge = false;
    QByteArray body;
    const auto refuse = [r = reply.get(), &tooLarge] {
        tooLarge = true;
        r->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [r = reply.get(), maxBytes, refuse] {
                         // A length said beyond the limit is refused before its body comes.
                         const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid() && length.toLongLong() > maxBytes)
                             refuse();
                     });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [r = reply.get(), maxBytes, refuse, &body, &tooLarge] {
                         if (tooLarge)
                             return;
                         body += r->read(maxBytes + 1 - body.size());
                         if (body.size() > maxBytes)
                             refuse();
                     });
    bool finished = reply->isFinished();
    // The reply also goes when the manager does (its owner shutting down):
    // the wait ends then too, instead of never.
    if (!finished)
        finished = co_await waitForSignal(reply.get(), &QNetworkReply::finished, clock,
                                          Clock::Duration(timeoutMs), &QObject::destroyed);
    if (!guard) {
        // The manager went with its owner and took the reply along: nothing is
        // left to delete.
        (void)reply.release();
        result.error = QStringLiteral("download cancelled");
        co_return result;
    }
    QObject::disconnect(reply.get(), &QNetworkReply::metaDataChanged, nullptr, nullptr);
    QObject::disconnect(reply.get(), &QNetworkReply::readyRead, nullptr, nullptr);
    if (!finished) {
        reply->abort();
        result.error = QStringLiteral("download timed out after %1 s").arg(timeoutMs / 1000);
        co_return result;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        result.error = QStringLiteral("download larger than %1 bytes").arg(maxBytes);
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
        co_return result;
    }
    if (status < 200 || status > 299) {
        result.error = QStringLiteral("HTTP status %1").arg(status);
        co_return result;
    }
    body += reply->read(maxBytes + 1 - body.size());
    if (body.size() > maxBytes) {
        result.error = QStringLiteral("download larger than %1 bytes").arg(maxBytes);
        co_return result;
    }
    result.body = std::move(body);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != result.body.size()) {
        result.error = QStringLiteral("download incomplete: %1 of %2 bytes")
                           .arg(result.body.size())
                           .arg(length.toLongLong());
        result.body.clear();
        co_return result;
    }
    result.subscriptionUserinfo = reply->rawHeader("subscription-userinfo");
    co_return result;
}

QString writeWhole(const QString &path, const QByteArray &data) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(data) != data.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

QString pathInside(const QString &home, const QString &path) {
    if (home.isEmpty() || path.isEmpty())
        return {};
    const QString root = QFileInfo(home).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString full = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    // The part that exists is resolved with its links; what does not exist
    // yet (a file about to be written, its new folders) is appended to it.
    QString existing = full;
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.isSymLink())
            return {}; // a link to nowhere: where it would lead is unknown
        rest.prepend(info.fileName());
        const QString parent = info.path();
        if (parent == existing)
            return {};
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    const QString resolved =
        rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest.join(QLatin1Char('/'));
    if (!resolved.startsWith(root + QLatin1Char('/')))
        return {};
    return resolved;
}

} // namespace kerravo::corepeer
