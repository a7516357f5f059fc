#pragma once

// Loads the images of `IconImage`: data URIs decoded on the spot, https
// addresses downloaded by the remote-image loader (size-capped, cached). The view asks for
// "image://kerravo-icon/<hex of the source text>".

#include <QObject>
#include <QQmlParserStatus>
#include <QQuickAsyncImageProvider>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class IconImageProvider : public QQuickAsyncImageProvider {
public:
    static inline const QString providerId = QStringLiteral("kerravo-icon");
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// The QML side: the image address for a source text, and the provider added
// to the engine the first time a view needs it.
class IconImageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    // Empty when nothing is to be fetched: the view shows its default icon.
    Q_PROPERTY(QUrl source READ source NOTIFY iconChanged)

public:
    using QObject::QObject;

    QString icon() const { return icon_; }
    void setIcon(const QString &icon);
    QUrl source() const;

    static QUrl sourceFor(const QString &icon);

    void classBegin() override;
    void componentComplete() override {}

signals:
    void iconChanged();

private:
    QString icon_;
};

} // namespace kerravo
