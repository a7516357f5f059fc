#pragma once

// What the scan-to-pay dialog shows for a payload.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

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
