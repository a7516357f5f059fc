#pragma once

#include "services/panel/http_client.h"

#include <QDateTime>
#include <QString>

namespace kerravo {

// What the image cache reads of one fetched file.
struct CachedFileResponse {
    QDateTime receivedAt;
    HttpResponse response;

    int statusCode() const { return response.status; }
    const QByteArray &content() const { return response.body; }
    // "content-length" as a number; -1 without the header.
    qint64 contentLength() const;
    // The receipt time plus the larger of 7 days and the "cache-control" age.
    QDateTime validTill() const;
    QString eTag() const;
    // The usual extension of the "content-type" ("image/png" → ".png"); "." and
    // the subtype for a type not in the table; empty without the header.
    QString fileExtension() const;

    // The age "cache-control" gives, in seconds ("no-cache" → 0, "max-age=N"
    // with N > 0 → N, later items winning); 7 days without the header.
    static qint64 cacheAgeSeconds(const std::optional<QByteArray> &cacheControl);
};

// The file fetch of the image cache ("ImageCaches"): a GET through the general
// client with the given headers, stamped with the time its head arrived.
class ImageCacheFileService {
public:
    static inline const QString cacheKey = QStringLiteral("ImageCaches");
    explicit ImageCacheFileService(HttpClient client, Clock *clock = nullptr)
        : client_(std::move(client)), clock_(clock) {}
    QCoro::Task<HttpResult> get(QString url, HttpHeaders headers, CachedFileResponse *out);

private:
    HttpClient client_;
    Clock *clock_;
};

} // namespace kerravo
