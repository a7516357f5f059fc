#pragma once

// What a scan-to-pay dialog (widgets/QrPayDialog.qml) shows for a payment's
// QR payload.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// True when a payment's QR payload names a picture of the code (the panel
// drew it) rather than the text to encode.
bool qrPayloadIsPicture(const QString &payload);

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
