/*
 * Reads caching facts out of a fetched file's headers (length, expiry, tag, file extension) and
 * fetches such files. The get method fills a CachedFileResponse with the answer and the receipt
 * time, and the other methods work from those two.
 */
#include "services/panel/cached_file_response.h"

#include <QHash>

namespace kerravo {

namespace {
constexpr qint64 kWeekSeconds = 7 * 24 * 3600;
}

// A header that is not a number gives -1 too, the same as a missing one.
qint64 CachedFileResponse::contentLength() const {
    const std::optional<QByteArray> value = response.header("content-length");
    if (!value)
        return -1;
    bool ok = false;
    const qint64 n = value->trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

qint64 CachedFileResponse::cacheAgeSeconds(const std::optional<QByteArray> &cacheControl) {
    if (!cacheControl)
        return kWeekSeconds;
    // Starts at 7 days, so directives other than the two handled here, and a max-age of 0 or of no
    // number, change nothing. "max-age=60, no-cache" gives 0, and the reverse order gives 60.
    qint64 age = kWeekSeconds;
    for (const QByteArray &part : cacheControl->split(',')) {
        const QByteArray item = part.trimmed().toLower();
        if (item == "no-cache") {
            age = 0;
        } else if (item.startsWith("max-age=")) {
            bool ok = false;
            const qint64 n = item.mid(8).toLongLong(&ok);
            if (ok && n > 0)
                age = n;
        }
    }
    return age;
}

QDateTime CachedFileResponse::validTill() const {
    // The week is a lower bound: "no-cache" (0) and "max-age=86400" both give 7 days, while
    // "max-age=2592000" gives 30.
    return receivedAt.addSecs(std::max(kWeekSeconds, cacheAgeSeconds(response.header("cache-control"))));
}

QString CachedFileResponse::eTag() const {
    return QString::fromUtf8(response.header("etag").value_or(QByteArray()));
}

QString CachedFileResponse::fileExtension() const {
    const std::optional<QByteArray> header = response.header("content-type");
    if (!header)
        return {};
    // Parameters after ";" are cut and the case is lowered before the lookup, so "Image/PNG; q=1"
    // finds ".png".
    const QString type = QString::fromLatin1(header->split(';').first().trimmed().toLower());
    static const QHash<QString, QString> table{
        {QStringLiteral("image/png"), QStringLiteral(".png")},
        {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")},
        {QStringLiteral("image/jpg"), QStringLiteral(".jpg")},
        {QStringLiteral("image/gif"), QStringLiteral(".gif")},
        {QStringLiteral("image/webp"), QStringLiteral(".webp")},
        {QStringLiteral("image/svg+xml"), QStringLiteral(".svg")},
        {QStringLiteral("image/bmp"), QStringLiteral(".bmp")},
        {QStringLiteral("image/x-icon"), QStringLiteral(".ico")},
        {QStringLiteral("image/vnd.microsoft.icon"), QStringLiteral(".ico")},
        {QStringLiteral("image/avif"), QStringLiteral(".avif")},
        {QStringLiteral("image/tiff"), QStringLiteral(".tiff")},
        {QStringLiteral("application/json"), QStringLiteral(".json")},
        {QStringLiteral("text/plain"), QStringLiteral(".txt")},
        {QStringLiteral("text/html"), QStringLiteral(".html")},
    };
    if (const auto it = table.find(type); it != table.end())
        return *it;
    // "application/zip" gives ".zip"; a value without a slash is used whole after the dot.
    const qsizetype slash = type.indexOf(QLatin1Char('/'));
    return QStringLiteral(".") + (slash >= 0 ? type.mid(slash + 1) : type);
}

QCoro::Task<HttpResult> ImageCacheFileService::get(QString url, HttpHeaders headers,
                                                   CachedFileResponse *out) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    // The client is copied and the clock looked up before the wait, so nothing after it reads this
    // object's members. The clock itself and `out` must still live until the task ends.
    const HttpClient client = client_;
    Clock &clock = clock_ ? *clock_ : Clock::instance();
    HttpResult result = co_await client.send(request);
    // On a failed fetch `out` is left as it was, so the caller has to look at the result first.
    if (result.isOk() && out) {
        out->receivedAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs());
        out->response = result.response();
    }
    co_return result;
}

} // namespace kerravo
