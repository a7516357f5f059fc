#include "ui/widgets/icon_image_provider.h"

#include "ui/widgets/icon_source.h"
#include "ui/widgets/remote_images.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>

namespace kerravo {

namespace {

class IconResponse : public QQuickImageResponse {
public:
    IconResponse(const QString &source, QSize requested) : requested_(requested) {
        switch (classifyIconSource(source)) {
        case IconSourceKind::dataUri: {
            const bool svg = source.startsWith(QLatin1String("data:image/svg"), Qt::CaseInsensitive);
            // A refused source becomes an empty byte array, which `decodeIconImage` answers with a
            // null image, so `finish` still runs.
            finish(decodeIconImage(decodeDataUriImage(source).value_or(QByteArray()), svg, requested_));
            break;
        }
        case IconSourceKind::file: {
            const QString path = iconFilePath(source);
            finish(decodeIconImage(readIconFile(path).value_or(QByteArray()),
                                   path.endsWith(QLatin1String(".svg")), requested_));
            break;
        }
        case IconSourceKind::web: {
            // The address's own ending decides between SVG and raster.
            const bool svg = source.endsWith(QLatin1String(".svg"));
            auto *self = this;
            // Downloaded as every remote picture is, with the icons' own cap.
            QMetaObject::invokeMethod(
                &RemoteImageLoader::instance(), [self, source, svg, guard = QPointer<QObject>(this)] {
                    // The engine may have deleted the response before this call runs; `self` must
                    // not be touched then.
                    if (!guard)
                        return;
                    // Copied so that the decoding step needs nothing from the response, which may
                    // be gone by then.
                    const QSize requested = self->requested_;
                    RemoteImageLoader::instance().fetchImage(
                        source, IconLimits::maxImageBytes, QStringLiteral("icon"), requested, self,
                        [svg, requested](const QByteArray &bytes, const QByteArray &) {
                            return decodeIconImage(bytes, svg, requested);
                        },
                        [self, guard](QImage picture) {
                            if (guard)
                                self->finish(std::move(picture));
                        });
                });
            break;
        }
        default:
            // Empty and refused sources still have to emit `finished`, or the engine would wait on
            // the response.
            finish({});
        }
    }

    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return image_.isNull() ? QStringLiteral("no image") : QString(); }

private:
    void finish(QImage image) {
        // Stored before the signal is queued, since `textureFactory` and `errorString` read it
        // once `finished` arrives.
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
    if (kind == IconSourceKind::empty || kind == IconSourceKind::refused)
        return {};
    // Hex keeps characters such as `/`, `?`, `#` and `%` in the text from being read as parts of
    // the address: `/a.png` travels as `2f612e706e67`.
    return QUrl(QStringLiteral("image://") + IconImageProvider::providerId + QLatin1Char('/') +
                QString::fromLatin1(icon.toUtf8().toHex()));
}

void IconImageModel::classBegin() {
    // Runs before the properties are set, so the provider is there when a view first loads
    // `source`. The check keeps later models on the same engine from replacing it; the engine owns
    // the provider.
    if (QQmlEngine *engine = qmlEngine(this); engine && !engine->imageProvider(IconImageProvider::providerId))
        engine->addImageProvider(IconImageProvider::providerId, new IconImageProvider);
}

} // namespace kerravo
