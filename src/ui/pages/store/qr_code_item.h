#pragma once

// A QR code of a text, drawn as black modules on white with a quiet margin
// (libqrencode picks the version by the text's length). The text is never
// logged: it is a payment payload.

#include <QQuickPaintedItem>
#include <QUrl>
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

// What the scan-to-pay dialog shows for a payload: a picture when the panel
// names one by an http(s) address, the drawn code otherwise, and the
// load-failure view for a picture address that is not http(s).
class QrPayload : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY changed)
    Q_PROPERTY(bool isImage READ isImage NOTIFY changed)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY changed)

public:
    using QObject::QObject;
    QString payload() const { return payload_; }
    void setPayload(const QString &payload);
    bool isImage() const;
    QUrl imageUrl() const;

signals:
    void changed();

private:
    QString payload_;
};

} // namespace kerravo
