#include "ui/widgets/icon_image_provider.h"

#include "ui/widgets/icon_source.h"

#include <QCache>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>
#include <QQueue>
#include <QThread>

namespace kerravo {

namespace {

// Lives on the application's thread: downloads and their cache.
class IconDownloader : public QObject {
    Q_OBJECT
public:
    static IconDownloader &instance() {
        static IconDownloader *downloader = [] {
            auto *d = new IconDownloader;
            d->moveToThread(QCoreApplication::instance()->thread());
            return d;
        }();
        return *downloader;
    }

    // Answers through `done` on the application's thread.
    Q_INVOKABLE void fetch(const QString &url, QObject *receiver, std::function<void(QByteArray)> done) {
        if (const QByteArray *cached = cache_.object(url)) {
            done(*cached);
            return;
        }
        queue_.enqueue({url, receiver, std::move(done)});
        startNext();
    }

private:
    struct Job {
        QString url;
        QPointer<QObject> receiver;
        std::function<void(QByteArray)> done;
    };

    IconDownloader() { cache_.setMaxCost(IconLimits::maxCachedImages); }

    void startNext() {
        while (running_ < IconLimits::maxConcurrentDownloads && !queue_.isEmpty()) {
            Job job = queue_.dequeue();
            if (!job.receiver)
                continue;
            QNetworkRequest request{QUrl(job.url)};
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::NoLessSafeRedirectPolicy);
            request.setMaximumRedirectsAllowed(3);
            request.setTransferTimeout(15000);
            QNetworkReply *reply = network_.get(request);
            ++running_;
            connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
                if (to.scheme() != QLatin1String("https"))
                    reply->abort();
            });
            connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
                if (received > IconLimits::maxImageBytes || total > IconLimits::maxImageBytes)
                    reply->abort();
            });
            connect(reply, &QNetworkReply::finished, this, [this, reply, job] {
                reply->deleteLater();
                --running_;
                QByteArray bytes;
                if (reply->error() == QNetworkReply::NoError) {
                    bytes = reply->read(IconLimits::maxImageBytes + 1);
                    if (bytes.size() > IconLimits::maxImageBytes)
                        bytes.clear();
                    else
                        cache_.insert(job.url, new QByteArray(bytes));
                }
                if (job.receiver)
                    job.done(bytes);
                startNext();
            });
        }
    }

    QNetworkAccessManager network_;
    QQueue<Job> queue_;
    QCache<QString, QByteArray> cache_;
    int running_ = 0;
};

class IconResponse : public QQuickImageResponse {
public:
    IconResponse(const QString &source, QSize requested) : requested_(requested) {
        switch (classifyIconSource(source)) {
        case IconSourceKind::dataUri: {
            const bool svg = source.startsWith(QLatin1String("data:image/svg"), Qt::CaseInsensitive);
            finish(decodeIconImage(decodeDataUriImage(source).value_or(QByteArray()), svg, requested_));
            break;
        }
        case IconSourceKind::https: {
            // The address's own ending decides between SVG and raster.
            const bool svg = source.endsWith(QLatin1String(".svg"));
            auto *self = this;
            QMetaObject::invokeMethod(&IconDownloader::instance(), [self, source, svg,
                                                                    guard = QPointer<QObject>(this)] {
                if (!guard)
                    return;
                IconDownloader::instance().fetch(source, self, [self, svg, guard](const QByteArray &bytes) {
                    if (guard)
                        self->finish(decodeIconImage(bytes, svg, self->requested_));
                });
            });
            break;
        }
        default:
            finish({});
        }
    }

    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return image_.isNull() ? QStringLiteral("no image") : QString(); }

private:
    void finish(QImage image) {
        image_ = std::move(image);
        // Emitted later so that the caller has connected first.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }

    QSize requested_;
    QImage image_;
};

} // namespace

QQuickImageResponse *IconImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize) {
    const QString source = QString::fromUtf8(QByteArray::fromHex(id.toLatin1()));
    return new IconResponse(source, requestedSize);
}

void IconImageModel::setIcon(const QString &icon) {
    if (icon_ == icon)
        return;
    icon_ = icon;
    emit iconChanged();
}

QUrl IconImageModel::source() const {
    return sourceFor(icon_);
}

QUrl IconImageModel::sourceFor(const QString &icon) {
    const IconSourceKind kind = classifyIconSource(icon);
    if (kind != IconSourceKind::dataUri && kind != IconSourceKind::https)
        return {};
    return QUrl(QStringLiteral("image://") + IconImageProvider::providerId + QLatin1Char('/') +
                QString::fromLatin1(icon.toUtf8().toHex()));
}

void IconImageModel::classBegin() {
    if (QQmlEngine *engine = qmlEngine(this); engine && !engine->imageProvider(IconImageProvider::providerId))
        engine->addImageProvider(IconImageProvider::providerId, new IconImageProvider);
}

} // namespace kerravo

#include "icon_image_provider.moc"
