#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace kerravo::corepeer {

struct FetchResult {
    QByteArray body;
    QByteArray subscriptionUserinfo; // the "subscription-userinfo" header, if any
    QString error;                   // empty when the whole body arrived
};

// Downloads one http(s) document, directly, under a time and size limit. The
// body counts only when the answer is a 2xx and as long as its stated length.
class HttpFetcher {
public:
    HttpFetcher();
    QCoro::Task<FetchResult> fetch(QUrl url, int timeoutMs, qint64 maxBytes);

    // The User-Agent of every download of the core (providers, geo files):
    // the configuration's "global-ua", or the core's own name when empty.
    static void setUserAgent(const QString &agent);
    static QByteArray userAgent();

private:
    QNetworkAccessManager manager_;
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
