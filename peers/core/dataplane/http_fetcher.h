#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

namespace kerravo::corepeer {

struct FetchResult {
    QByteArray body;
    QByteArray subscriptionUserinfo; // the "subscription-userinfo" header, if any
    QString error;                   // empty when the whole body arrived
};

// Downloads one http(s) document, directly, under a time and size limit. The
// body counts only when the answer is a 2xx and as long as its stated length.
// The size limit holds while the bytes arrive (a length said beyond it is
// refused before the body), and a few downloads run at a time; the rest wait
// their turn, so a document naming many large ones costs no more memory than
// those few.
class HttpFetcher {
public:
    HttpFetcher();
    ~HttpFetcher();
    QCoro::Task<FetchResult> fetch(QUrl url, int timeoutMs, qint64 maxBytes);

    static constexpr int maxAtOnce = 4;
    // What the network thread reads ahead of the fetcher, at most.
    static constexpr qint64 readAhead = 256 * 1024;

    // The User-Agent of every download of the core (providers, geo files):
    // the configuration's "global-ua", or the core's own name when empty.
    static void setUserAgent(const QString &agent);
    static QByteArray userAgent();

    struct Turns;

private:
    // Each download has a network manager of its own, made under this owner
    // and gone with the download: that closes its connection for certain,
    // where an aborted reply may leave the manager reading on the rest of an
    // endless body to keep the connection. The managers still alive go with
    // the fetcher, and their downloads end as cancelled.
    QObject owner_;
    std::shared_ptr<Turns> turns_;
};

// Writes `data` to `path` (missing folders are made) through a temporary file
// that replaces the old one only once complete. Gives the error text, or "".
QString writeWhole(const QString &path, const QByteArray &data);

// `path` (relative to `home` or absolute) resolved to a canonical path, links
// and ".." followed; empty when it would lead outside `home` or is `home`
// itself. Every file the core reads, writes or deletes for the client passes
// this one check.
QString pathInside(const QString &home, const QString &path);

} // namespace kerravo::corepeer
