#pragma once

// A QR code of a text, drawn as black modules on white with a quiet margin
// (libqrencode picks the version by the text's length). The text is never
// logged: it is a payment payload.

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kerravo {

// The modules of a code for `text` (row by row, `size` × `size`); empty
// when it cannot be encoded.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
};
QrMatrix encodeQr(const QString &text);

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString &text);
    bool valid() const { return matrix_.size > 0; }
    void paint(QPainter *painter) override;

signals:
    void textChanged();

private:
    QString text_;
    QrMatrix matrix_;
};

} // namespace kerravo
