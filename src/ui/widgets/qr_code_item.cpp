/*
 * Encodes a text with libqrencode and paints its modules scaled to the item. `setText` encodes
 * once per new text and `paint` reads the kept matrix; without one it leaves a plain white box.
 */
#include "ui/widgets/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

namespace kerravo {

QrMatrix encodeQr(const QString &text) {
    QrMatrix m;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return m;
    QRcode *code = QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        return m;
    m.size = code->width;
    m.dark.resize(std::size_t(m.size) * std::size_t(m.size));
    // Bit 0 of a libqrencode byte is the module's colour, 1 for dark; the other bits tell its
    // role.
    for (std::size_t i = 0; i < m.dark.size(); ++i)
        m.dark[i] = code->data[i] & 1;
    QRcode_free(code);
    return m;
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text) {
    if (text == text_)
        return;
    text_ = text;
    // Done before the signal, since `valid` shares `textChanged` and reads the matrix.
    matrix_ = encodeQr(text);
    emit textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter) {
    const QRectF box = boundingRect();
    painter->fillRect(box, Qt::white);
    if (matrix_.size <= 0)
        return;
    // Four modules of quiet margin on each side.
    const int cells = matrix_.size + 8;
    const qreal cell = std::min(box.width(), box.height()) / cells;
    // 21 modules make 29 cells: in a 290 × 290 box a cell is 10 and the code starts at 40.
    const qreal left = (box.width() - cell * cells) / 2 + 4 * cell;
    const qreal top = (box.height() - cell * cells) / 2 + 4 * cell;
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    // Each square reaches half a unit further, closing seams between dark neighbours at fractional
    // cell sizes.
    for (int y = 0; y < matrix_.size; ++y)
        for (int x = 0; x < matrix_.size; ++x)
            if (matrix_.at(x, y))
                painter->drawRect(QRectF(left + x * cell, top + y * cell, cell + 0.5, cell + 0.5));
}

} // namespace kerravo
