#pragma once

// A QR code of a text, drawn black on white with a quiet zone of two
// modules; nothing for an empty text or one too long to encode.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The code's modules as a one-pixel-per-module image (no quiet zone); a null
// image when the text cannot be encoded.
QImage qrCodeModules(const QString &text);

class WalletQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool encoded READ encoded NOTIFY textChanged)

public:
    explicit WalletQrCode(QQuickItem *parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString &text);
    bool encoded() const { return !modules_.isNull(); }
    void paint(QPainter *painter) override;

signals:
    void textChanged();

private:
    QString text_;
    QImage modules_;
};

} // namespace kerravo
