/*
 * Decides by marks in its text whether a payment payload is a picture or a text to encode, working
 * the answer out anew on each read.
 */
#include "ui/widgets/qr_payload.h"

#include "ui/widgets/web_address.h"

namespace kerravo {

bool qrPayloadIsPicture(const QString &payload) {
    const QString lower = payload.toLower();
    // A mark counts anywhere in the text, so `a.PNG?x=1` is a picture.
    for (const char *mark : {".png", ".jpg", ".jpeg", ".gif", "/qrcode/", "/qr/image/"})
        if (lower.contains(QLatin1String(mark)))
            return true;
    return false;
}

void QrPayload::setPayload(const QString &payload) {
    if (payload == payload_)
        return;
    payload_ = payload;
    emit changed();
}

bool QrPayload::isImage() const {
    return qrPayloadIsPicture(payload_);
}

QUrl QrPayload::imageUrl() const {
    if (!isImage() || !isOpenableWebUrl(payload_))
        return QUrl();
    return QUrl(payload_.trimmed());
}

} // namespace kerravo
