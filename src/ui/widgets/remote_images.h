#pragma once

// The one way the views load a picture from a web address the panel or a
// subscription named (notice pictures, payment codes, group icons): through
// the application's HTTP client, only http(s), the body capped, only image
// types, the decoded size bounded and scaled to what the view asks for
// (its sourceSize). A view shows "image://kerravo-remote/<hex of the address>"
// (`RemoteImages.sourceFor`). The decoded pictures are kept in the process's
// image cache (ImageCache::instance), which the background managers trim;
// the downloaded bytes in the user's cache folder for at least 7 days.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

struct RemoteImageLimits {
    static constexpr qint64 maxPictureBytes = 4 * 1024 * 1024; // of a downloaded picture
    static constexpr qint64 maxPixels = 4096LL * 4096LL;       // of its decoded size
    static constexpr int maxSide = 2048;                       // drawn without a sourceSize
    static constexpr int maxConcurrentDownloads = 6;
    // The pictures of one rich-text document (a notice, an article): at most
    // this many, and decoded to no more pixels than this together.
    static constexpr int maxPicturesPerDocument = 16;
    static constexpr qint64 documentPixels = 2048LL * 2048LL;
};

// How a view fills its box with a picture: covering it (the middle of the
// picture shown, as Image.PreserveAspectCrop) or fitting in it whole
// (Image.PreserveAspectFit).
enum class RemoteImageFill { cover, fit };

// True for an absolute http or https address with a host.
bool isRemoteImageAddress(const QString &address);
// True for an address of this machine or its local networks: loopback,
// private (10/8, 172.16/12, 192.168/16, 100.64/10), link-local, unique-local,
// unspecified, broadcast and multicast, IPv4 in IPv6 too. Pictures are not
// fetched from such an address unless the panel itself is on one.
bool isLocalNetworkAddress(const QHostAddress &address);

// The picture of downloaded bytes: refused (null) when the content type is
// given and is not an image, when the bytes are not a raster image, or when
// its size exceeds the pixel limit; scaled down to cover (or fit) `requested`
// (either side 0: by the other; none: to `maxSide`), never up, and a covering
// one cut to its middle, so that no side exceeds the box's (a side not asked
// for: `maxSide`) whatever the picture's shape; further down to `maxPixels`
// where given.
QImage decodeRemoteImage(const QByteArray &bytes, const QByteArray &contentType, QSize requested,
                         qint64 maxPixels = 0, RemoteImageFill fill = RemoteImageFill::cover);
// The picture scaled to cover a `side` × `side` square, cut to it around its
// middle and clipped to the circle within (transparent outside); null stays null.
QImage roundImage(const QImage &picture, int side);

// Downloads through the application's HTTP client on the application's
// thread, at most a few at a time, with a browser's User-Agent and one retry,
// only from a host whose every address (resolved first, as the connection
// then uses it) is outside the local networks, unless the panel's is inside
// them (the local demo panel), and keeps what it decoded in the image cache
// and its bytes on disk. `done` gets the picture, or a null one.
class RemoteImageLoader : public QObject {
    Q_OBJECT
public:
    static RemoteImageLoader &instance();
    using Decode = std::function<QImage(const QByteArray &body, const QByteArray &contentType)>;
    using Done = std::function<void(QImage picture)>;
    // Call on the application's thread. `maxBytes` caps this download; the
    // picture is cached under `kind` (how `decode` reads it), the size asked
    // for and the address, and a cached one is given without a download.
    void fetchImage(const QString &address, qint64 maxBytes, const QString &kind, QSize requested,
                    QObject *receiver, Decode decode, Done done);

private:
    RemoteImageLoader();
    void startNext();
    static void keep(const QString &key, const QImage &picture);
    struct Impl;
    Impl *d_;
};

class RemoteImageProvider : public QQuickAsyncImageProvider {
public:
    static inline const QString providerId = QStringLiteral("kerravo-remote");
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

class RemoteImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static RemoteImages *create(QQmlEngine *engine, QJSEngine *);
    // Gives `engine` the provider, once: views reach it by address alone too
    // (the pictures of rich text name "image://kerravo-remote/...").
    static void install(QQmlEngine &engine);
    // The provider address of a web address; empty for anything else.
    Q_INVOKABLE QUrl sourceFor(const QString &address) const;
    // The same for a view that fits the picture in its box whole (a payment code).
    Q_INVOKABLE QUrl fitSourceFor(const QString &address) const;
    static QUrl imageSource(const QString &address);
    // The same picture clipped to a circle of the asked size (an avatar).
    static QUrl roundImageSource(const QString &address);
    // The same picture decoded to at most `pixels` pixels whatever size the
    // view asks for: one of a document's, which share the document's budget.
    static QUrl budgetedImageSource(const QString &address, qint64 pixels);
    // The provider address of a web address with its form's prefix.
    static QUrl providerSource(const QString &address, const QString &prefix);
};

} // namespace kerravo
