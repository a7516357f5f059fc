/*
 * Loads pictures from web addresses for QML and decodes them within size limits. `RemoteImages`
 * packs an address and its options into a provider URL; `RemoteImageProvider` unpacks the id into
 * a response, which hands the work to the one `RemoteImageLoader` on the application's thread. The
 * loader looks in the memory cache, then queues a job that tries the file cache and last a
 * download, which sends its request only after the host is checked. The queue and the count of
 * running downloads have no lock, so they belong to that thread.
 */
#include "ui/widgets/remote_images.h"

#include "runtime/background/image_cache.h"
#include "runtime/log.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/http_client.h"
#include "services/panel/request_clients.h"
#include "services/panel/retry_interceptor.h"
#include "ui/widgets/image_file_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFuture>
#include <QHostInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QQmlEngine>
#include <QQueue>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace kerravo {

bool isRemoteImageAddress(const QString &address) {
    // Strict parsing rejects a malformed address instead of repairing it. `providerSource` and
    // `fetchImage` both apply this test, so an id written by hand is checked as well.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool isLocalNetworkAddress(const QHostAddress &given) {
    QHostAddress address = given;
    bool v4 = false;
    const quint32 ipv4 = given.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ipv4); // an IPv4 address in IPv6 form counts as the IPv4 one
    // A null address counts as local, so one that could not be read is not let through as a public
    // one.
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isMulticast() ||
        address.isBroadcast() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    // Whole ranges the tests above leave out, private networks among them.
    static const QList<QPair<QHostAddress, int>> localNets = {
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fec0::/10")),
    };
    return std::any_of(localNets.cbegin(), localNets.cend(),
                       [&address](const QPair<QHostAddress, int> &net) { return address.isInSubnet(net); });
}

// Checks run from cheap to costly: byte count, declared type, detected format, then the
// dimensions, and only then are pixels decoded. Each refusal, like a failed read, gives a null
// image, which callers take as "no picture".
QImage decodeRemoteImage(const QByteArray &bytes, const QByteArray &contentType, QSize requested,
                         qint64 maxPixels, RemoteImageFill fill) {
    if (bytes.isEmpty() || bytes.size() > RemoteImageLimits::maxPictureBytes)
        return {};
    const QByteArray type = contentType.trimmed().toLower();
    if (!type.isEmpty() && !type.startsWith("image/") && !type.startsWith("application/octet-stream"))
        return {};
    // Vector formats could reach outside themselves: rasters only.
    if (type.startsWith("image/svg"))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asked of the reader and not taken from the declared type, because a reply with no type, or a
    // generic one, passes the tests above.
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty() || format == "svg" || format == "svgz")
        return {};
    // A reader that cannot tell the size before decoding gives an invalid one, and the picture is
    // refused: its pixel count could not be limited in advance.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > RemoteImageLimits::maxPixels)
        return {};
    QSize target = size;
    // What a covered box shows of the picture: its middle, no larger than
    // the box on either side (a side not asked for: the side limit).
    QRect clip;
    if (requested.width() > 0 || requested.height() > 0) {
        // For a 1000 × 500 picture asked at 200 × 200, sx is 0.2 and sy 0.4. Cover takes 0.4, so
        // the target is 400 × 200 and the clip is the middle 200 × 200, starting at x = 100. Fit
        // takes 0.2, giving 200 × 100 and no clip. With one side asked for, the other factor is 0
        // and the larger one wins in both modes.
        const double sx = requested.width() > 0 ? double(requested.width()) / size.width() : 0;
        const double sy = requested.height() > 0 ? double(requested.height()) / size.height() : 0;
        const bool both = sx > 0 && sy > 0;
        const double scale = fill == RemoteImageFill::fit && both ? std::min(sx, sy) : std::max(sx, sy);
        // Pictures are only ever shrunk. A 300 × 100 one covering 200 × 200 keeps its size and is
        // clipped to its middle 200 × 100.
        if (scale < 1.0)
            target = QSize(std::max(1, int(size.width() * scale + 0.5)),
                           std::max(1, int(size.height() * scale + 0.5)));
        const QSize box(requested.width() > 0 ? requested.width() : RemoteImageLimits::maxSide,
                        requested.height() > 0 ? requested.height() : RemoteImageLimits::maxSide);
        const QSize kept = target.boundedTo(box);
        if (kept != target)
            clip = QRect(QPoint((target.width() - kept.width()) / 2, (target.height() - kept.height()) / 2),
                         kept);
    } else if (size.width() > RemoteImageLimits::maxSide || size.height() > RemoteImageLimits::maxSide) {
        target = size.scaled(RemoteImageLimits::maxSide, RemoteImageLimits::maxSide, Qt::KeepAspectRatio);
    }
    if (maxPixels > 0 && qint64(target.width()) * target.height() > maxPixels) {
        // Both sides shrink by the same factor, hence the square root: 2000 × 1000 with a budget
        // of 500000 gives 0.5, so 1000 × 500. Cutting off the fraction keeps the product within
        // the budget, unless a side has to be raised to 1.
        const double scale = std::sqrt(double(maxPixels) / (double(target.width()) * target.height()));
        target = QSize(std::max(1, int(target.width() * scale)), std::max(1, int(target.height() * scale)));
        // The clip was measured in the earlier target and no longer matches, so the whole picture
        // is decoded.
        clip = {};
    }
    // The clip is measured in the scaled picture, so a clip sets the scaled size too, even one
    // equal to the original.
    if (target != size || clip.isValid())
        reader.setScaledSize(target);
    if (clip.isValid())
        reader.setScaledClipRect(clip);
    QImage image = reader.read();
    return image;
}

// Scales the picture until it covers the square, then draws it centred through a circular clip. A
// 200 × 100 picture with side 64 becomes 128 × 64 and is drawn from x = -32, losing 32 on each
// side.
QImage roundImage(const QImage &picture, int side) {
    if (picture.isNull() || side < 1)
        return {};
    const QImage cover = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    painter.drawImage(QPointF((side - cover.width()) / 2.0, (side - cover.height()) / 2.0), cover);
    // Ended here so that no painter is still active on the image when it is returned.
    painter.end();
    return round;
}

// What the loader keeps between calls: the waiting jobs, the count of downloads in flight, the
// HTTP client made at first need, and the file cache.
struct RemoteImageLoader::Impl {
    struct Job {
        QString address;
        qint64 maxBytes;
        QString key;
        // Weak: a job does not keep its receiver alive, and `done` is skipped once the receiver is
        // gone.
        QPointer<QObject> receiver;
        Decode decode;
        Done done;
    };
    QQueue<Job> queue;
    // Counts downloads only; a job answered from the file cache takes no slot.
    int running = 0;
    std::optional<HttpClient> client;
    // The platform's cache folder for this user.
    ImageFileCache files{QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                             QStringLiteral("/ImageCaches"),
                         Clock::instance()};
};

RemoteImageLoader::RemoteImageLoader() : d_(new Impl) {}

// Needs a living QCoreApplication. The first call may come from another thread, so the loader is
// moved to the application's thread before anyone gets it; only the thread that made it can do
// that move.
RemoteImageLoader &RemoteImageLoader::instance() {
    static RemoteImageLoader *loader = [] {
        auto *l = new RemoteImageLoader;
        l->moveToThread(QCoreApplication::instance()->thread());
        return l;
    }();
    return *loader;
}

namespace {

// The addresses of a host: a literal as it is, a name as the system resolves
// it, through the process's host cache, which the connection then reads.
QCoro::Task<QList<QHostAddress>> addressesOf(QString host) {
    // A literal needs no lookup, so the coroutine can finish here without suspending.
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QList<QHostAddress>{literal};
    // Turns the lookup's callback into a future that can be awaited. The callback shares ownership
    // of the promise, which thus lives until the answer arrives. A failed lookup ends as an empty
    // list.
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> future = promise->future();
    promise->start();
    QHostInfo::lookupHost(host, QCoreApplication::instance(), [promise](const QHostInfo &info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await future;
    co_return info.addresses();
}

// A picture address the panel gave reaches into this machine or its local
// networks only when the panel itself lives there: a hostile panel gets no
// blind request to a router or a local service. Same-origin redirects (the
// only ones followed) stay on the checked host.
QCoro::Task<bool> pictureHostAllowed(QString address) {
    const QString host = QUrl(address).host();
    const QList<QHostAddress> addresses = co_await addressesOf(host);
    // Each resolved address must lie outside the local ranges; a single local one sends the
    // decision on to the panel's own host. A host without addresses fails both tests and is
    // refused.
    if (!addresses.isEmpty() && std::none_of(addresses.cbegin(), addresses.cend(), isLocalNetworkAddress))
        co_return true;
    const DynamicBaseUrlService &panel = DynamicBaseUrlService::instance();
    const QString panelHost = QUrl(panel.currentBaseUrl().value_or(panel.fixedBaseUrl())).host();
    if (!addresses.isEmpty() && !panelHost.isEmpty()) {
        // Looked up only for a picture on a local address, so ordinary pictures cost no second
        // lookup. Here one local address of the panel is enough.
        const QList<QHostAddress> own = co_await addressesOf(panelHost);
        if (std::any_of(own.cbegin(), own.cend(), isLocalNetworkAddress))
            co_return true;
    }
    // not a catalogue text: a log line
    debugLine(QStringLiteral("[RemoteImage] 图片地址在本机或局域网内（面板不在），不加载: ") + host,
              LogLevel::warning);
    co_return false;
}

// Calls `finish` once on each path, with an empty body standing for a refusal, a failed request or
// a body over the job's cap. The parameters are values because the coroutine outlives the call
// that started it.
QCoro::Task<> download(HttpClient client, QString address, qint64 maxBytes,
                       std::function<void(QByteArray, QByteArray, QByteArray)> finish) {
    const bool allowed = co_await pictureHostAllowed(address);
    if (!allowed) {
        // Must be called on a refusal too: the callback gives back the download slot and starts
        // the next job.
        finish({}, {}, {});
        co_return;
    }
    HttpRequest request;
    request.url = address;
    request.receiveTimeout = Clock::Duration(15000);
    request.connectTimeout = Clock::Duration(15000);
    HttpResult result = co_await client.send(std::move(request));
    QByteArray body, type, cacheControl;
    if (result.isOk() && result.response().body.size() <= maxBytes) {
        body = result.response().body;
        type = result.response().header("Content-Type").value_or(QByteArray());
        cacheControl = result.response().header("Cache-Control").value_or(QByteArray());
    }
    finish(std::move(body), std::move(type), std::move(cacheControl));
}

// The image cache's key of a picture.
QString cacheKey(const QString &kind, QSize requested, const QString &address) {
    // Kind and size are part of the key, so each decoded form of one address has its own entry.
    // The address is filled in last, so a `%2` inside it is not taken for a placeholder.
    return QStringLiteral("%1 %2x%3 %4")
        .arg(kind)
        .arg(requested.width())
        .arg(requested.height())
        .arg(address);
}

} // namespace

// `done` may run before this returns, for a refused address or a picture found in either cache.
// Otherwise it runs when the download ends, provided `receiver` still exists.
void RemoteImageLoader::fetchImage(const QString &address, qint64 maxBytes, const QString &kind,
                                   QSize requested, QObject *receiver, Decode decode, Done done) {
    if (!isRemoteImageAddress(address)) {
        done({});
        return;
    }
    const QString key = cacheKey(kind, requested, address);
    ImageCache &cache = ImageCache::instance();
    if (const std::any *cached = cache.find(key)) {
        // An entry that holds another type is passed over and the picture is fetched.
        if (const QImage *picture = std::any_cast<QImage>(cached)) {
            cache.markLive(key);
            done(*picture);
            return;
        }
    }
    d_->queue.enqueue({address, maxBytes, key, receiver, std::move(decode), std::move(done)});
    startNext();
}

void RemoteImageLoader::keep(const QString &key, const QImage &picture) {
    ImageCache &cache = ImageCache::instance();
    // The entry is charged with the bytes of the decoded pixels, not those of the fetched file.
    cache.put(key, picture.sizeInBytes(), picture);
    cache.markLive(key);
}

// Takes jobs in order until the download slots are full or the queue is empty. It runs after each
// new job and after each finished download, which keeps the queue moving.
void RemoteImageLoader::startNext() {
    while (d_->running < RemoteImageLimits::maxConcurrentDownloads && !d_->queue.isEmpty()) {
        Impl::Job job = d_->queue.dequeue();
        // Nobody waits for the picture any more, so it costs neither a read nor a download.
        if (!job.receiver)
            continue;
        if (!d_->client) {
            HttpClientOptions options;
            // The largest picture any view takes; each job checks its own cap.
            options.maxBodyBytes = RemoteImageLimits::maxPictureBytes;
            // Picture hosts answer a browser; a failed fetch is tried once more.
            options.userAgent = Request::browserUserAgent();
            d_->client.emplace(options);
            RetryInterceptor::install(*d_->client, Request::generalRetry());
        }
        // A picture fetched before (this run or an earlier one) is read from disk.
        if (const std::optional<ImageFileCache::Entry> stored = d_->files.read(job.address);
            stored && stored->body.size() <= job.maxBytes) {
            // The file cache holds the bytes as fetched, so they are decoded for this job's size.
            // If that fails, the job goes on to a download.
            const QImage picture = job.decode(stored->body, stored->contentType);
            if (!picture.isNull()) {
                keep(job.key, picture);
                if (job.receiver)
                    job.done(picture);
                continue;
            }
        }
        // Raised before the call, because a refused literal host can finish the download inside
        // it, and the callback lowers the count.
        ++d_->running;
        download(*d_->client, job.address, job.maxBytes,
                 [this, job](QByteArray body, QByteArray type, QByteArray cacheControl) {
                     // The slot is freed first, so that `startNext` below can use it.
                     --d_->running;
                     const QImage picture = body.isEmpty() ? QImage() : job.decode(body, type);
                     // Only what decodes as a picture is kept.
                     if (!picture.isNull()) {
                         // Kept even when the receiver is gone, so a later request for the same
                         // picture finds it.
                         keep(job.key, picture);
                         // Stored by address alone and undecoded, so one file serves every size
                         // and form.
                         d_->files.write(job.address, {body, type}, cacheControl);
                     }
                     if (job.receiver)
                         job.done(picture);
                     startNext();
                 });
    }
}

namespace {

// The part of a provider id that asks for the round form.
const QString roundPrefix = QStringLiteral("round/");
// The part that gives the picture a budget of pixels ("budget/<pixels>/").
const QString budgetPrefix = QStringLiteral("budget/");
// The part that fits the picture within the size asked for, whole.
const QString fitPrefix = QStringLiteral("fit/");

// Answers one QML image request. The constructor passes the work to the loader's thread, and the
// decoded picture, or a null one on failure, comes back through `finish`.
class RemoteResponse : public QQuickImageResponse {
public:
    RemoteResponse(const QString &address, QSize requested, bool round, qint64 budget, RemoteImageFill fill) {
        QPointer<QObject> guard(this);
        auto *self = this;
        // Qt Quick may ask from an image-loading thread; the call is then queued to the loader's
        // thread. If this already is that thread, it runs at once, inside the constructor.
        QMetaObject::invokeMethod(
            &RemoteImageLoader::instance(), [self, guard, address, requested, round, budget, fill] {
                if (!guard)
                    return;
                // Round: a square of the larger side asked for (a default one without).
                const int side = std::max({requested.width(), requested.height(), round ? 64 : 0});
                RemoteImageLoader::instance().fetchImage(
                    address, RemoteImageLimits::maxPictureBytes,
                    round                          ? QStringLiteral("round picture")
                    : budget                       ? QStringLiteral("picture of %1 pixels").arg(budget)
                    : fill == RemoteImageFill::fit ? QStringLiteral("fitted picture")
                                                   : QStringLiteral("picture"),
                    requested, self,
                    [requested, round, side, budget, fill](const QByteArray &body, const QByteArray &type) {
                        // The side is never under 64 here: a request for 40 × 30 gives 64, one for
                        // 100 × 80 gives 100. The budget plays no part in the round form.
                        if (round)
                            return roundImage(decodeRemoteImage(body, type, QSize(side, side)), side);
                        return decodeRemoteImage(body, type, requested, budget, fill);
                    },
                    [self, guard](QImage picture) {
                        if (guard)
                            self->finish(std::move(picture));
                    });
            });
    }
    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    // A non-empty text tells Qt Quick that the request failed.
    QString errorString() const override { return image_.isNull() ? QStringLiteral("no image") : QString(); }

private:
    void finish(QImage image) {
        image_ = std::move(image);
        // Queued because a cached picture can arrive while the constructor still runs, before Qt
        // Quick has the response and can listen to it.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }
    QImage image_;
};

} // namespace

// Reads an id made of an optional `round/` or `fit/`, an optional `budget/<pixels>/` and the
// address in hex. The caller, Qt Quick, owns the returned response.
QQuickImageResponse *RemoteImageProvider::requestImageResponse(const QString &id,
                                                               const QSize &requestedSize) {
    const bool round = id.startsWith(roundPrefix);
    const bool fit = id.startsWith(fitPrefix);
    QString hex = round ? id.mid(roundPrefix.size()) : fit ? id.mid(fitPrefix.size()) : id;
    // 0 means no budget, which is why a budget that is present is raised to at least 1, even when
    // its number cannot be read.
    qint64 budget = 0;
    if (hex.startsWith(budgetPrefix)) {
        const qsizetype end = hex.indexOf(QLatin1Char('/'), budgetPrefix.size());
        budget = std::max<qint64>(1, hex.mid(budgetPrefix.size(), end - budgetPrefix.size()).toLongLong());
        // Without the closing slash the address stays empty, and the request ends without a
        // picture.
        hex = end < 0 ? QString() : hex.mid(end + 1);
    }
    const QString address = QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
    return new RemoteResponse(address, requestedSize, round, budget,
                              fit ? RemoteImageFill::fit : RemoteImageFill::cover);
}

void RemoteImages::install(QQmlEngine &engine) {
    // The engine takes ownership of the provider; the test makes a second install do nothing.
    if (!engine.imageProvider(RemoteImageProvider::providerId))
        engine.addImageProvider(RemoteImageProvider::providerId, new RemoteImageProvider);
}

// QML's factory for the singleton. It installs the provider first, so the sources the object gives
// out can be loaded by the same engine.
RemoteImages *RemoteImages::create(QQmlEngine *engine, QJSEngine *) {
    if (engine)
        install(*engine);
    return new RemoteImages;
}

QUrl RemoteImages::sourceFor(const QString &address) const {
    return imageSource(address);
}

// Hex keeps the address in one path segment that QUrl does not alter, whatever slashes, query or
// escapes it holds: `http` becomes `68747470`. An address that is not http(s) gives an empty URL.
QUrl RemoteImages::providerSource(const QString &address, const QString &prefix) {
    if (!isRemoteImageAddress(address))
        return {};
    return QUrl(QStringLiteral("image://") + RemoteImageProvider::providerId + QLatin1Char('/') + prefix +
                QString::fromLatin1(address.trimmed().toUtf8().toHex()));
}

QUrl RemoteImages::imageSource(const QString &address) {
    return providerSource(address, {});
}

QUrl RemoteImages::fitSourceFor(const QString &address) const {
    return providerSource(address, fitPrefix);
}

QUrl RemoteImages::roundImageSource(const QString &address) {
    return providerSource(address, roundPrefix);
}

// 250000 pixels give the prefix `budget/250000/`; zero and negative values become 1.
QUrl RemoteImages::budgetedImageSource(const QString &address, qint64 pixels) {
    return providerSource(address,
                          budgetPrefix + QString::number(std::max<qint64>(1, pixels)) + QLatin1Char('/'));
}

} // namespace kerravo
