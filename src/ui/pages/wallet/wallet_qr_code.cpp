/*
 * Encodes the text once per change into a small module image, which each repaint scales to the
 * item's size, so resizing needs no new encoding.
 */
#include "ui/pages/wallet/wallet_qr_code.h"

#include <QPainter>

#include <qrencode.h>

namespace kerravo {

QImage qrCodeModules(const QString &text) {
    // The limit counts UTF-8 bytes, not characters: 700 characters of three bytes each make 2100
    // and give a null image.
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 2048)
        return {};
    QRcode *code = QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    const int n = code->width;
    QImage image(n, n, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Only the lowest bit says black or white; the other bits of a byte are libqrencode's own
    // flags.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.setPixel(x, y, code->data[y * n + x] & 1);
    QRcode_free(code);
    return image;
}

WalletQrCode::WalletQrCode(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void WalletQrCode::setText(const QString &text) {
    if (text == text_)
        return;
    text_ = text;
    // Set before the signal, because encoded() reads it and shares textChanged.
    modules_ = qrCodeModules(text);
    emit textChanged();
    update();
}

void WalletQrCode::paint(QPainter *painter) {
    const QRectF box = boundingRect();
    painter->fillRect(box, Qt::white);
    if (modules_.isNull())
        return;
    const int quiet = 2;
    const qreal side = std::min(box.width(), box.height());
    // A 21-module code in a 250-pixel square counts 25 modules across, so each is 10 pixels and
    // the first starts at 20.
    const qreal module = side / (modules_.width() + 2 * quiet);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    for (int y = 0; y < modules_.height(); ++y)
        for (int x = 0; x < modules_.width(); ++x)
            if (modules_.pixelIndex(x, y) == 1)
                painter->drawRect(QRectF((x + quiet) * module, (y + quiet) * module, module, module));
}

} // namespace kerravo
